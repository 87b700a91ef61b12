// SPDX-License-Identifier: Apache-2.0
// The component's extensions that the front ends switch on: extra header
// lines, a body handed over as it arrives, the count of redirects, the
// credentials that stay with their origin, a proxy chosen for each pass, any
// method word.
#include "http/NMHttp.h"
#include "support/HttpReplies.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

// Drives the HTTP client against scripted servers on the loopback address, which play prepared
// replies and record what they receive. Each test sets the client's public fields and callbacks
// first, makes a request, and then checks the recorded bytes, the callbacks' notes and the state
// left in the client. Where requests are compared, the test waits for the peer to finish before
// reading them. Several tests reuse one client to show what carries over to the next request and
// what starts afresh.
TEST(HttpExtraHeaders, FollowTheComposedLines)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
    TNMHTTP http(nullptr);
    http.EncodePostData = false;
    http.ExtraHeaders = {"Accept-Encoding: identity", "X-Empty:"};
    http.Post(base(peer) + "/form", "a=1");
    http.ExtraHeaders.clear();
    http.Get(base(peer) + "/plain");
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.received(0), "POST /form HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
                                "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
                                "Content-type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: 3\r\n"
                                "Accept-Encoding: identity\r\nX-Empty:\r\n\r\na=1");
    EXPECT_EQ(peer.received(1).find("Accept-Encoding"), std::string::npos);
}

// A body of a few blocks, every byte value in it.
std::string binaryBody(size_t size)
{
    std::string body(size, '\0');
    // Adding i / 7 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
    // 36. A block of a power-of-two size that is lost, doubled or swapped therefore shows up in
    // the comparison.
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>(i * 131 + i / 7);
    return body;
}

TEST(HttpBodyData, BodyIsHandedOverAndKeptNowhere)
{
    const std::string body = binaryBody(700000);
    for (const bool fileMode : {false, true}) {
        SCOPED_TRACE(fileMode ? "file mode" : "memory mode");
        ScriptedPeer peer(ScriptedPeer::httpReplies(
            {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}));
        TempDir dir;
        TNMHTTP http(nullptr);
        http.InputFileMode = fileMode;
        // In file mode Body names the target file; in memory mode it starts with old text, to show
        // that this is cleared even though the new body goes elsewhere.
        http.Body = fileMode ? dir.path("body.bin") : "left from before";
        std::string streamed;
        size_t calls = 0;
        http.OnBodyData = [&](const char *data, size_t n) {
            streamed.append(data, n);
            ++calls;
            return true;
        };
        bool succeeded = false;
        http.OnSuccess = [&](CmdType) { succeeded = true; };
        http.Get(base(peer) + "/");
        EXPECT_TRUE(succeeded);
        EXPECT_FALSE(http.BodyStopped);
        EXPECT_EQ(streamed, body);
        // More than one call shows that the body was passed on in pieces, not collected first.
        EXPECT_GT(calls, 1u);
        if (fileMode) {
            EXPECT_EQ(http.Body, dir.path("body.bin"));
            // The path stays in Body, but no file may be left there.
            EXPECT_FALSE(std::filesystem::exists(dir.path("body.bin")));
        } else {
            EXPECT_EQ(http.Body, "");
            // An unchanged capacity shows that Body was not grown to hold the 700000 bytes and
            // then emptied.
            EXPECT_EQ(http.Body.capacity(), std::string("left from before").capacity());
        }
    }
}

TEST(HttpBodyData, FalseStopsTheReadAsASuccess)
{
    // The server would keep the connection for a minute: only the stop ends the read.
    ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\n\r\nfirst block"),
                        PeerStep::hold(60000)}});
    TNMHTTP http(nullptr);
    std::string streamed;
    // The receiver takes the block and then refuses more, so the bytes of the refused call still
    // count as delivered.
    http.OnBodyData = [&](const char *data, size_t n) {
        streamed.append(data, n);
        return false;
    };
    std::vector<std::string> events;
    // The flag is read inside the handler because it must already be set when OnSuccess runs; that
    // is how a handler tells a stopped body from a complete one.
    http.OnSuccess = [&](CmdType) { events.push_back(http.BodyStopped ? "success, stopped" : "success"); };
    http.Get(base(peer) + "/");
    EXPECT_EQ(events, std::vector<std::string>{"success, stopped"});
    EXPECT_TRUE(http.BodyStopped);
    EXPECT_EQ(streamed, "first block");
    // The reply has no Content-Length, so only the server's close would mark its end. After a stop
    // the rest is unread, and the connection is not kept.
    EXPECT_FALSE(http.Connected);

    // The next transaction starts unstopped.
    ScriptedPeer next(ScriptedPeer::httpReplies({Ok}));
    http.OnBodyData = [](const char *, size_t) { return true; };
    http.Get(base(next) + "/");
    EXPECT_FALSE(http.BodyStopped);
}

