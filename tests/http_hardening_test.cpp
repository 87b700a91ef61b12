// SPDX-License-Identifier: Apache-2.0
// Hostile values and hostile servers: values that would add request lines,
// a reply header without end, a connection reset or cut short inside a body.
#include "http/NMHttp.h"
#include "support/HttpReplies.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::string_literals;

namespace
{

// ---------------------------------------------------------------- request injection

struct InjectionCase {
    std::string field; // as the error names it
    // Makes one request on a fresh component with the bad text placed in a single value. The base
    // is the peer's own address, so a request that did go out would reach the peer.
    std::function<void(TNMHTTP &, const std::string &base, const std::string &bad)> request;
};

// Each row runs with each of four bad texts, and the error has to name the value that holds it. A
// component that checks only some values, or only CRLF pairs, fails in the rows it misses.
TEST(HttpInjection, LineBreaksInValuesAreRefusedBeforeAnythingIsSent)
{
    const std::vector<InjectionCase> cases = {
        {"address", [](TNMHTTP &h, const std::string &b, const std::string &bad) { h.Get(b + "/a" + bad); }},
        {"host name",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) {
             h.RequestURL = b + "/";
             // Parsing first fills Host from a clean address, so the break can be added to Host
             // alone. The request that follows is a bare path, which brings no host of its own to
             // replace the altered one.
             h.ParseURL();
             h.Host += bad;
             h.Get("/next");
         }},
        {"proxy name",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) {
             // The address stays clean here, so the refusal can only come from the proxy's name.
             h.Proxy = "127.0.0.1" + bad;
             h.Get(b + "/");
         }},
        {"user agent",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) {
             h.HeaderInfo()->LocalProgram = "agent" + bad;
             h.Get(b + "/");
         }},
        {"mail address",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) {
             h.HeaderInfo()->LocalMailAddress = "me@example.test" + bad;
             h.Get(b + "/");
         }},
        {"cookie",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) {
             h.HeaderInfo()->Cookie = "id=7" + bad;
             h.Get(b + "/");
         }},
        {"referer",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) {
             h.HeaderInfo()->Referer = b + "/from" + bad;
             h.Get(b + "/");
         }},
        {"destination URI",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) { h.Copy(b + "/a", b + "/b" + bad); }},
        {"link value",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) { h.Link(b + "/a", "<b>" + bad); }},
        {"extra header line",
         [](TNMHTTP &h, const std::string &b, const std::string &bad) {
             // The bad line comes second, behind a good one, so a check that looked at the first
             // element only would let it through.
             h.ExtraHeaders = {"X-Fine: 1", "X-Mine: 1" + bad};
             h.Get(b + "/");
         }},
    };
    // The s suffix matters for the last text: as a plain C string it would end at its NUL and be
    // empty, while the literal keeps both characters.
    for (const std::string &bad : {"\r\nX-Injected: 1"s, "\nX-Injected: 1"s, "\rX"s, "\0X"s}) {
        for (const auto &c : cases) {
            // The first character is shown as its number, 13, 10 or 0, because the raw character
            // would be unreadable in the trace.
            SCOPED_TRACE(c.field + " with " + std::to_string(bad[0]));
            ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
            TNMHTTP http(nullptr);
            EXPECT_EQ(errorOf([&] { c.request(http, base(peer), bad); }),
                      "Request refused: the " + c.field + " holds a CR, LF or NUL character");
            // The first connection the peer sees is the clean request below.
            TNMHTTP clean(nullptr);
            clean.Get(base(peer) + "/clean");
            ASSERT_TRUE(peer.waitFinished(1));
            EXPECT_TRUE(peer.received(0).starts_with("GET /clean HTTP/1.0\r\n"));
        }
    }
}

