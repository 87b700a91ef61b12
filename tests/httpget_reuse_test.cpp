// SPDX-License-Identifier: Apache-2.0
// Kept connections and the request's lines beside curl 7.88: which
// transfers share one connection, in what HTTP version the next request asks,
// the order of --json's lines, -D - with -i on standard output, and the host
// name %{url_effective} shows.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Every "@P" in args becomes the port.
std::vector<std::string> withPort(std::vector<std::string> args, uint16_t port)
{
    // This serves the expected request lines as well as the arguments, so both sides of a
    // comparison carry the same port. An argument without the mark passes through unchanged.
    for (std::string &arg : args)
        for (size_t at; (at = arg.find("@P")) != std::string::npos;)
            arg.replace(at, 2, std::to_string(port));
    return args;
}

Outcome runOne(bool curl, const std::vector<std::string> &args)
{
    std::vector<std::string> line = args;
    // Since these go in front, -A reaches only the transfers before a --next, which starts a fresh
    // set of options. A case that compares whole requests across --next has to give -A again
    // itself.
    line.insert(line.begin(), {"-s", "-S", "-A", "agent"});
    if (!curl)
        return httpget(line);
    line.insert(line.begin(), {"/usr/bin/curl"});
    return run(line);
}

// One connection that answers each reply in turn, then closes.
std::vector<PeerScript> oneConnection(const std::vector<std::string> &replies)
{
    // Two replies make the script read, send, read, send. The second reply goes out only once a
    // second request has arrived on the same connection.
    PeerScript script;
    for (const std::string &reply : replies) {
        script.push_back(PeerStep::readRequest());
        script.push_back(PeerStep::send(reply));
    }
    // The outer list has one entry per connection, so a single script means a single connection
    // however many replies it holds.
    return {script};
}

// The first line of each request on a connection of GETs without bodies.
std::vector<std::string> requestLines(const std::string &received)
{
    std::vector<std::string> lines;
    // Each pass takes one request's first line, then jumps past the blank line that ends its
    // headers. A body would break this: its bytes would be read as the next request's first line.
    for (size_t at = 0; at < received.size();) {
        lines.push_back(received.substr(at, received.find("\r\n", at) - at));
        const size_t end = received.find("\r\n\r\n", at);
        // A request cut off within its headers still gives its first line, and then the walk ends.
        if (end == std::string::npos)
            break;
        at = end + 4;
    }
    return lines;
}

// The text with the port as "@P", to compare runs on different ports.
std::string portless(std::string text, uint16_t port)
{
    const std::string number = std::to_string(port);
    for (size_t at; (at = text.find(number)) != std::string::npos;)
        text.replace(at, number.size(), "@P");
    return text;
}

// The Content-Length lets the client see where the body ends without a close, and HTTP/1.1 keeps
// the connection open by default. Both are needed for a second request to follow.
const std::string Kept = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na";

// Cases 1421, 2051, 1074 and 1077: the second transfer goes on the first
// one's connection, as curl's; a second connection would be refused here.
TEST(HttpgetReuse, SecondTransferSharesTheConnectionAsCurl)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string firstReply;
        std::vector<std::string> lines; // "@P" the port
    };
    // HTTP/1.0 closes after a reply unless told otherwise, so the Keep-Alive line is what allows
    // the second request here.
    const std::string http10 = "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: Keep-Alive\r\n\r\na";
    // The last two rows pin the version: the first request asks in HTTP/1.1, and after a 1.0 reply
    // the next one on that connection asks in HTTP/1.0. In the proxy rows the names under .invalid
    // are never looked up by the client; they travel whole in the request line.
    const std::vector<Case> cases = {
        {"two host names through one plain proxy",
         {"-x", "127.0.0.1:@P", "http://one.invalid/a", "http://two.invalid:8990/b"},
         Kept,
         {"GET http://one.invalid/a HTTP/1.1", "GET http://two.invalid:8990/b HTTP/1.1"}},
        {"a --connect-to that leads where the address does",
         {"http://127.0.0.1:@P/a", "--next", "--connect-to", "::127.0.0.1:@P", "http://127.0.0.1:@P/b"},
         Kept,
         {"GET /a HTTP/1.1", "GET /b HTTP/1.1"}},
        {"after an HTTP/1.0 reply",
         {"http://127.0.0.1:@P/a", "http://127.0.0.1:@P/b"},
         http10,
         {"GET /a HTTP/1.1", "GET /b HTTP/1.0"}},
        {"after an HTTP/1.0 reply through a proxy",
         {"-x", "127.0.0.1:@P", "ftp://one.invalid/a", "ftp://one.invalid/b"},
         http10,
         {"GET ftp://one.invalid/a HTTP/1.1", "GET ftp://one.invalid/b HTTP/1.0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool curl : {true, false}) {
            const char *who = curl ? "curl" : "httpget";
            ScriptedPeer server(oneConnection({c.firstReply, Kept}));
            const Outcome r = runOne(curl, withPort(c.args, server.port()));
            EXPECT_EQ(r.status, 0) << who << ": " << r.err;
            // Each transfer's body is the one byte "a", so "aa" means both arrived, in one output.
            EXPECT_EQ(r.out, "aa") << who;
            ASSERT_TRUE(server.waitFinished(1, 5000)) << who;
            EXPECT_EQ(server.accepted(), 1U) << who;
            // Both requests came over connection 0, so its record holds them one after the other
            // and is split into lines here.
            EXPECT_EQ(requestLines(server.received(0)), withPort(c.lines, server.port())) << who;
        }
    }
}

