// SPDX-License-Identifier: Apache-2.0
// The forms of httpget's options that curl users write, run beside curl 7.88
// on the same scripted server: -X with any method word, --next and its
// groups, and the like. Where httpget differs on purpose, the case says so.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"
#include "support/TinyproxyServer.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

namespace
{

struct Side {
    Outcome run;
    std::vector<std::string> requests;
};

std::vector<std::string> withPeer(std::vector<std::string> args, const ScriptedPeer &peer)
{
    for (std::string &arg : args)
        for (size_t at; (at = arg.find("@PEER")) != std::string::npos;)
            arg.replace(at, 5, peer.address());
    return args;
}

// One program's run of args ("@PEER" the peer's host and port) against the
// peer, from its request number `first` on.
Side runOn(bool curl, ScriptedPeer &peer, size_t first, const std::vector<std::string> &args,
           const RunOptions &o)
{
    // Every group of --next has its own agent.
    std::vector<std::string> line;
    for (const std::string &arg : withPeer(args, peer)) {
        line.push_back(arg);
        if (arg == "--next" || arg == "-:")
            line.insert(line.end(), {"-A", "agent"});
    }
    line.insert(line.begin(), {"-A", "agent"});
    Side side;
    if (curl) {
        line.insert(line.begin(), "/usr/bin/curl");
        side.run = run(line, o);
    } else {
        side.run = httpget(line, o);
    }
    const size_t n = peer.accepted();
    EXPECT_TRUE(peer.waitFinished(n, 5000));
    for (size_t i = first; i < n; ++i)
        side.requests.push_back(peer.received(i));
    return side;
}

// curl, then httpget, on one peer that answers each with the replies in turn.
// setUp is told the peer's host and port first (for files that name it).
std::pair<Side, Side> runBoth(const std::vector<std::string> &args, const std::vector<std::string> &replies,
                              const RunOptions &o = {},
                              const std::function<void(const std::string &)> &setUp = nullptr)
{
    std::vector<std::string> twice = replies;
    twice.insert(twice.end(), replies.begin(), replies.end());
    ScriptedPeer peer(ScriptedPeer::httpReplies(twice));
    if (setUp)
        setUp(peer.address());
    Side curl = runOn(true, peer, 0, args, o);
    Side ours = runOn(false, peer, curl.requests.size(), args, o);
    return {std::move(curl), std::move(ours)};
}

// A request's lines in sorted order: each program has its own order.
std::string sortedLines(const std::string &request)
{
    std::vector<std::string> lines;
    std::istringstream in(request);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

// The same exit code and output, and the same requests with the same first
// line, each compared as a sorted set of lines.
void expectSameRun(const Side &curl, const Side &ours)
{
    EXPECT_EQ(ours.run.status, curl.run.status) << ours.run.err;
    EXPECT_EQ(ours.run.out, curl.run.out);
    ASSERT_EQ(ours.requests.size(), curl.requests.size());
    for (size_t i = 0; i < curl.requests.size(); ++i) {
        EXPECT_EQ(ours.requests[i].substr(0, ours.requests[i].find('\r')),
                  curl.requests[i].substr(0, curl.requests[i].find('\r')));
        EXPECT_EQ(sortedLines(ours.requests[i]), sortedLines(curl.requests[i]));
    }
}

std::string reply(const std::string &body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string redirect(int code, const std::string &to)
{
    return "HTTP/1.0 " + std::to_string(code) + " Moved\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}

// Case 17 and its kin: a word that names no kind goes as typed at the head
// of the request the other options make; the word stays on every pass a
// redirect makes, while the redirect decides whether the body goes again.
TEST(HttpgetForms, AnyMethodWordAsCurlSendsIt)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
        std::string input;
    };
    const std::vector<Case> cases = {
        {{"-K", "-", "http://@PEER/that.site.com/17"},
         {reply("moo\n")},
         "request MOOO\n-A \"agent007 license to drill\\t\"\n--max-time 180\n"},
        {{"-X", "MOOO", "-d", "hi", "http://@PEER/a"}, {reply("x")}, ""},
        {{"-X", "m.o_o~", "http://@PEER/a"}, {reply("x")}, ""},
        {{"-X", "PURGE", "-I", "http://@PEER/a"}, {reply("")}, ""},
        {{"-L", "-X", "POST", "-d", "hi", "http://@PEER/a"}, {redirect(302, "/b"), reply("ok")}, ""},
        {{"-L", "-X", "MOOO", "-d", "hi", "http://@PEER/a"}, {redirect(303, "/b"), reply("ok")}, ""},
        {{"-L", "-X", "PATCH", "-d", "hi", "http://@PEER/a"}, {redirect(307, "/b"), reply("ok")}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        RunOptions o;
        o.input = c.input;
        const auto [curl, ours] = runBoth(c.args, c.replies, o);
        ASSERT_EQ(curl.run.status, 0) << curl.run.err;
        expectSameRun(curl, ours);
    }
}

// A word that is no token could end the request line early: refused before
// anything is sent, whatever it holds.
TEST(HttpgetForms, MethodWordThatIsNoTokenSendsNothing)
{
    for (const std::string word : {"GET / HTTP/1.0\r\nX-Evil: 1\r\n", "MO OO", "MOOO\n", "GÉT", "(x)"}) {
        ScriptedPeer peer(ScriptedPeer::httpReplies({reply("x")}));
        const Outcome r = httpget({"-X", word, url(peer)});
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_NE(r.err.find("is not a method word"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_TRUE(peer.noConnectionWithin(300));
    }
}

// --next: each group has its own options (cases 430, 431, 432, 1134,
// 3029), one with no address gives its options to the next, -w is each
// group's own, an option's value is no cut, and the last transfer gives the
// exit code.
TEST(HttpgetForms, NextStartsAGroupOfItsOwn)
{
    const TempDir dir("vellumo-forms");
    const auto writeConfigs = [&](const std::string &peer) {
        const auto group = [&](const std::string &n) {
            return "--next\nhttp1.0\nuser-agent = agent\nurl = " + peer + "/" + n + "\nheader = \"" + n +
                   ": " + n + "\"\ndata = \"" + n + "\"\n";
        };
        dir.file("a", group("a"));
        dir.file("b", group("b"));
        dir.file("c", group("c"));
        dir.file("ab", group("a") + group("b") + "config = \"" + dir.path("c") + "\"\n");
    };
    const std::string ok = reply("ok\n");
    struct Case {
        std::vector<std::string> args;
        size_t requests;
    };
    const std::vector<Case> cases = {
        {{"-K", dir.path("a"), "-K", dir.path("b"), "-K", dir.path("c")}, 3},
        {{"-K", dir.path("ab")}, 3},
        {{"-K", dir.path("a"), "-K", dir.path("b"), "--next", "-d", "c", "@PEER/c", "-H", "c: c"}, 3},
        {{"http://@PEER/1", "-u", "user1:password1", "--next", "http://@PEER/2", "-u", "2user:password2"}, 2},
        {{"-d", "x", "-H", "X-A: 1", "-w", "%{method}\n", "http://@PEER/1", "-:", "-w", "[%{http_code}]",
          "http://@PEER/2", "http://@PEER/3"},
         3},
        {{"-o", "/dev/null", "-w", "%{method}", "-d", "x", "--next", "--next", "http://@PEER/1"}, 1},
        {{"-H", "X-A: 1", "http://@PEER/1", "-d", "--next", "http://@PEER/2"}, 2},
        {{"http://127.0.0.1:1/", "--next", "-s", "http://@PEER/1"}, 1},
        {{"http://@PEER/1", "--next", "http://127.0.0.1:1/"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto [curl, ours] = runBoth(c.args, std::vector<std::string>(c.requests, ok), {}, writeConfigs);
        ASSERT_EQ(curl.requests.size(), c.requests) << curl.run.err;
        expectSameRun(curl, ours);
        // An error told or kept back alike (-s holds for every group).
        EXPECT_EQ(ours.run.err.find("httpget:") == std::string::npos,
                  curl.run.err.find("curl:") == std::string::npos)
            << ours.run.err;
    }
}

// Case 3029: -D in a later group starts the file again; -D's file holds the
// header of the group's own transfers alone. And a last group with no
// address sends nothing (curl first runs the ones before).
TEST(HttpgetForms, NextGroupsKeepTheirOwnFiles)
{
    const TempDir dir("vellumo-forms");
    const std::string heads = dir.path("heads");
    const std::vector<std::string> args = {
        "-D", heads, "-o",  "/dev/null", "http://@PEER/1", "http://@PEER/1",
        "-:", "-D",  heads, "-o",        "/dev/null",      "http://@PEER/2"};
    ScriptedPeer peer(ScriptedPeer::httpReplies(std::vector<std::string>(6, reply("ok\n"))));
    const Side curl = runOn(true, peer, 0, args, {});
    const std::string curlHeads = readFile(heads);
    const Side ours = runOn(false, peer, curl.requests.size(), args, {});
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    EXPECT_EQ(readFile(heads), curlHeads);
    EXPECT_EQ(std::count(curlHeads.begin(), curlHeads.end(), '\n'), 3);

    ScriptedPeer idle(ScriptedPeer::httpReplies({reply("x")}));
    const Outcome trailing = httpget({url(idle), "--next", "-s"});
    EXPECT_EQ(trailing.status, 2);
    EXPECT_TRUE(trailing.err.starts_with("httpget: no URL given\n")) << trailing.err;
    EXPECT_TRUE(idle.noConnectionWithin(300));
}

// Binary output to a terminal: under `script` standard output is one. A NUL
// in the body's first block is refused there unless -o chose the output (-o -
// included); text and a file are written. Beside curl in the same terminal.
TEST(HttpgetForms, BinaryOutputToATerminalOnlyWhenAsked)
{
    const TempDir dir("vellumo-forms");
    const std::string binary = std::string("ab\0cd", 5);
    const std::string late = std::string(40000, 'a') + '\0';
    struct Case {
        std::string options;
        std::string body;
        int code;
        bool written;
    };
    const std::vector<Case> cases = {
        {"", binary, 23, false},
        {"-s", binary, 23, false},
        {"-i", binary, 23, false},
        {"-o -", binary, 0, true},
        {"", "ab\x01\x1b" + std::string("cd"), 0, true},
        {"-o " + dir.path("file"), binary, 0, false},
        {"", late, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options + " " + std::to_string(c.body.size()));
        for (const std::string &program : {std::string("/usr/bin/curl"), std::string(Httpget)}) {
            ScriptedPeer peer(ScriptedPeer::httpReplies({reply(c.body)}));
            const std::string command = program + " -0 " + c.options + " " + url(peer);
            const Outcome r = run({"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"});
            EXPECT_EQ(r.status, c.code) << program << r.out;
            const bool warned = r.out.find("Binary output can mess up your terminal.") != std::string::npos;
            EXPECT_EQ(warned, c.code != 0 && c.options != "-s") << program << r.out;
            EXPECT_EQ(r.out.find(c.body.substr(c.body.size() - 3)) != std::string::npos, c.written)
                << program << r.out;
        }
    }
}

// https through an HTTP proxy: the proxy's answer to CONNECT is written
// before the server's header under -i and -D, as curl writes it, once for
// each connection a redirect makes; the body alone has none of it.
TEST(HttpgetForms, TunnelReplyBeforeTheServersHeader)
{
    const CertificateFiles site = TestCertificates::shared().good();
    const std::string ca = TestCertificates::shared().caFile();
    const TempDir dir("vellumo-forms");
    TinyproxyServer proxy;
    const std::vector<std::string> replies = {redirect(302, "/b"), reply("tunnelled\n")};
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-i", "-L"}, {"-D", dir.path("heads"), "-L"}, {"-I"}, {}}) {
        SCOPED_TRACE(options.empty() ? "" : options.front());
        std::vector<Outcome> both;
        std::vector<std::string> dumps;
        for (const bool curl : {true, false}) {
            std::filesystem::remove(dir.path("heads"));
            TlsPeer peer(site, replies);
            std::vector<std::string> args = {"--cacert", ca, "-x",
                                             "127.0.0.1:" + std::to_string(proxy.port()),
                                             "https://localhost:" + std::to_string(peer.port()) + "/a"};
            args.insert(args.begin(), options.begin(), options.end());
            if (curl)
                args.insert(args.begin(), {"/usr/bin/curl", "-s"});
            both.push_back(curl ? run(args) : httpget(args));
            dumps.push_back(readFile(dir.path("heads")));
        }
        EXPECT_EQ(both[0].status, 0) << both[0].err;
        EXPECT_EQ(both[1].status, 0) << both[1].err;
        EXPECT_EQ(both[1].out, both[0].out);
        EXPECT_EQ(dumps[1], dumps[0]);
        const std::string shown = both[0].out + dumps[0];
        EXPECT_EQ(shown.find("200 Connection established\r\n") != std::string::npos, options.size() > 0)
            << shown;
    }
}

// Cases 1141 and 1143: an http address with one slash or three after the
// scheme, on the command line or in a Location, is read as curl 7.88 reads
// it; with none or four it is refused alike (exit 3).
TEST(HttpgetForms, OddAddressesAsCurlReadsThem)
{
    const std::string far = "HTTP/1.0 302 Weird\r\nLocation: http:///foo.example.com/want/11410001\r\n\r\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        {{"http:/@PEER/want/1143"}, {reply("hej\n")}},
        {{"HTTP:///@PEER/want/1143"}, {reply("hej\n")}},
        {{"@PEER/want/1141", "-L", "-x", "http://@PEER"}, {far, reply("hej\n")}},
        {{"http://@PEER/want", "-w", "%{redirect_url}"}, {far}},
        {{"http:////@PEER/want"}, {}},
        {{"http:@PEER/want"}, {}},
        // Case 399: a host name of 64 KiB is malformed, not unknown.
        {{"http://" + std::string(65536, 'a') + "/"}, {}},
        // Case 1029: %{url} is the address asked for.
        {{"http://@PEER/want", "-L", "-w", "%{url} %{url_effective}"}, {redirect(302, "/b"), reply("x")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front().substr(0, 40));
        const auto [curl, ours] = runBoth(c.args, c.replies);
        EXPECT_EQ(curl.run.status, c.replies.empty() ? 3 : 0) << curl.run.err;
        expectSameRun(curl, ours);
    }
}

// -C case by case (92, 99, 188, 1042, 1273): a resume point at or beyond
// the end of a complete file, one past 2^32, -C with -L, and a server that
// ignores the range. The output file starts with the same 100 bytes for both.
TEST(HttpgetForms, ResumeCasesAsCurl)
{
    std::string held;
    for (int i = 0; i < 10; ++i)
        held += "012345678\n";
    const std::string range416 = "HTTP/1.0 416 Requested Range Not Satisfiable\r\nContent-Length: 4\r\n"
                                 "Content-Range: bytes */87\r\n\r\nbad\n";
    const std::string nah =
        "HTTP/1.0 404 Nah\r\nContent-Length: 13\r\nFunny-head: yesyes\r\n\r\n0123456789123";
    const std::string bounce = "HTTP/1.0 301 OK swsbounce\r\nLocation: /188\r\nContent-Length: 3\r\n\r\nOK\n";
    const std::string openRange = "HTTP/1.0 200 OK \r\nContent-Length: 15\r\nContent-Range: bytes 50-\r\n\r\n"
                                  "Actual content\n";
    const std::string whole = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + held;
    const std::string invalid = "HTTP/1.0 416 Invalid range\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        {{"http://@PEER/want/92", "-C", "87"}, {range416}},
        {{"http://@PEER/want/92", "-C", "87", "-i"}, {range416}},
        {{"http://@PEER/99", "-C", "9999999999"}, {nah}},
        {{"http://@PEER/188", "-C", "50", "-L"}, {bounce, openRange}},
        {{"http://@PEER/1042", "-C", "200"}, {whole}},
        {{"http://@PEER/1273", "-C", "-", "-f"}, {invalid}},
        {{"http://@PEER/1273", "-C", "-", "-f", "-i"}, {invalid}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        std::vector<std::string> files;
        const TempDir dir("vellumo-forms");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", dir.path("out")});
        std::vector<std::string> replies = c.replies;
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        ScriptedPeer peer(ScriptedPeer::httpReplies(replies));
        dir.file("out", held);
        const Side curl = runOn(true, peer, 0, args, {});
        files.push_back(readFile(dir.path("out")));
        dir.file("out", held);
        const Side ours = runOn(false, peer, curl.requests.size(), args, {});
        files.push_back(readFile(dir.path("out")));
        expectSameRun(curl, ours);
        EXPECT_EQ(files[1], files[0]);
    }
}

// --retry case by case (366, 752, 1633, 1634): a Retry-After beyond
// --retry-max-time, -f on a 404 (not worth a retry), a 429 with Retry-After
// after a redirect of a POST, and with -f. Each retry is told on standard
// error, and under -s, -S or not, it is not.
TEST(HttpgetForms, RetryCasesAsCurl)
{
    const std::string busy = "HTTP/1.0 503 BAD\r\nContent-Length: 21\r\nRetry-After: 200\r\n\r\n"
                             "server not available\n";
    const std::string nopes = "HTTP/1.0 404 nopes\r\nContent-Length: 6\r\n\r\n-foo-\n";
    const std::string moved = "HTTP/1.0 301 OK\r\nContent-Length: 0\r\nLocation: /16330002\r\n\r\n";
    const std::string many =
        "HTTP/1.0 429 too many requests\r\nRetry-After: 1\r\nContent-Length: 4\r\n\r\nmoo\n";
    const std::string hey = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nhey\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
        bool retried;
    };
    const std::vector<Case> cases = {
        {{"http://@PEER/366", "--retry", "2", "--retry-max-time", "10"}, {busy}, false},
        {{"http://@PEER/752", "-f", "--retry", "1"}, {nopes}, false},
        {{"http://@PEER/1633", "-d", "moo", "--retry", "1", "-L"}, {moved, many, moved, many}, true},
        {{"http://@PEER/1634", "--retry", "1", "--fail"}, {many, hey}, true},
        {{"http://@PEER/1634", "--retry", "1", "--fail", "-sS"}, {many, hey}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const auto [curl, ours] = runBoth(c.args, c.replies);
        expectSameRun(curl, ours);
        EXPECT_EQ(curl.run.err.find("Will retry in") != std::string::npos, c.retried) << curl.run.err;
        EXPECT_EQ(ours.run.err.find("will retry in") != std::string::npos, c.retried) << ours.run.err;
    }
    // With -i into a file, as curl's own cases run: the header of a failed
    // try that wrote no body stays, and -f still writes the header it fails on.
    for (const Case &c : cases) {
        if (!c.retried && c.args.back() != "1")
            continue;
        SCOPED_TRACE(c.args.front() + " -i -o");
        const TempDir dir("vellumo-forms");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-i", "-o", dir.path("out")});
        std::vector<std::string> replies = c.replies;
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        ScriptedPeer peer(ScriptedPeer::httpReplies(replies));
        const Side curl = runOn(true, peer, 0, args, {});
        const std::string curlFile = readFile(dir.path("out"));
        const Side ours = runOn(false, peer, curl.requests.size(), args, {});
        expectSameRun(curl, ours);
        EXPECT_EQ(readFile(dir.path("out")), curlFile);
        EXPECT_TRUE(curlFile.starts_with("HTTP/1.0 ")) << curlFile;
    }
}

// The request's lines in curl's order, line for line: Host, the
// credentials, Range, User-Agent, Accept, Referer, Proxy-Connection, Cookie,
// -z's line, the -H lines in their order (one that replaces ours among
// them, Host aside), then Content-Length and Content-Type.
TEST(HttpgetForms, HeaderLinesInCurlsOrder)
{
    const TempDir dir("vellumo-forms");
    const std::string upload = dir.file("up.txt", "ab cd");
    const std::string part =
        "HTTP/1.0 206 Partial\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n56789";
    const std::vector<std::vector<std::string>> cases = {
        {"-u", "a:b", "-e", "http://ref/", "-b", "c=1", "-H", "X-A: 1", "-H", "Accept: t/x", "-d", "x",
         "http://@PEER/p"},
        {"-C", "5", "-u", "a:b", "http://@PEER/p"},
        {"-x", "@PEER", "-U", "pu:pp", "-u", "a:b", "-H", "X-B: 2", "-b", "c=1", "http://h.example/p"},
        {"-H", "Host: other", "-H", "User-Agent: mine", "-H", "X-C: 3", "-e", "r", "http://@PEER/p"},
        {"-d", "a", "-H", "content-type: text/plain", "http://@PEER/p"},
        {"-z", "Jan 1 2020", "-H", "X-A: 1", "-b", "c=1", "-T", upload, "http://@PEER/p"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const auto [curl, ours] = runBoth(args, {part});
        ASSERT_EQ(curl.requests.size(), 1u);
        ASSERT_EQ(ours.requests.size(), 1u);
        EXPECT_EQ(ours.requests[0], curl.requests[0]);
    }
}

// Case 1064: each -T goes with the address of its place, as each -o does;
// an address after the last -T is fetched with GET.
TEST(HttpgetForms, EachUploadGoesToItsOwnAddress)
{
    const TempDir dir("vellumo-forms");
    const std::string one = dir.file("one", "test\n");
    const std::string two = dir.file("two", "second\n");
    const std::vector<std::vector<std::string>> cases = {
        {"-T", one, "http://@PEER/1064.upload1", "-T", two, "http://@PEER/10640002.upload2"},
        {"-T", one, "http://@PEER/dir/", "-T", two, "http://@PEER/dir/", "http://@PEER/last"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[2]);
        std::vector<std::string> replies = {reply("ok\n"), reply("still ok\n"), reply("x")};
        replies.resize(args.size() == 6 ? 2 : 3);
        const auto [curl, ours] = runBoth(args, replies);
        ASSERT_EQ(curl.run.status, 0) << curl.run.err;
        expectSameRun(curl, ours);
    }
}

// Case 347: a blank ETag is none, and --etag-save's file stays empty, as
// curl leaves it; a real one is saved alike.
TEST(HttpgetForms, BlankEtagSavesNothing)
{
    for (const std::string etag : {"  ", " \"abc\" "}) {
        SCOPED_TRACE(etag);
        const TempDir dir("vellumo-forms");
        const std::vector<std::string> args = {"-o", "/dev/null", "--etag-save", dir.path("etag"),
                                               "http://@PEER/"};
        ScriptedPeer peer(ScriptedPeer::httpReplies(std::vector<std::string>(
            2, "HTTP/1.0 200 OK\r\nETag:" + etag + "\r\nContent-Length: 2\r\n\r\nok")));
        const Side curl = runOn(true, peer, 0, args, {});
        const std::string curlFile = readFile(dir.path("etag"));
        std::filesystem::remove(dir.path("etag"));
        const Side ours = runOn(false, peer, curl.requests.size(), args, {});
        EXPECT_EQ(ours.run.status, 0) << ours.run.err;
        EXPECT_EQ(readFile(dir.path("etag")), curlFile);
        EXPECT_EQ(curlFile.empty(), etag == "  ");
    }
}

} // namespace
