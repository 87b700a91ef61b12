// SPDX-License-Identifier: Apache-2.0
// httpget's exit codes and messages as a program: usage errors, failures of
// the connection, the certificate, the proxy and the output, and --retry.
#include "support/HttpReplies.h"
#include "support/HttpgetServers.h"
#include "support/LoopbackPort.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"
#include "support/TinyproxyServer.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

TEST_F(HttpgetTls, CertificatesAndExitCodes)
{
    const std::string ca = TestCertificates::shared().caFile();
    const std::string page = readFile(server->docroot() + "/page.html");
    const std::string index = readFile(server->docroot() + "/index.html");
    TinyproxyServer proxy;
    const auto where = [&](size_t site) { return "127.0.0.1 port " + std::to_string(server->tlsPort(site)); };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string errStart;
        std::string reason; // a part of the reason the message gives
    };
    const std::vector<Case> cases = {
        {{"--cacert", ca, server->httpsUrl("/page.html")}, 0, page, "", ""},
        {{"--cacert", ca, "-L", server->url("/to-https")}, 0, index, "", ""},
        {{"--cacert", ca, "-x", "127.0.0.1:" + std::to_string(proxy.port()), server->httpsUrl("/page.html")},
         0,
         page,
         "",
         ""},
        {{"-k", server->httpsUrl("/page.html", 1)}, 0, page, "httpget: warning: -k", ""},
        // Only the scheme changes: -H credentials do not go out in the clear.
        {{"--cacert", ca, "-L", "-H", "Authorization: Bearer t", "-H", "Cookie: h=1",
          server->httpsUrl("/to-http-here")},
         0,
         "Authorization: \nCookie: \n",
         "",
         ""},
        {{"--cacert", ca, "-L", server->httpsUrl("/cookie-to-http-here")},
         0,
         "Authorization: \nCookie: \n",
         "",
         ""},
        {{server->httpsUrl("/page.html")},
         60,
         "",
         "httpget: certificate of " + where(0) + " not accepted: ",
         "issuer"},
        {{"--cacert", ca, server->httpsUrl("/page.html", 1)},
         60,
         "",
         "httpget: certificate of " + where(1) + " not accepted: ",
         "expired"},
        {{"--cacert", ca, server->httpsUrl("/page.html", 2)},
         60,
         "",
         "httpget: certificate of " + where(2) + " not accepted: ",
         "name"},
        {{"-x", "127.0.0.1:" + std::to_string(proxy.port()), server->httpsUrl("/page.html")},
         60,
         "",
         "httpget: certificate of " + where(0) + " not accepted: ",
         "issuer"},
        {{"--cacert", ca, "https://" + server->hostPort() + "/"},
         35,
         "",
         "httpget: TLS handshake with 127.0.0.1 port " + std::to_string(server->port()) + " failed: ",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        RunOptions o;
        o.dropEnv = {"https_proxy", "HTTPS_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"};
        const Outcome r = httpget(c.args, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 200);
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        if (c.errStart.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// A -x value that is no proxy address is exit 5, another proxy scheme 7, as
// in curl; NO_PROXY applies to -x; no message and no -v line shows a password.
TEST(Httpget, ProxyValuesExitCodesAndNoPasswordShown)
{
    ScriptedPeer proxy(ScriptedPeer::httpReplies({Ok}));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
    };
    const std::vector<Case> cases = {
        {{"-x", "http://"}, {}, 5},
        {{"-x", ":8080"}, {}, 5},
        {{"-x", "127.0.0.1:99999"}, {}, 5},
        {{"-x", "http://user:secret@127.0.0.1:x"}, {}, 5},
        {{"-x", "user:secret@no-such-proxy.invalid:8080"}, {}, 5},
        {{"-x", "ftp://user:secret@127.0.0.1:1"}, {}, 7},
        {{"-x", "user:secret@127.0.0.1:1"}, {}, 7},
        {{"-x", "user:secret@" + proxy.address()}, {"NO_PROXY=www.origin.invalid"}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + ::testing::PrintToString(c.env));
        RunOptions o;
        o.dropEnv = {"http_proxy", "no_proxy", "NO_PROXY"};
        o.env = c.env;
        std::vector<std::string> args = c.args;
        args.push_back("http://www.origin.invalid/");
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), args.begin(), args.end());
        EXPECT_EQ(run(curl, o).status, c.status);
        const Outcome r = httpget(args, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.err.starts_with("httpget: ")) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    }
    const Outcome verbose =
        httpget({"-v", "-x", "user:secret@" + proxy.address(), "http://www.origin.invalid/"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("> Proxy-Authorization: Basic [hidden]\n"), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.err.find("secret"), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.err.find("dXNlcjpzZWNyZXQ"), std::string::npos) << verbose.err;
}

TEST(Httpget, ExitCodesAndMessages)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args; // PEER stands for the scripted peer's address
        PeerScript script;
        int status;
        std::string err; // PEER as above; a usage error adds the hint line
    };
    const std::string redirect = "HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n";
    const PeerScript replyOk = {PeerStep::readRequest(), PeerStep::send(Ok)};
    const std::vector<Case> cases = {
        {{}, {}, 2, "httpget: no URL given\n"},
        {{"-X", "GET /x HTTP/1.0\r\nX-Evil:", "http://a/"},
         {},
         2,
         "httpget: -X 'GET /x HTTP/1.0\\x0D\\x0AX-Evil:' is not a method word: one of the kinds (GET OPTIONS "
         "HEAD POST PUT PATCH DELETE TRACE COPY MOVE LINK UNLINK BARE) or letters, digits and "
         "!#$%&'*+-.^_`|~ alone\n"},
        {{"--bogus", "http://a/"}, {}, 2, "httpget: option --bogus: is unknown\n"},
        {{"-sQ", "http://a/"}, {}, 2, "httpget: option -Q: is unknown\n"},
        {{"--http2", "http://a/"},
         {},
         2,
         "httpget: --http2: httpget speaks HTTP/1.1 and HTTP/1.0 only (--http1.1, --http1.0)\n"},
        {{"--http3", "http://a/"},
         {},
         2,
         "httpget: --http3: httpget speaks HTTP/1.1 and HTTP/1.0 only (--http1.1, --http1.0)\n"},
        {{"-X", "GET", "-d", "x", "http://a/"}, {}, 2, "httpget: data cannot be sent with GET\n"},
        {{"-m", "soon", "http://a/"}, {}, 2, "httpget: -m wants a number of seconds, not 'soon'\n"},
        {{"-H", "X: a\nb", "http://a/"},
         {},
         2,
         "httpget: -H value must not hold CR, LF or NUL: 'X: a\\x0Ab'\n"},
        // Standard input is a file here: there is no terminal to ask on.
        {{"-u", "nocolon", "http://a/"},
         {},
         2,
         "httpget: -u nocolon: no terminal to ask the password on; give -u USER:PASSWORD\n"},
        {{"--compressed", "http://PEER/"},
         {PeerStep::readRequest(),
          PeerStep::send("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\nnot gzip")},
         61,
         "httpget: the body from 127.0.0.1 port PORT does not decode: incorrect header check\n"},
        {{"ftp://PEER/"}, {}, 1, "httpget: unsupported scheme 'ftp' in ftp://PEER/\n"},
        {{""}, {}, 3, "httpget: empty address\n"},
        {{"http://127.0.0.1:x/"}, {}, 3, "httpget: bad port 'x' in address 'http://127.0.0.1:x/'\n"},
        {{"http:////path"}, {}, 3, "httpget: no host in address 'http:////path'\n"},
        {{"http://-\xc3\xbc.example/"},
         {},
         3,
         "httpget: the host name '-\xc3\xbc.example' has no ASCII form: string start/ends with forbidden "
         "hyphen\n"},
        {{"-L", "http://PEER/"},
         {PeerStep::readRequest(), PeerStep::send("HTTP/1.0 302 Found\r\nLocation: http://h:x/\r\n\r\n")},
         3,
         "httpget: bad port 'x' in address 'http://h:x/'\n"},
        {{"-L", "http://PEER/"},
         {PeerStep::readRequest(), PeerStep::send("HTTP/1.0 302 Found\r\nLocation: ftp://h/f\r\n\r\n")},
         1,
         "httpget: unsupported scheme 'ftp' in ftp://h/f\n"},
        {{"http://no-such-host.invalid/"},
         {},
         6,
         "httpget: could not resolve host no-such-host.invalid: Name or service not known\n"},
        {{"http://127.0.0.1:1/"},
         {},
         7,
         "httpget: connection to 127.0.0.1 port 1 failed: Connection Failed\n"},
        {{"-sS", "http://127.0.0.1:1/"},
         {},
         7,
         "httpget: connection to 127.0.0.1 port 1 failed: Connection Failed\n"},
        {{"-s", "http://127.0.0.1:1/"}, {}, 7, ""},
        {{"-o", dir.path("short"), "http://PEER/"},
         {PeerStep::readRequest(),
          PeerStep::send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789")},
         18,
         "httpget: the body from 127.0.0.1 port PORT ended after 10 of 1000 bytes\n"},
        {{"-f", "http://PEER/"},
         {PeerStep::readRequest(), PeerStep::send("HTTP/1.0 404 Not Found\r\n\r\nmissing")},
         22,
         "httpget: 127.0.0.1 port PORT answered HTTP/1.0 404 Not Found\n"},
        {{"-o", dir.path("no/such/dir"), "http://PEER/"},
         replyOk,
         23,
         "httpget: cannot write " + dir.path("no/such/dir") + ": No such file or directory\n"},
        {{"-o", "/dev/full", "http://PEER/"},
         replyOk,
         23,
         "httpget: cannot write /dev/full: No space left on device\n"},
        {{"-d", "@" + dir.path("missing"), "http://PEER/"},
         {},
         26,
         "httpget: cannot read " + dir.path("missing") + ": No such file or directory\n"},
        {{"-m", "0.3", "http://PEER/"},
         {PeerStep::readRequest(), PeerStep::hold(20000)},
         28,
         "httpget: time limit (-m 0.3 s) reached while receiving from 127.0.0.1 port PORT\n"},
        {{"-L", "--max-redirs", "1", "http://PEER/"},
         {},
         47,
         "httpget: more than 1 redirects, the last to http://PEER/again\n"},
        {{"http://PEER/"},
         {PeerStep::readRequest(), PeerStep::close()},
         52,
         "httpget: 127.0.0.1 port PORT closed the connection without a reply\n"},
        {{"http://PEER/"},
         {PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\n\r\npart"), PeerStep::pause(200),
          PeerStep::reset()},
         56,
         "httpget: connection to 127.0.0.1 port PORT broke while receiving: 10054:Connection reset by "
         "peer\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        ScriptedPeer peer(c.status == 47 ? ScriptedPeer::httpReplies({redirect, redirect, redirect})
                                         : std::vector<PeerScript>{c.script});
        const auto fill = [&](std::string text) {
            for (const auto &[mark, value] : {std::pair<std::string, std::string>{"PEER", peer.address()},
                                              {"PORT", std::to_string(peer.port())}})
                for (size_t at; (at = text.find(mark)) != std::string::npos;)
                    text.replace(at, mark.size(), value);
            return text;
        };
        std::vector<std::string> args;
        for (const auto &a : c.args)
            args.push_back(fill(a));
        const Outcome r = httpget(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, fill(c.err) + (c.status == 2 ? "Try 'httpget --help' for more information.\n" : ""));
    }
    // What arrived of a short body is kept, as curl keeps it.
    EXPECT_EQ(readFile(dir.path("short")), "0123456789");
}

