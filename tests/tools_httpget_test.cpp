// httpget, run as a program: its output byte for byte against curl on a real
// nginx, its options on the wire through a scripted peer, its exit status.
#include "support/NginxServer.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the httpget program as a child process and checks its output, its messages and its exit
// status: in these cases 0 for success, 1 for an HTTP error reply, 2 for a transaction or output
// that failed, and 64 for wrong usage. run() spawns a program and collects an Outcome, and
// httpget() calls it with the tool's path in front. The results are compared with curl's, with
// fixed text, or with the request a scripted peer recorded. The closed-pipe test spawns the tool
// itself, since it needs its own output pipe, signal setting and environment.
extern char **environ;

namespace
{

const char Httpget[] = VELLUMO_BINARY_DIR "/tools/httpget";
// Content-Length matches the two bytes of "ok", so the reply is complete without waiting for the
// close.
const char Ok[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct Outcome {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with its output in files (no pipe to fill up), from the
// folder cwd when one is given.
Outcome run(std::vector<std::string> args, const std::string &cwd = {})
{
    TempDir dir;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input, so the child can neither wait for the terminal nor take input meant
    // for the test runner.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir.path("out").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.path("err").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    // File actions run in the order they were added, so the output files are opened before the
    // folder changes.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The pointers refer to the strings in args, which is this function's own copy and outlives
    // the spawn.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome result;
    // posix_spawn does not search PATH, so args[0] must be a path to the program. It returns an
    // error number on failure, and then status keeps its -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal exit gives 0 to 255, so -1 cannot be mistaken for one; a child killed by a
        // signal ends up here as -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after waitpid, when the child has written everything.
    result.out = readFile(dir.path("out"));
    result.err = readFile(dir.path("err"));
    return result;
}

Outcome httpget(std::vector<std::string> args, const std::string &cwd = {})
{
    args.insert(args.begin(), Httpget);
    return run(std::move(args), cwd);
}

// The reply without its Date line, the one part that differs between two fetches.
std::string withoutDate(const std::string &reply)
{
    const size_t start = reply.find("\r\nDate: ");
    if (start == std::string::npos)
        return reply;
    // The search starts behind the line break found above, or it would find that same break again
    // and cut nothing. For "A\r\nDate: x\r\nB" start is 1 and end is 10, which leaves "A\r\nB".
    const size_t end = reply.find("\r\n", start + 2);
    return reply.substr(0, start) + reply.substr(end);
}

class HttpgetNginx : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<NginxServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<NginxServer> server;
};

std::unique_ptr<NginxServer> HttpgetNginx::server;

TEST_F(HttpgetNginx, PrintsWhatCurlReceives)
{
    struct Case {
        std::vector<std::string> httpgetArgs;
        std::vector<std::string> curlArgs;
        // The status expected of httpget alone. curl, run without -f, exits with 0 even for a 404
        // or 401, where httpget gives 1.
        int status;
    };
    const std::string large = server->url(server->largeFile(3 * 1024 * 1024 + 5));
    const std::string credentials = std::string(NginxServer::User) + ":" + NginxServer::Password;
    // A HEAD request is -I for curl but -X HEAD for httpget. The last case leaves out -i on both
    // sides and so compares the body alone.
    const std::vector<Case> cases = {
        {{"-i", server->url("/index.html")}, {"-i", server->url("/index.html")}, 0},
        {{"-i", server->url("/page.html")}, {"-i", server->url("/page.html")}, 0},
        {{"-i", server->url("/no-such-page")}, {"-i", server->url("/no-such-page")}, 1},
        {{"-i", server->url("/private/secret.html")}, {"-i", server->url("/private/secret.html")}, 1},
        {{"-i", "-u", credentials, server->url("/private/secret.html")},
         {"-i", "-u", credentials, server->url("/private/secret.html")},
         0},
        {{"-i", "-X", "HEAD", server->url("/page.html")}, {"-I", server->url("/page.html")}, 0},
        {{"-i", large}, {"-i", large}, 0},
        {{large}, {large}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.httpgetArgs.back());
        // -0 makes curl speak HTTP/1.0 as httpget does, and -s keeps its progress meter out of the
        // error output.
        std::vector<std::string> curl = {"/usr/bin/curl", "-0", "-s"};
        curl.insert(curl.end(), c.curlArgs.begin(), c.curlArgs.end());
        const Outcome expected = run(curl);
        const Outcome got = httpget(c.httpgetArgs);
        // Without a good reference there is nothing to compare, so the test stops here.
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.status, c.status) << got.err;
        EXPECT_EQ(got.err, "");
        // A failure shows only the first 400 characters of each side, as one reply is over three
        // megabytes.
        EXPECT_TRUE(withoutDate(got.out) == withoutDate(expected.out))
            << withoutDate(got.out).substr(0, 400) << "\n---\n"
            << withoutDate(expected.out).substr(0, 400);
    }
}

TEST_F(HttpgetNginx, OutputSelection)
{
    TempDir dir;
    const std::string url = server->url("/page.html");
    const std::string page = readFile(server->docroot() + "/page.html");

    const Outcome headerOnly = httpget({"-I", url});
    EXPECT_EQ(headerOnly.status, 0);
    EXPECT_TRUE(headerOnly.out.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(headerOnly.out.ends_with("\r\n\r\n"));

    const Outcome toFile = httpget({"-o", dir.path("page.html"), url});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(dir.path("page.html")), page);

    // With -i and -o together the header goes to standard output and the body to the file, so the
    // output must equal that of -I. The Date line is cut because these are two separate fetches.
    const Outcome both = httpget({"-i", "-o", dir.path("again.html"), url});
    EXPECT_EQ(withoutDate(both.out), withoutDate(headerOnly.out));
    EXPECT_EQ(readFile(dir.path("again.html")), page);

    // Only the last reply is printed: the output begins with the 200, not with the redirect.
    const Outcome redirected = httpget({"-i", server->url("/found")});
    EXPECT_EQ(redirected.status, 0);
    EXPECT_TRUE(redirected.out.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(redirected.out.ends_with(page));

    const Outcome verbose = httpget({"-v", "-o", "/dev/null", url});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_NE(verbose.err.find("Connecting\n"), std::string::npos);
    EXPECT_NE(verbose.err.find("Transaction Completed\n"), std::string::npos);
}

TEST(Httpget, ExitStatusAndMessages)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errStart;
    };
    // Wrong usage gives 64, before any transaction is tried, while a URL or file that turns out to
    // be unusable gives 2. An empty string still counts as a URL given, so it ends with 2 where no
    // argument at all ends with 64. The lower-case "put" is accepted as a request kind.
    const std::vector<Case> cases = {
        {{}, 64, "httpget: no URL given\nUsage: httpget"},
        {{"http://127.0.0.1:1/", "http://127.0.0.1:1/"}, 64, "httpget: only one URL"},
        {{"-X", "FETCH", "http://127.0.0.1:1/"}, 64, "httpget: unknown request kind 'FETCH'"},
        {{"--bogus", "http://127.0.0.1:1/"}, 64, "httpget: unknown option '--bogus'"},
        {{"-d", "x", "http://127.0.0.1:1/"}, 64, "httpget: -d does not apply to GET"},
        {{"-t", "-5", "http://127.0.0.1:1/"}, 64, "httpget: -t wants a number"},
        {{"-x", "127.0.0.1", "http://127.0.0.1:1/"}, 64, "httpget: -x wants HOST:PORT"},
        {{"-u", "nocolon", "http://127.0.0.1:1/"}, 64, "httpget: -u wants USER:PASSWORD"},
        {{"-o"}, 64, "httpget: -o wants a value"},
        {{""}, 2, "httpget: Empty URL\n"},
        {{"HTTPS://127.0.0.1/"}, 2, "httpget: HTTP Secure Socket is not supported\n"},
        {{"http://127.0.0.1:x/"}, 2, "httpget: 'x' is not a valid integer value\n"},
        {{"-X", "put", "-f", "-d", "/no/such/file", "http://127.0.0.1:1/"},
         2,
         "httpget: Cannot open file /no/such/file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.errStart);
        const Outcome r = httpget(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
        // Messages and the usage text of a failed call belong to the error output, so a pipe
        // reading standard output gets nothing.
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for is a success and goes to standard output.
    const Outcome help = httpget({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: httpget [options] URL\n"));
}

TEST(Httpget, OptionsReachTheWire)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    const Outcome r =
        httpget({"-X", "POST", "--raw", "-d", "a=1&b=2", "-A", "Agent/2", "-e", "http://r.test/", "-b", "k=v",
                 "--from", "me@r.test", "-u", "u:p:w", "http://" + peer.address() + "/f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok");
    // The peer works alongside the test, so its record may be read only once the connection is
    // finished.
    ASSERT_TRUE(peer.waitFinished(1));
    // The whole request is compared, so the order of the header lines counts as well. The
    // Authorization value is the Base64 form of "u:p:w", which shows that a password may contain a
    // colon. Because of --raw the data stays as given, 7 bytes long.
    EXPECT_EQ(peer.received(0),
              std::string("POST /f HTTP/1.0\r\nHost: 127.0.0.1\r\n") +
                  "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n" +
                  "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n" +
                  "User-Agent: Agent/2\r\nFrom: me@r.test\r\nCookie: k=v\r\n" +
                  "Referer: http://r.test/\r\nAuthorization: Basic dTpwOnc=\r\n" +
                  "Content-type: application/x-www-form-urlencoded\r\n" + "Content-Length: 7\r\n\r\na=1&b=2");
}

TEST(Httpget, ProxyAndEncodedPost)
{
    ScriptedPeer proxy(ScriptedPeer::httpReplies({"HTTP/1.0 201 Created\r\n\r\n"}));
    const Outcome r =
        httpget({"-x", proxy.address(), "-X", "post", "-d", "a b", "-i", "http://origin.test/f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "HTTP/1.0 201 Created\r\n\r\n");
    ASSERT_TRUE(proxy.waitFinished(1));
    // A proxy is sent the full URL in the request line, while Host names the origin server and not
    // the proxy.
    EXPECT_TRUE(proxy.received(0).starts_with(
        "POST http://origin.test/f HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: origin.test\r\n"));
    // Without --raw the data is form-encoded: the space in "a b" becomes a plus sign, and the
    // length stays 3.
    EXPECT_TRUE(proxy.received(0).ends_with("Content-Length: 3\r\n\r\na+b"));
}

TEST(Httpget, DataFromAFileLeavesNoHeaderFileBehind)
{
    TempDir dir;
    // The length is given because the text contains a zero byte: 4 + 1 + 4 + 2 = 11. Without it
    // the string would end after "file".
    const std::string data("file\0data\r\n", 11);
    const std::string dataFile = dir.file("data.bin", data);
    const std::string reply = "HTTP/1.0 200 OK\r\nX-Reply: 1\r\n\r\nstored";
    ScriptedPeer peer(ScriptedPeer::httpReplies({reply}));
    // The child runs inside dir, so a file it left in its current folder would be counted below.
    const Outcome r =
        httpget({"-X", "PUT", "-f", "-d", dataFile, "-i", "http://" + peer.address() + "/f"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reply);
    ASSERT_TRUE(peer.waitFinished(1));
    EXPECT_TRUE(peer.received(0).ends_with("Content-Length: 11\r\n\r\n" + data));
    // The one entry is data.bin itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A reader that has gone away (`httpget -i -f URL | head -c 0`) is a write
// error like a full disk: exit status 2 with a message, and the private header
// file is removed, rather than the process dying of SIGPIPE.
TEST(Httpget, AClosedOutputPipeIsAWriteError)
{
    // Becomes the child's TMPDIR and must be empty at the end, so the error output goes to the
    // other folder.
    TempDir tmp;
    TempDir dir;
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    std::string program = Httpget;
    std::string info = "-i";
    std::string data = "-f";
    std::string url = "http://" + peer.address() + "/";
    std::vector<char *> argv = {program.data(), info.data(), data.data(), url.data(), nullptr};
    // The inherited TMPDIR is left out, because with two entries of the same name it is not
    // certain which one the child would use.
    std::vector<std::string> env = {"TMPDIR=" + tmp.path()};
    for (char **e = environ; *e; ++e)
        if (!std::string(*e).starts_with("TMPDIR="))
            env.emplace_back(*e);
    // Pointers are taken only now that env is complete; adding to it later could move the strings
    // and leave them dangling.
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // The read end is closed before the child starts, so its first write to the pipe is sure to
    // fail, with no race.
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.path("err").c_str(), O_WRONLY | O_CREAT,
                                     0644);
    // The child starts with SIGPIPE at its default, whatever this process does with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec. If the test runner ignored SIGPIPE, the child
    // would survive the write without any effort of its own, and the test would prove nothing.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The signal set above takes effect only with this flag.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // Checked after the clean-up, because a failed ASSERT returns from the test at once.
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);

    // Death by SIGPIPE would show here as an end by signal, not as an exit status.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(readFile(dir.path("err")).starts_with("httpget: cannot write the output: "))
        << readFile(dir.path("err"));
    // No entries: the private header file was removed even though the output failed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 0);
}

TEST(Httpget, TimeLimit)
{
    // The peer takes the request and then stays silent for ten times the limit given with -t, so
    // only the time limit can end the wait.
    ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::hold(2000)}});
    const Outcome r = httpget({"-t", "200", "http://" + peer.address() + "/"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "httpget: Socket readln aborted\n");
}

} // namespace
