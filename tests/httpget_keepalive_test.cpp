// SPDX-License-Identifier: Apache-2.0
// HTTP/1.1 and kept connections beside curl 7.88: several addresses and
// redirect hops over one connection, and what ends one (Connection: close,
// HTTP/1.0, a body that runs to the close, a server that closes while the
// connection is idle or mid-way through a reply). Each case runs curl and
// httpget on peers that play the same scripts and compares exit code,
// output, the connections accepted and -v's lines about them.
#include "support/NginxServer.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Side {
    Outcome run;
    size_t accepted = 0;
    std::vector<std::string> requests;
};

// Every "@" that starts an argument becomes "http://<peer>".
std::vector<std::string> onPeer(const std::vector<std::string> &args, const ScriptedPeer &peer)
{
    std::vector<std::string> line;
    for (const std::string &arg : args)
        line.push_back(arg.starts_with("@") ? "http://" + peer.address() + arg.substr(1) : arg);
    return line;
}

Side runOn(bool curl, const std::vector<PeerScript> &scripts, const std::vector<std::string> &args,
           const RunOptions &o = {})
{
    ScriptedPeer peer(scripts);
    std::vector<std::string> line = onPeer(args, peer);
    line.insert(line.begin(), {"-s", "-S", "-A", "agent"});
    Side side;
    if (curl) {
        line.insert(line.begin(), "/usr/bin/curl");
        side.run = run(line, o);
    } else {
        side.run = httpget(line, o);
    }
    // A script that did not end has no more to tell.
    (void)peer.waitFinished(peer.accepted(), 3000);
    side.accepted = peer.accepted();
    for (size_t i = 0; i < side.accepted; ++i)
        side.requests.push_back(peer.received(i));
    return side;
}

// -v's lines about the connections kept and taken again, as curl words them.
std::string connectionLines(const std::string &err)
{
    std::istringstream in(err);
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("* Re-using existing connection") ||
            (line.starts_with("* Connection #") && line.ends_with("left intact")))
            lines += line + "\n";
    return lines;
}

const std::string R1 = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nr1\n";
const std::string R2 = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nr2\n";

PeerScript answers(const std::vector<std::string> &replies)
{
    PeerScript script;
    for (const std::string &reply : replies) {
        script.push_back(PeerStep::readRequest());
        script.push_back(PeerStep::send(reply));
    }
    return script;
}

