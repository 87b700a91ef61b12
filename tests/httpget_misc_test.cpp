// SPDX-License-Identifier: Apache-2.0
// httpget beside curl 7.88 on the same scripted server: other schemes through
// an HTTP proxy, uploads across several addresses and redirects, -D across
// transfers, and the small details of what goes on the wire and the output
// (Accept, trailers, Content-Encoding). Where httpget differs on purpose, the
// case says so.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace
{

struct Side {
    Outcome run;
    std::vector<std::string> requests;
};

// Replaces every "@PEER" in args with the peer's host and port.
std::vector<std::string> withPeer(std::vector<std::string> args, const ScriptedPeer &peer)
{
    for (std::string &arg : args)
        for (size_t at; (at = arg.find("@PEER")) != std::string::npos;)
            arg.replace(at, 5, peer.address());
    return args;
}

// One program's run of args against the peer, from its request number
// `first` on; both speak HTTP/1.1.
Side runOn(bool curl, ScriptedPeer &peer, size_t first, const std::vector<std::string> &args,
           const RunOptions &o = {})
{
    std::vector<std::string> line = withPeer(args, peer);
    line.insert(line.begin(), {"-A", "agent"});
    Side side;
    if (curl) {
        line.insert(line.begin(), {"/usr/bin/curl"});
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

// curl, then httpget, on one peer that answers each with replies in turn.
std::pair<Side, Side> runBoth(const std::vector<std::string> &args, const std::vector<std::string> &replies,
                              const RunOptions &o = {})
{
    std::vector<std::string> twice = replies;
    twice.insert(twice.end(), replies.begin(), replies.end());
    ScriptedPeer peer(ScriptedPeer::httpReplies(twice));
    Side curl = runOn(true, peer, 0, args, o);
    Side ours = runOn(false, peer, curl.requests.size(), args, o);
    return {std::move(curl), std::move(ours)};
}

// A request's lines in sorted order: a proxy is told the same lines by both,
// in an order of each program's own.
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

// Both succeeded with the same output and sent the same requests, each
// compared as a sorted set of lines.
void expectSameRun(const Side &curl, const Side &ours)
{
    ASSERT_EQ(curl.run.status, 0) << curl.run.err;
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    EXPECT_EQ(ours.run.out, curl.run.out);
    ASSERT_EQ(ours.requests.size(), curl.requests.size());
    for (size_t i = 0; i < curl.requests.size(); ++i)
        EXPECT_EQ(sortedLines(ours.requests[i]), sortedLines(curl.requests[i]));
}

std::string reply(const std::string &body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Cases 79, 1077, 1098: the proxy is sent the whole ftp:// address and a
// Host line with the port it is to reach (21 when none is written).
TEST(HttpgetMisc, OtherSchemesGoWholeToTheProxy)
{
    const std::vector<std::vector<std::string>> cases = {
        {"ftp://@PEER/we/want/that/page/79", "-x", "@PEER"},
        {"-x", "@PEER", "ftp://@PEER/we/want/that/page/1077", "ftp://@PEER/we/want/that/page/10770002"},
        {"ftp://ftp-site/moo/1098", "ftp://ftp-site/moo/1098", "--proxy", "http://@PEER"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front());
        const std::vector<std::string> replies = {reply("hello\n"), reply("hello\n")};
        const auto [curl, ours] = runBoth(args, replies);
        expectSameRun(curl, ours);
    }
    // ftp_proxy names the proxy of ftp:// as -x does.
    RunOptions o;
    const Side viaEnv = [&] {
        ScriptedPeer peer(ScriptedPeer::httpReplies({reply("env\n")}));
        o.env = {"ftp_proxy=http://" + peer.address()};
        Side side{httpget({"ftp://ftp-site/env"}, o), {}};
        EXPECT_TRUE(peer.waitFinished(1, 5000));
        side.requests.push_back(peer.received(0));
        return side;
    }();
    EXPECT_EQ(viaEnv.run.status, 0) << viaEnv.run.err;
    EXPECT_EQ(viaEnv.run.out, "env\n");
    EXPECT_TRUE(viaEnv.requests[0].starts_with("GET ftp://ftp-site/env HTTP/1.1\r\n")) << viaEnv.requests[0];
}

// Case 299: -u goes to the proxy in Authorization alone; curl writes the
// password into the request line too, where a proxy's log keeps it.
TEST(HttpgetMisc, CredentialsToTheProxyOnlyInAuthorization)
{
    const std::vector<std::string> args = {"-x", "http://@PEER", "-u", "michal:aybabtu",
                                           "ftp://host.com/we/want/299"};
    const auto [curl, ours] = runBoth(args, {reply("x")});
    ASSERT_EQ(curl.run.status, 0) << curl.run.err;
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    ASSERT_EQ(ours.requests.size(), 1u);
    std::string expected = curl.requests[0];
    expected.replace(expected.find("michal:aybabtu@"), 15, "");
    EXPECT_EQ(sortedLines(ours.requests[0]), sortedLines(expected));
}

// Without a proxy, only http and https are spoken: refused with exit 1
// before anything is looked up or sent (curl would speak FTP itself).
TEST(HttpgetMisc, OtherSchemesWithoutProxyAreRefused)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({reply("x")}));
    for (const std::string &address :
         {"ftp://" + peer.address() + "/f", "gopher://" + peer.address() + "/"}) {
        SCOPED_TRACE(address);
        RunOptions o;
        o.dropEnv = {"ftp_proxy", "FTP_PROXY", "gopher_proxy", "GOPHER_PROXY"};
        const Outcome r = httpget({address}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("unsupported scheme"), std::string::npos) << r.err;
    }
    // no_proxy takes the host out of the proxy's hands, and so refuses it.
    RunOptions o;
    o.env = {"no_proxy=ftp-site"};
    const Outcome r = httpget({"-x", peer.address(), "ftp://ftp-site/f"}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(peer.noConnectionWithin(300));
}

// Cases 1052, 1065: the upload goes to the first address only, and a PUT
// stays a PUT with its body on a 301 or 302 (303 asks for a GET, and a POST
// becomes a GET on all three), the same lines as curl sends.
TEST(HttpgetMisc, UploadsAcrossAddressesAndRedirects)
{
    TempDir dir;
    const std::string file = dir.file("up.txt", "Weird\n     file\n to\n upload\n");
    const auto redirect = [](int code) {
        return "HTTP/1.0 " + std::to_string(code) +
               " Moved\r\nLocation: data/next.txt?coolsite=yes\r\nContent-Length: 0\r\n\r\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        {{"-T", file, "http://@PEER/1065.upload1", "http://@PEER/10650002.url2"},
         {reply("ok\n"), reply("still ok\n")}},
        {{"-L", "-T", file, "http://@PEER/want/1052"}, {redirect(301), reply("followed\n")}},
        {{"-L", "-T", file, "http://@PEER/want/302"}, {redirect(302), reply("followed\n")}},
        {{"-L", "-T", file, "http://@PEER/want/303"}, {redirect(303), reply("followed\n")}},
        {{"-L", "-d", "a=1", "http://@PEER/want/post"}, {redirect(301), reply("followed\n")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto [curl, ours] = runBoth(c.args, c.replies);
        // httpget puts a form's Content-Type before Content-Length: lines are compared sorted.
        expectSameRun(curl, ours);
    }
}

// Case 1498: "-T ." is standard input as "-T -" is: sent chunked, after the
// wait for a 100 that curl makes before an upload.
TEST(HttpgetMisc, UploadFromStandardInputByPeriod)
{
    RunOptions o;
    std::string hej;
    for (int i = 0; i < 2000; ++i)
        hej += "hej";
    o.input = hej;
    const std::string body = "1770\r\n" + hej + "\r\n0\r\n\r\n";
    const PeerScript script = {PeerStep::readHeader(), PeerStep::readBytes(body.size()),
                               PeerStep::send(reply("blablabla\n")), PeerStep::close()};
    ScriptedPeer peer({script, script});
    const Side curl = runOn(true, peer, 0, {"-T", ".", "http://@PEER/bzz/1498"}, o);
    const Side ours = runOn(false, peer, 1, {"-T", ".", "http://@PEER/bzz/1498"}, o);
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    ASSERT_EQ(ours.requests.size(), 1u);
    EXPECT_EQ(ours.requests, curl.requests);
    EXPECT_TRUE(ours.requests[0].starts_with("PUT /bzz/1498 HTTP/1.1\r\n")) << ours.requests[0];
    EXPECT_TRUE(
        ours.requests[0].ends_with("\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n" + body))
        << ours.requests[0];
}

// Cases 1066, 3030: -D writes each address's header in turn, to standard
// output or to one file that the run's first transfer begins.
TEST(HttpgetMisc, DumpHeaderAcrossTransfers)
{
    TempDir dir;
    const std::vector<std::string> replies = {
        "HTTP/1.1 200 OK\r\nServer: thebest/1.0\r\nContent-Length: 6\r\n\r\nfirst\n",
        "HTTP/1.1 200 OK\r\nServer: thebest/1.0\r\nContent-Length: 7\r\n\r\nsecond\n"};
    {
        const std::vector<std::string> args = {"http://@PEER/want/1066", "http://@PEER/want/10660001",
                                               "--dump-header", "-"};
        const auto [curl, ours] = runBoth(args, replies);
        ASSERT_EQ(curl.run.status, 0);
        EXPECT_EQ(ours.run.status, 0) << ours.run.err;
        EXPECT_EQ(ours.run.out, curl.run.out);
    }
    const std::string heads = dir.file("heads", "left from before\n");
    const std::vector<std::string> args = {"-D", heads, "http://@PEER/3030", "http://@PEER/3030"};
    ScriptedPeer peer(ScriptedPeer::httpReplies({replies[0], replies[1], replies[0], replies[1]}));
    const Side curl = runOn(true, peer, 0, args);
    const std::string curlHeads = readFile(heads);
    dir.file("heads", "left from before\n");
    const Side ours = runOn(false, peer, 2, args);
    ASSERT_EQ(curl.run.status, 0);
    EXPECT_EQ(ours.run.status, 0) << ours.run.err;
    EXPECT_EQ(readFile(heads), curlHeads);
    EXPECT_EQ(occurrences(curlHeads, "HTTP/1.1 200 OK\r\n"), 2u);
}

// Case 1417 and 328, and an unknown coding: what -i and -D write, beside curl.
TEST(HttpgetMisc, TrailersAndContentCodings)
{
    TempDir dir;
    const std::string heads = dir.path("heads");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string reply;
        int status;
    };
    const std::string chunked = "HTTP/1.1 200 funky chunky!\r\nTransfer-Encoding: chunked\r\nTrailer: "
                                "chunky-trailer\r\n\r\n40\r\n" +
                                std::string(64, 'a') + "\r\n21;heresatest=moooo\n" + std::string(33, 'c') +
                                "\n0\nchunky-trailer: header data\nsecond: line\r\n\n";
    const std::vector<Case> cases = {
        {"trailer with -i", {"-i", "http://@PEER/1417"}, chunked, 0},
        {"trailer with -D", {"-D", heads, "http://@PEER/1417"}, chunked, 0},
        {"coding none",
         {"--compressed", "http://@PEER/hello/328"},
         "HTTP/1.1 200 OK\r\nContent-Encoding: none\r\nContent-Length: 38\r\n\r\nQ- What did 0 say to 8? A- "
         "Nice Belt!\n",
         0},
        {"unknown coding with -i",
         {"-i", "-sS", "--compressed", "http://@PEER/x"},
         "HTTP/1.1 200 OK\r\nContent-Encoding: xyz\r\nContent-Length: 6\r\n\r\nhello\n",
         61},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(heads);
        ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply, c.reply}));
        const Side curl = runOn(true, peer, 0, c.args);
        const std::string curlHeads = std::filesystem::exists(heads) ? readFile(heads) : "";
        std::filesystem::remove(heads);
        const Side ours = runOn(false, peer, 1, c.args);
        ASSERT_EQ(curl.run.status, c.status) << curl.run.err;
        EXPECT_EQ(ours.run.status, c.status) << ours.run.err;
        EXPECT_EQ(ours.run.out, curl.run.out);
        EXPECT_EQ(std::filesystem::exists(heads) ? readFile(heads) : "", curlHeads);
        if (c.status != 0) {
            EXPECT_EQ(occurrences(ours.run.err, "content encoding"), 1u) << ours.run.err;
        }
    }
}

// Accept: */* as curl sends it, after User-Agent; the window keeps the
// original two lines (the client's tests hold those).
TEST(HttpgetMisc, AcceptsAnyTypeAsCurl)
{
    const std::vector<std::string> args = {"http://@PEER/a"};
    const auto [curl, ours] = runBoth(args, {reply("x")});
    ASSERT_EQ(ours.requests.size(), 1u);
    EXPECT_EQ(ours.requests, curl.requests);
    EXPECT_EQ(occurrences(ours.requests[0], "Accept:"), 1u);
}

} // namespace
