// SPDX-License-Identifier: Apache-2.0
// httpget beside curl 7.88 where a body's end is not told by a length and the
// connection stays open: a followed redirect's body, --raw chunked bodies,
// and request bodies sent chunked.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace
{

struct Side {
    Outcome run;
    size_t connections = 0;
    std::vector<std::string> received;
};

// One program's run of args (each "@PEER" the peer's address) on a peer of
// its own that plays scripts, one per connection.
Side runOn(bool curl, const std::vector<PeerScript> &scripts, std::vector<std::string> args,
           const RunOptions &o = {})
{
    ScriptedPeer peer(scripts);
    for (std::string &arg : args)
        for (size_t at; (at = arg.find("@PEER")) != std::string::npos;)
            arg.replace(at, 5, peer.address());
    args.insert(args.begin(), {"-A", "agent", "--max-time", "8"});
    Side side;
    if (curl) {
        args.insert(args.begin(), "/usr/bin/curl");
        side.run = run(args, o);
    } else {
        side.run = httpget(args, o);
    }
    side.connections = peer.accepted();
    EXPECT_TRUE(peer.waitFinished(side.connections, 10000));
    for (size_t i = 0; i < side.connections; ++i)
        side.received.push_back(peer.received(i));
    return side;
}

const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n";

// The server keeps every connection open: only the client's close ends one.
PeerScript answering(const std::vector<std::string> &replies)
{
    PeerScript script;
    for (const std::string &r : replies) {
        script.push_back(PeerStep::readRequest());
        script.push_back(PeerStep::send(r));
    }
    script.push_back(PeerStep::readUntilClosed());
    return script;
}

} // namespace

// Cases 43, 187, 1141, 1142: the body of a followed redirect with no length
// is not waited for; the connection closes and the next pass opens another.
// A body of known length or chunked is read past and the connection kept.
TEST(HttpgetFraming, FollowedRedirectBodies)
{
    const std::string hop = "HTTP/1.1 301 Moved\r\nLocation: /next\r\n";
    struct Case {
        const char *name;
        std::string redirect;
        size_t connections;
    };
    const Case cases[] = {
        {"no length", hop + "\r\nthe body runs to the close\n", 2},
        {"no length, Connection: close", hop + "Connection: close\r\n\r\nrest\n", 2},
        {"Content-Length", hop + "Content-Length: 4\r\n\r\nabcd", 1},
        {"chunked", hop + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PeerScript> scripts;
        if (c.connections == 2)
            scripts = {answering({c.redirect}), answering({Ok})};
        else
            scripts = {answering({c.redirect, Ok})};
        for (const bool curl : {true, false}) {
            SCOPED_TRACE(curl ? "curl" : "httpget");
            const Side side = runOn(curl, scripts, {"-sS", "-L", "http://@PEER/first"});
            EXPECT_EQ(side.run.status, 0) << side.run.err;
            EXPECT_EQ(side.run.out, "ok\n");
            EXPECT_EQ(side.connections, c.connections);
        }
    }
}

// Case 326: --raw passes a chunked body on as sent, and its framing still
// ends it, so the next address goes over the same connection. Broken framing
// passes on what came and ends that connection.
TEST(HttpgetFraming, RawChunkedBodyEndsByItsFraming)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string good = "4\r\nabcd\r\n0\r\n\r\n";
    const std::string broken = "4\r\nabcdefg\r\n0\r\n\r\n";
    struct Case {
        const char *name;
        std::vector<PeerScript> scripts;
        std::string out;
    };
    const Case cases[] = {
        {"whole", {answering({head + good, Ok})}, good + "ok\n"},
        {"broken", {answering({head + broken}), answering({Ok})}, broken + "ok\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool curl : {true, false}) {
            SCOPED_TRACE(curl ? "curl" : "httpget");
            const Side side = runOn(curl, c.scripts, {"-sS", "--raw", "http://@PEER/a", "http://@PEER/b"});
            EXPECT_EQ(side.run.status, 0) << side.run.err;
            EXPECT_EQ(side.run.out, c.out);
            EXPECT_EQ(side.connections, c.scripts.size());
        }
    }
}