TEST(HttpgetKeepalive, ConnectionsAsCurlKeepsThem)
{
    struct Case {
        const char *what;
        std::vector<PeerScript> scripts;
        std::vector<std::string> args;
        size_t connections;
        int status;
        std::string out;
    };
    const std::string a = "@/a";
    const std::string b = "@/b";
    const std::string w = "[%{num_connects} %{http_version}]";
    const std::vector<Case> cases = {
        {"two addresses, one connection",
         {answers({R1, R2})},
         {a, b, "-w", w},
         1,
         0,
         "r1\n[1 1.1]r2\n[0 1.1]"},
        {"Connection: close",
         {answers({"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nr1\n"}), answers({R2})},
         {a, b, "-w", w},
         2,
         0,
         "r1\n[1 1.1]r2\n[1 1.1]"},
        {"HTTP/1.0 with keep-alive",
         {answers({"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nr1\n", R2})},
         {a, b, "-w", w},
         1,
         0,
         "r1\n[1 1]r2\n[0 1.1]"},
        {"HTTP/1.0 without keep-alive",
         {answers({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nr1\n"}), answers({R2})},
         {a, b, "-w", w},
         2,
         0,
         "r1\n[1 1]r2\n[1 1.1]"},
        {"a body that runs to the close",
         {{PeerStep::readRequest(), PeerStep::send("HTTP/1.1 200 OK\r\n\r\nr1\n"), PeerStep::close()},
          answers({R2})},
         {a, b, "-w", w},
         2,
         0,
         "r1\n[1 1.1]r2\n[1 1.1]"},
        {"a chunked body, then more",
         {answers({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nr1\n\r\n0\r\n\r\n", R2})},
         {a, b, "-w", w},
         1,
         0,
         "r1\n[1 1.1]r2\n[0 1.1]"},
        {"HEAD, and a 304 whose length counts for nothing",
         {answers({"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
                   "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n"})},
         {"-I", a, b},
         1,
         0,
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: "
         "99\r\n\r\n"},
        {"an interim 103 read past",
         {answers({"HTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" + R1, R2})},
         {a, b, "-w", w},
         1,
         0,
         "r1\n[1 1.1]r2\n[0 1.1]"},
        {"a redirect hop to the same origin",
         {answers({"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 2\r\n\r\nno", R2})},
         {"-L", a, "-w", w},
         1,
         0,
         "r2\n[1 1.1]"},
        {"closed mid-way through the second reply",
         {{PeerStep::readRequest(), PeerStep::send(R1), PeerStep::readRequest(),
           PeerStep::send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nr2"), PeerStep::close()}},
         {a, b},
         1,
         18,
         "r1\nr2"},
        {"closed before the second answer: retried once",
         {{PeerStep::readRequest(), PeerStep::send(R1), PeerStep::readRequest(), PeerStep::close()},
          answers({R2})},
         {a, b, "-w", w},
         2,
         0,
         "r1\n[1 1.1]r2\n[1 1.1]"},
        {"a POST retried as curl retries it",
         {{PeerStep::readRequest(), PeerStep::send(R1), PeerStep::readRequest(), PeerStep::close()},
          answers({R2})},
         {"-d", "x", a, b},
         2,
         0,
         "r1\nr2\n"},
        {"closed again on the fresh connection",
         {{PeerStep::readRequest(), PeerStep::send(R1), PeerStep::readRequest(), PeerStep::close()},
          {PeerStep::readRequest(), PeerStep::close()}},
         {a, b},
         2,
         52,
         "r1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Side curl = runOn(true, c.scripts, c.args);
        const Side ours = runOn(false, c.scripts, c.args);
        EXPECT_EQ(curl.run.status, c.status) << curl.run.err;
        EXPECT_EQ(ours.run.status, c.status) << ours.run.err;
        EXPECT_EQ(curl.run.out, c.out);
        EXPECT_EQ(ours.run.out, c.out);
        EXPECT_EQ(curl.accepted, c.connections);
        EXPECT_EQ(ours.accepted, c.connections);
    }
}

// -v tells of each connection left open and taken again in curl's words,
// the numbers included, also after a retry on a fresh connection and after
// each redirect hop.
TEST(HttpgetKeepalive, VerboseLinesAsCurl)
{
    const std::vector<std::string> three = {"-v", "@/a", "@/b", "@/c"};
    const std::vector<std::pair<std::vector<PeerScript>, std::vector<std::string>>> runs = {
        {{answers({R1, R2, R1})}, three},
        {{{PeerStep::readRequest(), PeerStep::send(R1), PeerStep::readRequest(), PeerStep::close()},
          answers({R2, R1})},
         three},
        {{answers({"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", R2, R1})},
         {"-v", "-L", "@/a", "@/c"}},
    };
    for (const auto &[scripts, args] : runs) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Side curl = runOn(true, scripts, args);
        const Side ours = runOn(false, scripts, args);
        ASSERT_EQ(curl.run.status, 0) << curl.run.err;
        EXPECT_EQ(ours.run.status, 0) << ours.run.err;
        EXPECT_FALSE(connectionLines(curl.run.err).empty());
        EXPECT_EQ(connectionLines(ours.run.err), connectionLines(curl.run.err)) << ours.run.err;
    }
}

// -0 speaks HTTP/1.0 and connects for each address, whatever the server
// offers; curl -0 keeps a connection only where the reply says keep-alive.
TEST(HttpgetKeepalive, Http10OptionConnectsEachTime)
{
    const std::vector<PeerScript> scripts = {answers({R1, R2}), answers({R2})};
    const Side ours = runOn(false, scripts, {"-0", "@/a", "@/b"});
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    EXPECT_EQ(ours.run.out, "r1\nr2\n");
    ASSERT_EQ(ours.accepted, 2u);
    for (const std::string &request : ours.requests)
        EXPECT_NE(request.find(" HTTP/1.0\r\n"), std::string::npos) << request;
}

// An upload asks with Expect: 100-continue and waits, as curl: the body
// goes after the 100 or after a second without an answer, and not at all
// when a final reply comes first. -H 'Expect:' sends at once.
TEST(HttpgetKeepalive, ExpectContinueAsCurl)
{
    TempDir dir;
    const std::string file = dir.file("up.txt", "hello\n");
    const std::string refused = "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 3\r\n\r\nno\n";
    const std::string refusedClosing =
        "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nContent-Length: 3\r\n\r\nno\n";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nr1\n";
    struct Case {
        const char *what;
        std::vector<std::string> extra;
        std::vector<PeerScript> scripts;
        std::string out;
        bool bodySent; // on the last connection
    };
    const std::vector<Case> cases = {
        {"a 100 first",
         {},
         {{PeerStep::readHeader(), PeerStep::send("HTTP/1.1 100 Continue\r\n\r\n"), PeerStep::readBytes(6),
           PeerStep::send(R1)}},
         "HTTP/1.1 100 Continue\r\n\r\n" + ok,
         true},
        {"no answer within the wait",
         {},
         {{PeerStep::readHeader(), PeerStep::readBytes(6), PeerStep::send(R1)}},
         ok,
         true},
        {"a final reply in place of the 100",
         {},
         {{PeerStep::readHeader(), PeerStep::send("HTTP/1.1 403 No\r\nContent-Length: 3\r\n\r\nno\n"),
           PeerStep::readUntilClosed(3000)}},
         "HTTP/1.1 403 No\r\nContent-Length: 3\r\n\r\nno\n",
         false},
        {"a 417: asked again without Expect",
         {},
         {{PeerStep::readHeader(), PeerStep::send(refused), PeerStep::readRequest(), PeerStep::send(R1)}},
         "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 3\r\n\r\n" + ok,
         true},
        {"a 417 that closes: the final reply",
         {},
         {{PeerStep::readHeader(), PeerStep::send(refusedClosing), PeerStep::readUntilClosed(3000)}},
         refusedClosing,
         false},
        {"-H 'Expect:'", {"-H", "Expect:"}, {{PeerStep::readRequest(), PeerStep::send(R1)}}, ok, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-i", "-T", file, "@/up"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        for (const bool curl : {true, false}) {
            SCOPED_TRACE(curl ? "curl" : "httpget");
            const Side side = runOn(curl, c.scripts, args);
            EXPECT_EQ(side.run.status, 0) << side.run.err;
            EXPECT_EQ(side.run.out, c.out);
            ASSERT_EQ(side.accepted, c.scripts.size());
            EXPECT_EQ(side.requests[0].find("Expect: 100-continue\r\n") != std::string::npos, c.extra.empty())
                << side.requests[0];
            EXPECT_EQ(side.requests.back().ends_with("\r\n\r\nhello\n"), c.bodySent) << side.requests.back();
        }
    }
}

class HttpgetKeepaliveNginx : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        try {
            server = std::make_unique<NginxServer>(
                std::vector<NginxTlsSite>{{TestCertificates::shared().good()}}, 1);
        } catch (const std::exception &) {
            server.reset();
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override
    {
        if (!server)
            GTEST_SKIP() << "nginx could not be started";
    }
    static std::unique_ptr<NginxServer> server;
};

std::unique_ptr<NginxServer> HttpgetKeepaliveNginx::server;

// A real server: addresses over one connection, plain and TLS; an idle
// connection that nginx closes (keepalive_timeout 1 s) while --retry waits 2 s
// is found closed and replaced; an upload to a server that answers
// Expect itself.
TEST_F(HttpgetKeepaliveNginx, AsCurl)
{
    const std::string ca = TestCertificates::shared().caFile();
    TempDir dir;
    const std::string file = dir.file("up.txt", std::string(3000, 'u'));
    const std::string w = "[%{http_code} %{num_connects}]";
    const std::vector<std::vector<std::string>> cases = {
        {server->url("/index.html"), server->url("/page.html"), server->url("/found"), "-w", w},
        {"--cacert", ca, server->httpsUrl("/index.html"), server->httpsUrl("/page.html"), "-w", w},
        {"-L", server->url("/found"), server->url("/moved"), "-w", w},
        {server->url("/index.html"), server->url("/busy"), "--retry", "1", "--retry-delay", "2", "-w", w},
        {"-i", "-T", file, server->url("/up"), server->url("/page.html"), "-w", w},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> line = args;
        line.insert(line.begin(), {"-s", "-S"});
        std::vector<std::string> curlLine = line;
        curlLine.insert(curlLine.begin(), "/usr/bin/curl");
        const Outcome curl = run(curlLine);
        const Outcome ours = httpget(line);
        EXPECT_EQ(ours.status, curl.status) << ours.err;
        // nginx dates its replies: the lines without them.
        const auto undated = [](const std::string &text) {
            std::string kept;
            std::istringstream in(text);
            for (std::string l; std::getline(in, l);)
                if (!l.starts_with("Date: "))
                    kept += l + "\n";
            return kept;
        };
        EXPECT_EQ(undated(ours.out), undated(curl.out));
    }
}

} // namespace

namespace
{

// --limit-rate paces an upload from a file as curl's does: 200 KB at 100 KB/s
// take two seconds, so -m 0.5 ends them (28) with a wide margin, where the
// same upload without the rate is done at once.
TEST(HttpgetKeepalive, LimitRatePacesAnUploadAsCurl)
{
    TempDir dir;
    const std::string file = dir.file("up.bin", std::string(200 * 1024, 'u'));
    const std::vector<PeerScript> scripts = {{PeerStep::readRequest(), PeerStep::send(R1)}};
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "--limit-rate 100k" : "no rate");
        std::vector<std::string> args = {"-m", "0.5", "-H", "Expect:", "-T", file, "@/up", "-o", "/dev/null"};
        if (limited)
            args.insert(args.begin(), {"--limit-rate", "100k"});
        const Side curl = runOn(true, scripts, args);
        const Side ours = runOn(false, scripts, args);
        EXPECT_EQ(curl.run.status, limited ? 28 : 0) << curl.run.err;
        EXPECT_EQ(ours.run.status, curl.run.status) << ours.run.err;
    }
}

} // namespace