TEST(HttpRedirects, CountsThePassesAfterTheFirst)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n",
                                                 "HTTP/1.0 301 Moved\r\nLocation: /c\r\n\r\n", Ok, Ok}));
    TNMHTTP http(nullptr);
    http.Get(base(peer) + "/a");
    // The requests for /a, /b and /c make three passes, hence two redirects, and RequestURL is
    // left at the last target.
    EXPECT_EQ(http.Redirects, 2);
    EXPECT_EQ(http.RequestURL, "/c");
    http.Get(base(peer) + "/d");
    // The count belongs to one call: the same client starts again from 0 for /d.
    EXPECT_EQ(http.Redirects, 0);
}

// MethodWord heads every pass, the redirected one too, while the kind decides
// the body; a word that is no token is refused before anything is sent.
TEST(HttpMethodWord, HeadsEveryPassAndOnlyAsAToken)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 303 See\r\nLocation: /b\r\n\r\n", Ok}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.EncodePostData = false;
    http.MethodWord = "MOOO";
    http.Post(base(peer) + "/a", "x=1");
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_TRUE(peer.received(0).starts_with("MOOO /a HTTP/1.0\r\n")) << peer.received(0);
    EXPECT_TRUE(peer.received(0).ends_with("\r\n\r\nx=1")) << peer.received(0);
    EXPECT_TRUE(peer.received(1).starts_with("MOOO /b HTTP/1.0\r\n")) << peer.received(1);
    EXPECT_TRUE(peer.received(1).ends_with("\r\n\r\n")) << peer.received(1);

    ScriptedPeer idle(ScriptedPeer::httpReplies({Ok}));
    for (const char *word : {"GET / HTTP/1.0\r\nX-Evil: 1\r\n", "MO OO", "M\x80"}) {
        http.MethodWord = word;
        EXPECT_THROW(http.Get(base(idle) + "/"), Exception) << word;
    }
    EXPECT_TRUE(idle.noConnectionWithin(300));
}

// What the caller gave as credentials stays with the scheme, host and port it
// asked for, unless LocationTrusted; other extra lines go on, and a line meant
// for a proxy never reaches a server.
TEST(HttpCredentials, StayWithTheirOriginUnlessTrusted)
{
    // The first two lines are composed from the HeaderInfo fields, the last two come from
    // ExtraHeaders. The lower-case name checks that extra lines are recognised as credentials
    // whatever their case.
    const std::vector<std::string> credentials = {"Authorization: Basic dXNlcjpwdw==", "Cookie: mine=1",
                                                  "Cookie: extra=2", "authorization: Bearer t"};
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "not trusted");
        ScriptedPeer other(ScriptedPeer::httpReplies({Ok}));
        ScriptedPeer origin(
            ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: /same\r\n\r\n",
                                       "HTTP/1.0 302 Found\r\nLocation: " + base(other) + "/x\r\n\r\n"}));
        TNMHTTP http(nullptr);
        http.ModernRules = true;
        http.LocationTrusted = trusted;
        http.HeaderInfo()->UserId = "user";
        http.HeaderInfo()->Password = "pw";
        http.HeaderInfo()->Cookie = "mine=1";
        http.ExtraHeaders = {"Cookie: extra=2", "X-Token: 7",
                             "Proxy-Authorization: Basic eA==", "authorization: Bearer t"};
        http.Get(base(origin) + "/");
        ASSERT_TRUE(origin.waitFinished(2));
        ASSERT_TRUE(other.waitFinished(1));
        // The redirect to /same stays on the origin and keeps the credentials in both rounds; only
        // the third request depends on LocationTrusted.
        const std::vector<std::pair<std::string, bool>> requests = {
            {origin.received(0), true}, {origin.received(1), true}, {other.received(0), trusted}};
        for (const auto &[request, carries] : requests) {
            // The line ends on both sides make this match whole header lines, not part of a longer
            // one.
            for (const std::string &line : credentials)
                EXPECT_EQ(request.find("\r\n" + line + "\r\n") != std::string::npos, carries)
                    << line << request;
            EXPECT_NE(request.find("\r\nX-Token: 7\r\n"), std::string::npos);
            // No proxy is in use here, so this line is dropped for every request, trusted or not.
            EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos);
        }
    }
}