namespace
{

std::string chunked(const std::vector<std::string> &chunks)
{
    std::string out;
    for (const std::string &chunk : chunks) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        out += size + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

} // namespace

// Cases 56, 1068, 1498, 60, 98: a body of unknown length from standard
// input, or one that -H says is chunked, goes chunked; an upload waits for
// the 100. A -H Content-Length goes too, as curl sends it.
TEST(HttpgetFraming, ChunkedRequestBodies)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        std::string head; // the end of the request header
        std::string body;
    };
    const Case cases[] = {
        {"-d with -H Transfer-Encoding",
         {"-d", "we post this", "-H", "Transfer-Encoding: chunked", "http://@PEER/p"},
         "",
         "Accept: */*\r\nTransfer-Encoding: chunked\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\n\r\n",
         chunked({"we post this"})},
        {"-T -",
         {"-T", "-", "http://@PEER/p"},
         "more than one byte\n",
         "Accept: */*\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
         chunked({"more than one byte\n"})},
        {"-T . with -H Content-Length",
         {"-T", ".", "-H", "Content-Length: 1", "http://@PEER/p"},
         "more than one byte\n",
         "Accept: */*\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\nExpect: 100-continue\r\n\r\n",
         chunked({"more than one byte\n"})},
        // Case 98: an empty Transfer-Encoding sends it as it comes.
        {"-T - with -H Transfer-Encoding: and a length",
         {"-T", "-", "-H", "Transfer-Encoding:", "-H", "Content-Length: 14", "http://@PEER/p"},
         "data on stdin\n",
         "Accept: */*\r\nContent-Length: 14\r\nExpect: 100-continue\r\n\r\n",
         "data on stdin\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PeerScript script = {PeerStep::readHeader(), PeerStep::send("HTTP/1.1 100 Continue\r\n\r\n"),
                                   PeerStep::readBytes(c.body.size()), PeerStep::send(Ok),
                                   PeerStep::readUntilClosed()};
        RunOptions o;
        o.input = c.input;
        for (const bool curl : {true, false}) {
            SCOPED_TRACE(curl ? "curl" : "httpget");
            const Side side = runOn(curl, {script}, c.args, o);
            EXPECT_EQ(side.run.status, 0) << side.run.err;
            EXPECT_EQ(side.run.out, "ok\n");
            ASSERT_EQ(side.received.size(), 1u);
            EXPECT_TRUE(side.received[0].ends_with(c.head + c.body)) << side.received[0];
        }
    }
}

// Case 1069: HTTP/1.0 cannot frame a body of unknown length; nothing of it
// is sent, and the run fails as curl's does.
TEST(HttpgetFraming, StandardInputOverHttp10IsRefused)
{
    for (const char *upload : {"-", "."}) {
        SCOPED_TRACE(upload);
        RunOptions o;
        o.input = "this data cannot be sent\n";
        for (const bool curl : {true, false}) {
            SCOPED_TRACE(curl ? "curl" : "httpget");
            const Side side =
                runOn(curl, {answering({Ok})}, {"-sS", "-0", "-T", upload, "http://@PEER/p"}, o);
            EXPECT_EQ(side.run.status, 25);
            EXPECT_NE(side.run.err.find("Chunky upload is not supported by HTTP 1.0"), std::string::npos)
                << side.run.err;
            for (const std::string &received : side.received)
                EXPECT_EQ(received, "");
        }
    }
}

// Standard input goes on block by block as it is read: a large upload takes
// no more memory than a small one.
TEST(HttpgetFraming, StandardInputStreamsInBoundedMemory)
{
    TempDir dir;
    const auto upload = [&dir](size_t blocks) {
        // Made and sent without holding it here: a child's peak counts the
        // pages it shares with this process.
        const std::string name = dir.file("in", "");
        {
            std::ofstream in(name, std::ios::binary);
            const std::string block(16384, 'x');
            for (size_t i = 0; i < blocks; ++i)
                in << block;
        }
        const size_t body = blocks * (6 + 16384 + 2) + 5;
        const PeerScript script = {PeerStep::readHeader(), PeerStep::send("HTTP/1.1 100 Continue\r\n\r\n"),
                                   PeerStep::readBytes(body), PeerStep::send(Ok),
                                   PeerStep::readUntilClosed()};
        ScriptedPeer peer({script});
        const int input = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = startChild({Httpget, "-sS", "-T", "-", url(peer, "/p")}, {}, {input, output, -1});
        ::close(input);
        ::close(output);
        rusage usage{};
        EXPECT_EQ(waitChild(pid, &usage), 0);
        EXPECT_TRUE(peer.waitFinished(1));
        const std::string received = peer.received(0);
        EXPECT_TRUE(received.ends_with("4000\r\n" + std::string(16384, 'x') + "\r\n0\r\n\r\n"));
        EXPECT_EQ(received.size() - received.find("\r\n\r\n") - 4, body);
        return usage.ru_maxrss;
    };
    const long small = upload(1);
    const long large = upload(2048); // 32 MB
    EXPECT_LT(large, small + 12 * 1024) << "small " << small << " kB, large " << large << " kB";
}

// A streamed body is gone once sent: a 307 that asks for it again ends the
// run with 65, where sending an empty body would lose the data. curl ends so
// on a pipe; standard input from a file it rewinds and sends again.
TEST(HttpgetFraming, StreamedBodyIsNotSentAgain)
{
    const std::string body = chunked({"hello\n"});
    const PeerScript script = {
        PeerStep::readHeader(), PeerStep::send("HTTP/1.1 100 Continue\r\n\r\n"),
        PeerStep::readBytes(body.size()),
        PeerStep::send("HTTP/1.1 307 Again\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"),
        PeerStep::readUntilClosed()};
    RunOptions o;
    o.input = "hello\n";
    const Side side = runOn(false, {script}, {"-sS", "-L", "-T", "-", "http://@PEER/a"}, o);
    EXPECT_EQ(side.run.status, 65) << side.run.err;
    EXPECT_NE(side.run.err.find("cannot be sent again"), std::string::npos) << side.run.err;
    ASSERT_EQ(side.received.size(), 1u);
    EXPECT_TRUE(side.received[0].ends_with(body)) << side.received[0];
}