// A reader that has gone away is a write error like a full disk (23), not
// a death by SIGPIPE.
TEST(Httpget, AClosedOutputPipeIsAWriteError)
{
    TempDir dir;
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    std::vector<std::string> args = {Httpget, url(peer)};
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const int err = ::open(dir.path("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    RunOptions o;
    o.defaultSigpipe = true;
    const pid_t pid = startChild(args, o, {-1, fds[1], err});
    ::close(fds[1]);
    ::close(err);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 23);
    EXPECT_EQ(readFile(dir.path("err")), "httpget: cannot write the output: Broken pipe\n");
}

// --retry tries again after what curl counts as transient, empties the
// output file of a failed try first, and honours Retry-After; one that
// ends past --retry-max-time means no retry, as curl.
TEST(Httpget, RetriesTransientFailures)
{
    const std::string busy = "HTTP/1.0 503 Busy\r\nContent-Length: 4\r\n\r\nbusy";
    const std::string busyLong = "HTTP/1.0 503 Busy\r\nRetry-After: 3600\r\nContent-Length: 4\r\n\r\nbusy";
    const std::string gone = "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone";
    const PeerScript cutShort = {PeerStep::readRequest(),
                                 PeerStep::send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npartial"),
                                 PeerStep::pause(100), PeerStep::reset()};
    struct Case {
        std::vector<std::string> args;
        std::vector<PeerScript> scripts;
        int status;
        std::string file; // the output file at the end
        size_t connections;
    };
    const auto replies = [](std::vector<std::string> r) { return ScriptedPeer::httpReplies(r); };
    std::vector<PeerScript> resetThenOk = {cutShort};
    resetThenOk.push_back(replies({Ok}).front());
    const std::vector<Case> cases = {
        {{"--retry", "2", "--retry-delay", "1"}, replies({busy, busy, Ok}), 0, "ok", 3},
        {{"--retry", "1", "--retry-delay", "1"}, replies({busy, busy, Ok}), 0, "busy", 2},
        {{"-f", "--retry", "1", "--retry-delay", "1"}, replies({busy, busy, Ok}), 22, "", 2},
        {{"--retry", "3", "--retry-delay", "1"}, replies({gone, Ok}), 0, "gone", 1},
        {{"--retry", "1", "--retry-max-time", "1"}, replies({busyLong, Ok}), 0, "busy", 1},
        {{"--retry", "1", "--retry-delay", "1"}, resetThenOk, 0, "ok", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + std::to_string(c.connections));
        TempDir dir;
        ScriptedPeer peer(c.scripts);
        std::vector<std::string> args = c.args;
        for (const std::string &a : {std::string("-s"), std::string("-o"), dir.path("out"), url(peer)})
            args.push_back(a);
        const Outcome got = httpget(args);
        EXPECT_EQ(got.status, c.status) << got.err;
        EXPECT_EQ(readFile(dir.path("out")), c.file);
        EXPECT_EQ(peer.accepted(), c.connections);
        // curl does the same with the same replies; it does not count a reset
        // connection as transient, which we do.
        if (c.args[2] == "--retry-delay" && &c != &cases.back()) {
            ScriptedPeer again(c.scripts);
            std::vector<std::string> curl = {"/usr/bin/curl"};
            curl.insert(curl.end(), c.args.begin(), c.args.end());
            for (const std::string &a : {std::string("-s"), std::string("-o"), dir.path("curl"), url(again)})
                curl.push_back(a);
            const Outcome expected = run(curl);
            EXPECT_EQ(expected.status, c.status);
            EXPECT_EQ(readFile(dir.path("curl")), c.file);
            EXPECT_EQ(again.accepted(), c.connections);
        }
    }
    const Outcome refused = httpget({"--retry", "1", "--retry-delay", "1",
                                     "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/"});
    EXPECT_EQ(refused.status, 7);
    EXPECT_NE(refused.err.find("will retry in 1 seconds, 1 retry left"), std::string::npos) << refused.err;
}

// --connect-timeout also bounds a TLS handshake that the server never
// answers and a tunnel that the proxy never opens: exit 28, as curl.
TEST(Httpget, ConnectTimeoutCoversTheHandshakeAndTheProxyTunnel)
{
    const PeerScript silent = {PeerStep::hold(20000)};
    const PeerScript silentProxy = {PeerStep::readRequest(), PeerStep::hold(20000)};
    for (const bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "proxy" : "handshake");
        for (const bool curl : {true, false}) {
            ScriptedPeer peer({proxy ? silentProxy : silent});
            std::vector<std::string> args = {"--connect-timeout", "1"};
            if (proxy)
                args.insert(args.end(), {"-x", peer.address(), "https://tunnel.test/"});
            else
                args.push_back("https://" + peer.address() + "/");
            std::vector<std::string> command = {"/usr/bin/curl", "-s"};
            command.insert(command.end(), args.begin(), args.end());
            const Outcome r = curl ? run(command) : httpget(args);
            EXPECT_EQ(r.status, 28) << (curl ? "curl: " : "httpget: ") << r.err;
            if (!curl) {
                EXPECT_NE(r.err.find("--connect-timeout 1 s"), std::string::npos) << r.err;
            }
        }
    }
}

} // namespace