// Cases 383 to 386: the whole request as curl's, --json's lines after -H's.
TEST(HttpgetReuse, JsonLinesInCurlsOrder)
{
    // The second row gives its own Accept, which --json would otherwise set. The third gives the
    // body in two pieces, which curl joins to "[12]". In the fourth the transfer after --next has
    // no --json and is a plain GET, with -A repeated to keep the agent the same.
    const std::vector<std::vector<std::string>> cases = {
        {"--json", "{\"a\": 1}", "-H", "X-A: 1", "http://127.0.0.1:@P/a"},
        {"-H", "Accept: text/x", "--json", "{}", "-H", "X-A: 1", "http://127.0.0.1:@P/a"},
        {"--json", "[1", "--json", "2]", "http://127.0.0.1:@P/a"},
        {"--json", "{}", "http://127.0.0.1:@P/a", "--next", "-A", "agent", "http://127.0.0.1:@P/b"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[1]);
        // Each part between --next marks has one address, so this gives 1 for the first three rows
        // and 2 for the fourth. The script needs exactly that many replies, or the peer would wait
        // for a request that never comes.
        const auto transfers = static_cast<size_t>(std::count(args.begin(), args.end(), "--next") + 1);
        // The flag is the index: sent[true] is curl's request and sent[false] is httpget's.
        std::string sent[2];
        for (const bool curl : {true, false}) {
            ScriptedPeer server(oneConnection(std::vector<std::string>(transfers, Kept)));
            const Outcome r = runOne(curl, withPort(args, server.port()));
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(server.waitFinished(1, 5000));
            // The two runs use different peers, so their Host lines differ in the port until it is
            // masked.
            sent[curl] = portless(server.received(0), server.port());
        }
        EXPECT_EQ(sent[false], sent[true]);
    }
}

// Case 1066: standard output as curl's, each header line twice in a row.
TEST(HttpgetReuse, DumpHeaderToStdoutWithIncludeAsCurl)
{
    // The body byte is sent even to the HEAD request of the -I row. That row has a single
    // transfer, so the stray byte can't be taken for the start of a next reply.
    const std::string reply = "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 1\r\n\r\na";
    const std::vector<std::vector<std::string>> cases = {
        {"-i", "-D", "-", "http://127.0.0.1:@P/a", "http://127.0.0.1:@P/b"},
        {"-I", "-D", "-", "http://127.0.0.1:@P/a"},
        {"-D", "-", "http://127.0.0.1:@P/a"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[0]);
        // Here one command line lists several addresses without --next, so the addresses
        // themselves are counted: 2, 1 and 1.
        const auto transfers = static_cast<size_t>(std::count_if(
            args.begin(), args.end(), [](const std::string &a) { return a.starts_with("http:"); }));
        std::string out[2];
        for (const bool curl : {true, false}) {
            ScriptedPeer server(oneConnection(std::vector<std::string>(transfers, reply)));
            const Outcome r = runOne(curl, withPort(args, server.port()));
            EXPECT_EQ(r.status, 0) << r.err;
            out[curl] = portless(r.out, server.port());
        }
        EXPECT_EQ(out[false], out[true]);
    }
}

// Cases 2046 and 2047: an international name shows as the address gave it.
TEST(HttpgetReuse, EffectiveUrlKeepsTheGivenHostName)
{
    // The relative Location keeps the host, so the shown address after the redirect must still
    // carry the name as it was given.
    const std::string moved = "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
    };
    // The address holds raw UTF-8 bytes, but the lookup goes by the ASCII "xn--" form, so
    // --resolve has to list that one. The proxy row needs no entry because the client does not
    // look the name up. The last row gives the ASCII form in the address, which covers the
    // opposite direction.
    const std::vector<Case> cases = {
        {{"--resolve", "xn--4cab6c.se:@P:127.0.0.1", "http://\xc3\xa5\xc3\xa4\xc3\xb6.se:@P/a"}, {Kept}},
        {{"-L", "--resolve", "xn--4cab6c.se:@P:127.0.0.1", "http://\xc3\xa5\xc3\xa4\xc3\xb6.se:@P/a"},
         {moved, Kept}},
        {{"-L", "-x", "127.0.0.1:@P", "http://\xc3\xa5\xc3\xa4\xc3\xb6.se/a?q"}, {moved, Kept}},
        {{"--resolve", "xn--4cab6c.se:@P:127.0.0.1", "http://xn--4cab6c.se:@P/a"}, {Kept}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::string out[2];
        for (const bool curl : {true, false}) {
            ScriptedPeer server(oneConnection(c.replies));
            std::vector<std::string> args = c.args;
            // The body goes to /dev/null so that standard output holds only the -w text. The
            // connection count beside the address also compares whether the request after a
            // redirect reused the connection.
            args.insert(args.begin(), {"-o", "/dev/null", "-w", "%{url_effective} %{num_connects}"});
            const Outcome r = runOne(curl, withPort(args, server.port()));
            EXPECT_EQ(r.status, 0) << r.err;
            out[curl] = portless(r.out, server.port());
        }
        EXPECT_EQ(out[false], out[true]);
    }
}

} // namespace