// The proxy is chosen for each pass: a redirect may lead to a host that is
// reached directly. The proxy's credentials go to the proxy alone.
TEST(HttpProxy, ChosenAgainForEachPass)
{
    // The origin comes before the proxy because the proxy's redirect contains its address.
    ScriptedPeer origin(ScriptedPeer::httpReplies({Ok}));
    ScriptedPeer proxy(
        ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: " + base(origin) + "/direct\r\n\r\n"}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    std::vector<std::string> asked;
    http.OnChooseProxy = [&](const std::string &scheme, const std::string &host, int32_t port) {
        asked.push_back(scheme + " " + host + " " + std::to_string(port));
        // A default TProxyChoice means a direct connection. Names under .invalid never resolve, so
        // the first pass can only succeed if the host name is left to the proxy.
        return host == "far.invalid" ? TProxyChoice{"127.0.0.1", proxy.port(), "user", "pw"} : TProxyChoice{};
    };
    http.Get("http://far.invalid/a");
    EXPECT_EQ(http.Body, "ok");
    // One question per pass, with the default port 80 filled in for the address that names none.
    EXPECT_EQ(asked, (std::vector<std::string>{"http far.invalid 80",
                                               "http 127.0.0.1 " + std::to_string(origin.port())}));
    ASSERT_TRUE(proxy.waitFinished(1));
    ASSERT_TRUE(origin.waitFinished(1));
    // A proxy gets the full address on the request line, while the origin below gets only the
    // path.
    EXPECT_TRUE(
        proxy.received(0).starts_with("GET http://far.invalid/a HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
                                      "Host: far.invalid\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n"))
        << proxy.received(0);
    EXPECT_TRUE(origin.received(0).starts_with("GET /direct HTTP/1.0\r\n")) << origin.received(0);
    EXPECT_EQ(origin.received(0).find("Proxy-"), std::string::npos);
    // The choice made for a pass is not stored in the client's own Proxy setting.
    EXPECT_TRUE(http.Proxy.empty());
}

} // namespace

// KeepConnection: a component's requests to one place share its connection,
// which another component can take over; what the reply leaves in doubt
// (bytes after a chunked body's end, a Content-Length past its body)
// closes it. Off, each request connects, as HTTP/1.0 always did.
TEST(HttpKeptConnection, SharedTakenOverAndClosedWhenInDoubt)
{
    const std::string r1 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nr1";
    const std::string r2 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nr2";
    const auto both = [](const std::string &a, const std::string &b) {
        return PeerScript{PeerStep::readRequest(), PeerStep::send(a), PeerStep::readRequest(),
                          PeerStep::send(b)};
    };
    struct Case {
        const char *what;
        bool keep;
        bool handOver;
        std::string first;
        size_t connections;
    };
    const std::vector<Case> cases = {
        {"kept", true, false, r1, 1},
        {"handed to another component", true, true, r1, 1},
        {"switch off", false, false, r1, 2},
        {"bytes after the chunked body", true, false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nr1\r\n0\r\n\r\nXX", 2},
        {"bytes after the length", true, false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nr1XX", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer({both(c.first, r2), both(r2, r2)});
        TNMHTTP first(nullptr);
        TNMHTTP second(nullptr);
        for (TNMHTTP *http : {&first, &second}) {
            http->ModernRules = true;
            http->Http11 = true;
            http->KeepConnection = c.keep;
        }
        first.Get(base(peer) + "/a");
        EXPECT_EQ(first.Body, "r1");
        EXPECT_EQ(first.ConnectionKept(), c.connections == 1);
        TNMHTTP &next = c.handOver ? second : first;
        if (c.handOver) {
            second.TakeKeptConnection(first);
            EXPECT_FALSE(first.ConnectionKept());
        }
        next.Get(base(peer) + "/b");
        EXPECT_EQ(next.Body, "r2");
        EXPECT_EQ(next.ConnectionReused, c.connections == 1);
        EXPECT_EQ(peer.accepted(), c.connections);
        EXPECT_TRUE(peer.received(0).starts_with("GET /a HTTP/1.1\r\n")) << peer.received(0);
    }
}

// With Http11 the header's lines are taken a block at a time: however the
// header arrives, in pieces, with bare LFs or after an interim reply, it
// ends at its blank line and the body, lines of its own, keeps every byte.
TEST(HttpKeptConnection, HeaderInPiecesLeavesTheBodyWhole)
{
    const std::vector<std::vector<std::string>> pieces = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", "\r\nb\nd\n"},
        {"HTTP/1.1 200 OK\r\n", "Content-Length: 4\r\n\r\nb\nd\n"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r", "\nb\nd\n"},
        {"HTTP/1.1 200 OK\nContent-Length: 4\n\nb\nd\n"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nb\nd\n"},
    };
    for (const auto &parts : pieces) {
        std::string whole;
        PeerScript script = {PeerStep::readRequest()};
        for (const std::string &part : parts) {
            script.push_back(PeerStep::send(part));
            script.push_back(PeerStep::pause(50));
            whole += part;
        }
        SCOPED_TRACE(whole);
        ScriptedPeer peer({script});
        TNMHTTP http(nullptr);
        http.ModernRules = true;
        http.Http11 = true;
        http.Get(base(peer) + "/");
        EXPECT_EQ(http.Body, "b\nd\n");
        EXPECT_EQ(http.Header, whole.substr(0, whole.size() - 4));
    }
}