// The check is for raw CR, LF and NUL bytes. Percent-encoded ones are ordinary characters to a
// request line, so they must be neither refused nor decoded on the way out, in the address as in
// the cookie.
TEST(HttpInjection, EncodedLineBreaksGoOutAsTheyAre)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    http.HeaderInfo()->Cookie = "a=%0D%0AX";
    http.Get(base(peer) + "/a%0D%0AX-Injected:%201");
    ASSERT_TRUE(peer.waitFinished(1));
    EXPECT_TRUE(peer.received(0).starts_with("GET /a%0D%0AX-Injected:%201 HTTP/1.0\r\n"));
    EXPECT_NE(peer.received(0).find("\r\nCookie: a=%0D%0AX\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- reply header size

TEST(HttpReplyLimits, HeaderBeyondOneMegabyteFails)
{
    // One line is 112 bytes: 10 for the name and blank, 100 of filler, 2 for the CRLF.
    const std::string line = "X-Filler: " + std::string(100, 'f') + "\r\n";
    std::string lines;
    // Stops at 9142 lines, 1,023,904 bytes. With the status line and the blank line the header is
    // 1,023,923 bytes, so a limit of an even 1,000,000 would already fail the first half of the
    // test.
    while (lines.size() + line.size() < 1000 * 1024)
        lines += line;
    // Has to be composed before the next loop, which grows the same string to 1,126,496 bytes and
    // so past the limit.
    const std::string bigButFine = "HTTP/1.0 200 OK\r\n" + lines + "\r\nbody";
    while (lines.size() < 1100 * 1024)
        lines += line;
    {
        ScriptedPeer peer(ScriptedPeer::httpReplies({bigButFine}));
        TNMHTTP http(nullptr);
        http.Get(base(peer) + "/");
        // The 4 is the length of "body": Header keeps everything before it, the closing blank line
        // included.
        EXPECT_EQ(http.Header.size(), bigButFine.size() - 4);
        EXPECT_EQ(http.Body, "body");
    }
    // Header lines that never end, from a server that keeps the connection.
    ScriptedPeer peer(
        {{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\n" + lines), PeerStep::hold(60000)}});
    TNMHTTP http(nullptr);
    EXPECT_EQ(errorOf([&] { http.Get(base(peer) + "/"); }), "Reply header larger than 1 MB");
    EXPECT_FALSE(http.Connected);
}

// ---------------------------------------------------------------- bodies cut short

enum class Sink { Memory, File, Stream };

// Sends a component's body to one of the three places a body can go, and
// reads back what arrived there.
struct BodySink {
    // Must be built before the request and outlive it: the stream handler captures this object and
    // writes into its string. For the same reason it must not be copied or moved. Memory needs no
    // setup, as the body then lands in the component's Body.
    BodySink(TNMHTTP &http, Sink sink) : FHttp(http), FSink(sink)
    {
        if (sink == Sink::File) {
            http.InputFileMode = true;
            // In file mode Body holds the path to write to, not the content, which is why the
            // result is read from the file.
            http.Body = FDir.path("body.bin");
        } else if (sink == Sink::Stream) {
            http.OnBodyData = [this](const char *data, size_t n) {
                FStreamed.append(data, n);
                return true;
            };
        }
    }
    // Meant to be called after the request, also after one that threw, since the tests look at
    // what a failed transfer left behind.
    std::string kept() const
    {
        if (FSink == Sink::File)
            return readFile(FDir.path("body.bin"));
        return FSink == Sink::Stream ? FStreamed : FHttp.Body;
    }

private:
    TempDir FDir;
    TNMHTTP &FHttp;
    Sink FSink;
    std::string FStreamed;
};

const std::vector<std::pair<std::string, Sink>> Sinks = {
    {"memory", Sink::Memory}, {"file", Sink::File}, {"stream", Sink::Stream}};

TEST(HttpReplyLimits, ResetInsideTheBodyFailsWithTheSocketError)
{
    const std::string part(5000, 'p');
    for (const auto &[name, sink] : Sinks) {
        SCOPED_TRACE(name);
        // The pause lets the client take the header and the first 5000 bytes before the reset. A
        // reset that came at once could discard data still unread, and the failure would then not
        // be inside the body.
        ScriptedPeer peer({{PeerStep::readRequest(),
                            PeerStep::send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + part),
                            PeerStep::pause(200), PeerStep::reset()}});
        TNMHTTP http(nullptr);
        BodySink body(http, sink);
        bool succeeded = false;
        http.OnSuccess = [&](CmdType) { succeeded = true; };
        // The body is short here too, yet the socket's error has to come through as it is, with
        // its number in front, and not be replaced by the one for an incomplete body.
        EXPECT_EQ(errorOf<ESockError>([&] { http.Get(base(peer) + "/"); }), "10054:Connection reset by peer");
        EXPECT_FALSE(succeeded);
        EXPECT_FALSE(http.Connected);
    }
}

// Here the peer closes in the orderly way after 5000 of 100000 bytes, so the socket reports no
// error and only the comparison with the announced length reveals the loss. What did arrive must
// stay in memory, in the file or with the handler.
TEST(HttpReplyLimits, BodyShortOfItsLengthKeepsWhatArrivedAndFails)
{
    const std::string part(5000, 'p');
    for (const auto &[name, sink] : Sinks) {
        SCOPED_TRACE(name);
        ScriptedPeer peer(
            ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + part}));
        TNMHTTP http(nullptr);
        BodySink body(http, sink);
        bool succeeded = false;
        http.OnSuccess = [&](CmdType) { succeeded = true; };
        EXPECT_EQ(errorOf<EIncompleteBody>([&] { http.Get(base(peer) + "/"); }),
                  "Connection closed after 5000 of 100000 announced body bytes");
        EXPECT_EQ(body.kept(), part);
        EXPECT_FALSE(succeeded);
        EXPECT_FALSE(http.Connected);
    }
}

// A short body is a failure of its own only where the reply would count as
// a success; an error reply or a redirect goes on as it would whole, and a
// connection that breaks after the last announced byte leaves a whole reply.
TEST(HttpReplyLimits, ShortOrResetBodiesOfEachKindOfReply)
{
    struct Case {
        PeerScript script;
        std::string error; // EIncompleteBody's message, or empty
        // Compared as a whole, so the order of the events counts: a 401 reports the failure before
        // it asks for authentication.
        std::vector<std::string> events;
        std::string body;
    };
    // The reply for a second connection. Only the redirect row gets that far; its body is then
    // "ok", with nothing left of the redirect's own "abc".
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Announces 10 body bytes and sends 3, after which the script ends. The extra text goes in
    // among the header lines, so it must be empty or end in CRLF.
    const auto shortReply = [](const std::string &status, const std::string &extra) {
        return PeerScript{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 " + status + "\r\n" + extra +
                                                                  "Content-Length: 10\r\n\r\nabc")};
    };
    const std::vector<Case> cases = {
        {shortReply("200 OK", ""), "Connection closed after 3 of 10 announced body bytes", {}, "abc"},
        {shortReply("404 Not Found", ""), "", {"failure"}, "abc"},
        {shortReply("401 Unauthorized", ""), "", {"failure", "authentication"}, "abc"},
        {shortReply("302 Found", "Location: /next\r\n"), "", {"redirect", "success"}, "ok"},
        {{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc"),
          PeerStep::pause(200), PeerStep::reset()},
         "",
         {"success"},
         "abc"},
    };
    for (const auto &c : cases) {
        // Takes the second step's data as the trace, so each row's script has to have its send at
        // index 1.
        SCOPED_TRACE(c.script[1].data);
        std::vector<PeerScript> scripts = {c.script};
        scripts.push_back({PeerStep::readRequest(), PeerStep::send(ok)});
        ScriptedPeer peer(scripts);
        TNMHTTP http(nullptr);
        std::vector<std::string> events;
        http.OnSuccess = [&](CmdType) { events.push_back("success"); };
        http.OnFailure = [&](CmdType) { events.push_back("failure"); };
        http.OnRedirect = [&](bool &) { events.push_back("redirect"); };
        http.OnAuthenticationNeeded = [&](TObject *) { events.push_back("authentication"); };
        // Rows with an empty error expect the request to return normally, although most of them
        // have a short body.
        EXPECT_EQ(errorOf<EIncompleteBody>([&] { http.Get(base(peer) + "/"); }), c.error);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(http.Body, c.body);
    }
}

TEST(HttpReplyLimits, AnAnnouncedLengthIsNotTakenOnTrust)
{
    // Two gigabytes announced, ten bytes sent: the body keeps the ten bytes
    // and memory follows what arrived, not what was announced.
    ScriptedPeer peer(
        ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\n0123456789"}));
    TNMHTTP http(nullptr);
    EXPECT_THROW(http.Get(base(peer) + "/"), EIncompleteBody);
    EXPECT_EQ(http.Body, "0123456789");
    // The bound is 67,108,864 bytes: room for a generous buffer, but far below the two billion
    // announced.
    EXPECT_LE(http.Body.capacity(), size_t{64} << 20);
}

// A reply to HEAD and a 204 have no body by the rules of HTTP, so their 500 announced bytes are
// not missing. The last row is the opposite: its length does count, and 5 bytes do not meet it.
TEST(HttpReplyLimits, RepliesWithoutBodyMayAnnounceALength)
{
    struct Case {
        std::string reply;
        std::function<void(TNMHTTP &, const std::string &)> request;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n",
         [](TNMHTTP &h, const std::string &url) { h.Head(url); }},
        {"HTTP/1.0 204 No Content\r\nContent-Length: 500\r\n\r\n",
         [](TNMHTTP &h, const std::string &url) { h.Get(url); }},
        // A length beyond the 32-bit field is still a length to check.
        {"HTTP/1.0 200 OK\r\nContent-Length: 3221225472\r\n\r\nshort", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply}));
        TNMHTTP http(nullptr);
        // An empty function marks the row that must fail; the others must pass without an
        // exception.
        if (c.request) {
            EXPECT_NO_THROW(c.request(http, base(peer) + "/"));
        } else {
            EXPECT_THROW(http.Get(base(peer) + "/"), EIncompleteBody);
            // 3221225472 is above 2147483647, the largest signed 32-bit value, so the field stays
            // 0. The incomplete body is still noticed, so the check cannot rest on this field.
            EXPECT_EQ(http.ContentLength, 0);
            EXPECT_EQ(http.Body, "short");
        }
    }
}

} // namespace
