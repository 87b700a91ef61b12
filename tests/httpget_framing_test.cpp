// SPDX-License-Identifier: Apache-2.0
// httpget beside curl 7.88 where a body's end is not told by a length and the
// connection stays open: a followed redirect's body, --raw chunked bodies,
// and request bodies sent chunked.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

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
