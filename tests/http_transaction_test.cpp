// SPDX-License-Identifier: Apache-2.0
// The reply side and the transaction loop of the HTTP client: reading the
// status line and header, the body until close, the events, redirects,
// cookies, credentials, the bound on passes and the refusal of a nested call.
#include "http/NMHttp.h"
#include "support/HttpReplies.h"
#include "support/LoopbackPort.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace
{

// Gives the text up to the first CRLF, so "GET /new HTTP/1.0\r\nHost: ..." yields "GET /new
// HTTP/1.0". Without a CRLF, find returns npos and substr hands back the whole text.
std::string firstLine(const std::string &request)
{
    return request.substr(0, request.find("\r\n"));
}

// Both line ends are part of the search, so a line must match from start to end: "Cookie: id=7" is
// not found in a request that sends "Cookie: id=7; path=/". The request line has no CRLF before it
// and cannot be found this way; firstLine is there for that.
bool hasLine(const std::string &request, const std::string &line)
{
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Records the events of a component in the order they come.
struct EventLog {
    // The handlers hold pointers to this log and to the component, so the log must stay alive and
    // in place while requests run. Constructing it replaces handlers set earlier; a test that
    // wants its own handler sets it afterwards.
    explicit EventLog(TNMHTTP &http)
    {
        // The command goes into the text as its number. The tests below rely on 0 for Get, 2 for
        // Head, 3 for Post and 11 for Trace.
        http.OnSuccess = [this](CmdType cmd) { events.push_back("success " + std::to_string(cmd)); };
        http.OnFailure = [this](CmdType cmd) { events.push_back("failure " + std::to_string(cmd)); };
        // The flag is left untouched, which lets the component go on with the redirect.
        http.OnRedirect = [this](bool &) { events.push_back("redirect"); };
        // A wrong sender or a connection still open changes the recorded text, so an expectation
        // of plain "authentication" checks both at once.
        http.OnAuthenticationNeeded = [this, &http](TObject *sender) {
            events.push_back(std::string("authentication") + (sender == &http ? "" : " from elsewhere") +
                             (http.Connected ? " while connected" : ""));
        };
    }
    std::vector<std::string> events;
};

// Thrown from OnAboutToSend to stop a transaction before it connects again.
struct StopBeforeConnecting {
};

// ---------------------------------------------------------------- reply header and body

struct ReplyCase {
    std::string reply;
    // 0 is expected both for a code that is not a number and for a reply without a status line.
    int16_t number;
    // 0 is expected when no Content-Length line is recognised.
    int32_t contentLength;
    std::string location;
    std::string cookie;
    // Expected with the blank line that ends it and with each line end as the server sent it, CRLF
    // or bare LF.
    std::string header;
    std::string body;
};

// Each case gets its own server and component, so no value left from an earlier reply can make a
// later case pass.
TEST(HttpReply, HeaderValuesAndBody)
{
    // A repeated Set-Cookie replaces the one before it: "a=1" followed by "b=2; path=/" leaves the
    // second. The case with a nul byte needs the s suffix on its literals, since a plain literal
    // converted to std::string would stop at the nul and the test would no longer cover what
    // follows it.
    const std::vector<ReplyCase> cases = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, 5, "", "",
         "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
        {"HTTP/1.1 404 Not Found\r\n\r\n", 404, 0, "", "", "HTTP/1.1 404 Not Found\r\n\r\n", ""},
        {"HTTP/1.0 abc def\r\n\r\nx", 0, 0, "", "", "HTTP/1.0 abc def\r\n\r\n", "x"},
        // No reason text: the code still counts, so a failure is not taken for success.
        {"HTTP/1.0 404\r\n\r\n", 404, 0, "", "", "HTTP/1.0 404\r\n\r\n", ""},
        {"HTTP/1.0 200 OK\r\ncontent-length:   42\r\n\r\n" + std::string(42, 'b'), 200, 42, "", "",
         "HTTP/1.0 200 OK\r\ncontent-length:   42\r\n\r\n", std::string(42, 'b')},
        // No blank after the colon: not recognised.
        {"HTTP/1.0 200 OK\r\nContent-Length:42\r\n\r\n", 200, 0, "", "",
         "HTTP/1.0 200 OK\r\nContent-Length:42\r\n\r\n", ""},
        // The length announced does not end the read: the server's close does.
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n0123456789", 200, 3, "", "",
         "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", "0123456789"},
        {"HTTP/1.0 200 OK\r\nLOCATION: http://192.0.2.7/b.html\r\nSet-Cookie: a=1\r\nset-cookie: b=2; "
         "path=/\r\n\r\n",
         200, 0, "http://192.0.2.7/b.html", "b=2; path=/",
         "HTTP/1.0 200 OK\r\nLOCATION: http://192.0.2.7/b.html\r\nSet-Cookie: a=1\r\nset-cookie: b=2; "
         "path=/\r\n\r\n",
         ""},
        // Fixed columns: a second blank belongs to the value.
        {"HTTP/1.0 200 OK\r\nSet-Cookie:  c=3\r\n\r\n", 200, 0, "", " c=3",
         "HTTP/1.0 200 OK\r\nSet-Cookie:  c=3\r\n\r\n", ""},
        // A bare CR ends a value as the line end does; the header keeps the line as it came.
        {"HTTP/1.0 200 OK\r\nLocation: /a\rX-A: 1\r\nSet-Cookie: id=7\rX-B: 2\n\r\n", 200, 0, "/a", "id=7",
         "HTTP/1.0 200 OK\r\nLocation: /a\rX-A: 1\r\nSet-Cookie: id=7\rX-B: 2\n\r\n", ""},
        {"HTTP/1.0 200 OK\nX-Plain: lf\n\nbody\0with nul"s, 200, 0, "", "",
         "HTTP/1.0 200 OK\nX-Plain: lf\n\n", "body\0with nul"s},
        // A page without a status line: its first line stands in for one.
        {"<html>\r\n<p>x</p>\r\n\r\nrest", 0, 0, "", "", "<html>\r\n<p>x</p>\r\n\r\n", "rest"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply}));
        TNMHTTP http(nullptr);
        http.Get(base(peer) + "/");
        EXPECT_EQ(http.ReplyNumber, c.number);
        EXPECT_EQ(http.ContentLength, c.contentLength);
        EXPECT_EQ(http.RedirectLocation, c.location);
        EXPECT_EQ(http.ReceivedCookie, c.cookie);
        EXPECT_EQ(http.Header, c.header);
        EXPECT_EQ(http.Body, c.body);
    }
}

// Overlong values are shortened without an error: of 400 characters, 256 stay. The Set-Cookie line
// behind the long Location must still be recognised, so the part cut off may not be mistaken for a
// line of its own.
TEST(HttpReply, LongValuesAreCutAt256)
{
    const std::string longValue(400, 'v');
    ScriptedPeer peer(ScriptedPeer::httpReplies(
        {"HTTP/1.0 200 OK\r\nLocation: " + longValue + "\r\nSet-Cookie: " + longValue + "\r\n\r\n"}));
    TNMHTTP http(nullptr);
    http.Get(base(peer) + "/");
    EXPECT_EQ(http.RedirectLocation, longValue.substr(0, 256));
    EXPECT_EQ(http.ReceivedCookie, longValue.substr(0, 256));
}

// An empty reply ends in OnSuccess, so a caller who needs to tell it from a real page has to look
// at ReplyNumber or Header. The 0 in "success 0" is the command number of Get, not the reply
// number.
TEST(HttpReply, ServerThatSendsNothingCountsAsSuccess)
{
    ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::close()}});
    TNMHTTP http(nullptr);
    EventLog log(http);
    http.Get(base(peer) + "/");
    EXPECT_EQ(http.ReplyNumber, 0);
    EXPECT_EQ(http.Header, "");
    EXPECT_EQ(http.Body, "");
    EXPECT_EQ(log.events, std::vector<std::string>{"success 0"});
}

TEST(HttpReply, CloseInsideTheHeaderKeepsTheCompleteLines)
{
    // "X-B: 2" has no line end when the connection closes. It is expected in neither Header nor
    // Body, while the two complete lines before it are kept.
    ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\nX-A: 1\r\nX-B: 2"),
                        PeerStep::close()}});
    TNMHTTP http(nullptr);
    http.Get(base(peer) + "/");
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.Header, "HTTP/1.0 200 OK\r\nX-A: 1\r\n");
    EXPECT_EQ(http.Body, "");
}

TEST(HttpReply, FileModesWriteHeaderAndBodyByteForByte)
{
    TempDir dir;
    std::string body(300000, '\0');
    // Because 31 is odd, i * 31 runs through all 256 byte values before it repeats. The body
    // therefore holds nul, CR and LF bytes, which a text-mode write or a string function that
    // stops at nul would damage.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31);
    // The bare LF between CRLF lines would show up any rewriting of line ends on the way to the
    // file.
    const std::string header = "HTTP/1.0 200 OK\r\nX-Mixed: lf\n\r\n";
    ScriptedPeer peer(ScriptedPeer::httpReplies({header + body}));
    TNMHTTP http(nullptr);
    // With the file modes on, Header and Body carry file names into the request instead of
    // receiving the text. They must still hold those names afterwards, which is checked before the
    // files are read.
    http.OutputFileMode = true;
    http.InputFileMode = true;
    http.Header = dir.path("head.txt");
    http.Body = dir.path("body.bin");
    http.Get(base(peer) + "/");
    EXPECT_EQ(http.Header, dir.path("head.txt"));
    EXPECT_EQ(http.Body, dir.path("body.bin"));
    EXPECT_EQ(readFile(dir.path("head.txt")), header);
    EXPECT_EQ(readFile(dir.path("body.bin")), body);
}

TEST(HttpReply, HeaderFileThatCannotBeMadeEndsTheRequest)
{
    TempDir dir;
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    EventLog log(http);
    // OutputFileMode alone is enough for Header to be taken as a file name here; InputFileMode is
    // left as it is.
    http.OutputFileMode = true;
    http.Header = dir.path("no/such/folder/head.txt");
    // The failure leaves Get as an exception, with the connection closed and no event raised. A
    // caller who watches nothing but OnSuccess and OnFailure would not hear of it.
    EXPECT_THROW(http.Get(base(peer) + "/"), EFCreateError);
    EXPECT_FALSE(http.Connected);
    EXPECT_TRUE(log.events.empty());
}

// ---------------------------------------------------------------- events

TEST(HttpEvents, SuccessComesWithTheFinalReplyThenTheReport)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\n\r\nbody"}));
    TNMHTTP http(nullptr);
    std::vector<std::string> seen;
    // At this level the completion report arrives but "Connecting" does not, as the exact
    // comparison at the end shows. The test of the step order raises the level to 8 to see the
    // connection reports too.
    http.ReportLevel = 2;
    http.OnStatus = [&](TComponent *, const std::string &status) { seen.push_back(status); };
    // Reading Header and Body inside the handler proves that both are complete by the time
    // OnSuccess runs, not just when Trace returns.
    http.OnSuccess = [&](CmdType cmd) {
        seen.push_back("success " + std::to_string(cmd) + " " + http.Header + http.Body);
    };
    http.Trace(base(peer) + "/", "");
    EXPECT_EQ(seen,
              (std::vector<std::string>{"success 11 HTTP/1.0 200 OK\r\n\r\nbody", "Transaction Completed"}));
}

TEST(HttpEvents, StepsComeInTheirOrder)
{
    // "Connecting" and "Disconnecting" are the reports of the loop's own
    // Connect and Disconnect calls. (The peer's close may shut the socket
    // earlier, during the body read; that path makes neither report.)
    struct Case {
        std::vector<std::string> replies;
        std::vector<std::string> steps;
    };
    // A reply that leads to another pass raises neither success nor failure and brings no
    // completion report; 299 does not even raise the redirect event. A failure goes without the
    // completion report as well, and authentication follows once the connection is down.
    const std::vector<Case> cases = {
        {{"HTTP/1.0 200 OK\r\n\r\n"},
         {"about to send", "Connecting", "success", "Transaction Completed", "Disconnecting"}},
        {{"HTTP/1.0 404 Not Found\r\n\r\n"}, {"about to send", "Connecting", "failure", "Disconnecting"}},
        {{"HTTP/1.0 401 Unauthorized\r\n\r\n"},
         {"about to send", "Connecting", "failure", "Disconnecting", "authentication"}},
        // The cookie is taken over before the handler sees the redirect.
        {{"HTTP/1.0 302 Found\r\nSet-Cookie: id=7\r\nLocation: /b\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
         {"about to send", "Connecting", "Disconnecting", "redirect id=7", "about to send", "Connecting",
          "success", "Transaction Completed", "Disconnecting"}},
        {{"HTTP/1.0 299 Odd\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
         {"about to send", "Connecting", "Disconnecting", "about to send", "Connecting", "success",
          "Transaction Completed", "Disconnecting"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.replies.front());
        ScriptedPeer peer(ScriptedPeer::httpReplies(c.replies));
        TNMHTTP http(nullptr);
        std::vector<std::string> seen;
        http.ReportLevel = 8;
        // Other status texts are dropped, so the expected lists hold just the three reports whose
        // place in the loop matters.
        http.OnStatus = [&](TComponent *, const std::string &status) {
            if (status == "Connecting" || status == "Disconnecting" || status == "Transaction Completed")
                seen.push_back(status);
        };
        // Composed, and not yet connected.
        http.OnAboutToSend = [&](TObject *) {
            // "too late" stands in no expected list, so an event raised before the request lines
            // exist, or after connecting, fails the comparison.
            seen.push_back(http.RequestLines->Count() > 0 && !http.Connected ? "about to send" : "too late");
        };
        http.OnSuccess = [&](CmdType) { seen.push_back("success"); };
        http.OnFailure = [&](CmdType) { seen.push_back("failure"); };
        // The cookie is read from HeaderInfo, which feeds the next request, and not from
        // ReceivedCookie, which merely mirrors the reply. Seeing "id=7" here means the takeover
        // has already happened.
        http.OnRedirect = [&](bool &) { seen.push_back("redirect " + http.HeaderInfo()->Cookie); };
        http.OnAuthenticationNeeded = [&](TObject *) { seen.push_back("authentication"); };
        http.Get(base(peer) + "/");
        EXPECT_EQ(seen, c.steps);
    }
}

TEST(HttpEvents, FailureAndAuthentication)
{
    ScriptedPeer peer(
        ScriptedPeer::httpReplies({"HTTP/1.0 404 Not Found\r\n\r\ngone",
                                   "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n"}));
    TNMHTTP http(nullptr);
    EventLog log(http);
    http.Get(base(peer) + "/missing");
    EXPECT_EQ(log.events, std::vector<std::string>{"failure 0"});
    // The body of a failed reply is kept, so the caller can show the server's error page.
    EXPECT_EQ(http.Body, "gone");
    log.events.clear();
    http.Head(base(peer) + "/private");
    EXPECT_EQ(log.events, (std::vector<std::string>{"failure 2", "authentication"}));
    EXPECT_EQ(http.Header, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n");
    // The request is not repeated by itself.
    EXPECT_TRUE(peer.waitFinished(2));
    // An automatic retry after the 401 would appear as a third connection.
    EXPECT_EQ(peer.accepted(), 2u);
}

TEST(HttpEvents, RefusedConnectionRaisesAndClosesWithoutEvents)
{
    const uint16_t port = unusedLoopbackPort();
    TNMHTTP http(nullptr);
    EventLog log(http);
    // With nothing listening on the port, the error comes out of Get as an exception; OnFailure is
    // for replies that report a failure.
    EXPECT_THROW(http.Get("http://127.0.0.1:" + std::to_string(port) + "/"), ESockError);
    EXPECT_TRUE(log.events.empty());
    EXPECT_FALSE(http.Connected);
}

TEST(HttpEvents, TimeLimitWhileAProxyKeepsTheConnection)
{
    // A proxy asked for Keep-Alive may never close: the time limit ends the read.
    ScriptedPeer proxy(
        {{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\n\r\npartial"), PeerStep::hold(2000)}});
    TNMHTTP http(nullptr);
    EventLog log(http);
    // The request goes to the proxy's address, so origin.test does not have to resolve for the
    // test to work.
    http.Proxy = "127.0.0.1";
    http.ProxyPort = proxy.port();
    // The limit has to run out before the peer lets go. If the peer closed first, the close would
    // count as the normal end of the body and Get would return without an error.
    http.TimeOut = 200;
    EXPECT_EQ(errorOf<EAbortError>([&] { http.Get("http://origin.test/"); }), "Socket capture aborted");
    EXPECT_FALSE(http.Connected);
    EXPECT_TRUE(log.events.empty());
}

TEST(HttpEvents, AbortFromAHandlerEndsTheCapture)
{
    ScriptedPeer peer(
        {{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 200 OK\r\n\r\nfirst"), PeerStep::hold(2000)}});
    TNMHTTP http(nullptr);
    // Abort is called while Get is still reading further down the stack. Get must then end with
    // EAbortError, and the bytes that had already come stay in Body.
    http.OnPacketRecvd = [&](TObject *) { http.Abort(); };
    EXPECT_THROW(http.Get(base(peer) + "/"), EAbortError);
    EXPECT_EQ(http.Body, "first");
    EXPECT_FALSE(http.Connected);
}

// ---------------------------------------------------------------- redirects

TEST(HttpRedirect, FollowsAnAbsoluteLocation)
{
    // The target is created before the first server because its port goes into the Location that
    // the first one sends.
    ScriptedPeer target(ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\n\r\nnew page"}));
    ScriptedPeer first(
        ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: " + base(target) + "/new\r\n\r\nmoved"}));
    TNMHTTP http(nullptr);
    EventLog log(http);
    http.Get(base(first) + "/old");
    ASSERT_TRUE(target.waitFinished(1));
    EXPECT_EQ(firstLine(target.received(0)), "GET /new HTTP/1.0");
    EXPECT_EQ(log.events, (std::vector<std::string>{"redirect", "success 0"}));
    // The body "moved" of the 302 must be gone: Body and Header describe the final reply alone,
    // not a sum of all passes.
    EXPECT_EQ(http.Body, "new page");
    EXPECT_EQ(http.Header, "HTTP/1.0 200 OK\r\n\r\n");
    // RequestURL names the address the redirect led to, so a caller who needs the one originally
    // asked for has to keep it.
    EXPECT_EQ(http.RequestURL, base(target) + "/new");
}

TEST(HttpRedirect, PathFromTheRootStaysOnHostAndPort)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 301 Moved\r\nLocation: /b\r\n\r\n", Ok}));
    TNMHTTP http(nullptr);
    http.Get(base(peer) + "/a");
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(firstLine(peer.received(1)), "GET /b HTTP/1.0");
    EXPECT_TRUE(hasLine(peer.received(1), "Host: 127.0.0.1"));
}

struct NextPassCase {
    std::string location; // the whole Location line, or empty for none
    std::string url;
    std::string host;
    // -1 stands for the port of the test's own server, which is not known until it runs.
    int32_t port;
    std::string path;
};

TEST(HttpRedirect, LocationsCompleteTheNextAddress)
{
    // A name without a slash is put under the current host and falls back to port 80, and a
    // missing Location gives the host's root. In "dir/p.html" the part before the slash is taken
    // as a host, so a relative path with a folder does not stay on the server.
    const std::vector<NextPassCase> cases = {
        {"Location: new.html\r\n", "http://127.0.0.1/new.html", "127.0.0.1", 80, "/new.html"},
        {"", "http://127.0.0.1/", "127.0.0.1", 80, "/"},
        // No ":" in it, so the port of the pass before stays (-1 here).
        {"Location: dir/p.html\r\n", "dir/p.html", "dir", -1, "/p.html"},
        {"Location: http://other.test:8080/x\r\n", "http://other.test:8080/x", "other.test", 8080, "/x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 301 Moved\r\n" + c.location + "\r\n"}));
        TNMHTTP http(nullptr);
        int passes = 0;
        http.OnAboutToSend = [&](TObject *) {
            // The first pass must go through to fetch the redirect. The second is stopped once its
            // address is worked out, as it would otherwise try to reach port 80 or a foreign host.
            if (++passes == 2)
                throw StopBeforeConnecting{};
        };
        EXPECT_THROW(http.Get(base(peer) + "/a"), StopBeforeConnecting);
        EXPECT_EQ(http.RequestURL, c.url);
        EXPECT_EQ(http.Host, c.host);
        EXPECT_EQ(http.Port, c.port == -1 ? peer.port() : c.port);
        EXPECT_EQ(http.RequestPath, c.path);
    }
}

TEST(HttpRedirect, BareCarriageReturnAddsNoLineToTheNextRequest)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies(
        {"HTTP/1.0 302 Found\r\nLocation: /b\rX-Injected: 1\r\nSet-Cookie: id=7\rX-Injected: 2\r\n\r\n",
         Ok}));
    TNMHTTP http(nullptr);
    http.Get(base(peer) + "/a");
    ASSERT_TRUE(peer.waitFinished(2));
    // The whole request is compared, so an extra line anywhere in it fails the test.
    // "/b\rX-Injected: 1" has to end as "/b" and "id=7\rX-Injected: 2" as "id=7", because a value
    // is written into the next request as it was stored.
    EXPECT_EQ(peer.received(1), "GET /b HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
                                "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
                                "Cookie: id=7\r\nContent-type: application/x-www-form-urlencoded\r\n\r\n");
}

TEST(HttpRedirect, SecureLocationFailsTheNextPass)
{
    ScriptedPeer peer(
        ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1/\r\n\r\n"}));
    TNMHTTP http(nullptr);
    // A refused scheme in a Location surfaces as an exception from the Get that asked for a plain
    // http address, so callers must expect it there too.
    EXPECT_EQ(errorOf([&] { http.Get(base(peer) + "/"); }), "HTTP Secure Socket is not supported");
    EXPECT_FALSE(http.Connected);
}

TEST(HttpRedirect, HandledStopsAfterTheFirstReply)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n", Ok}));
    TNMHTTP http(nullptr);
    EventLog log(http);
    std::string headerSeen;
    // This replaces the redirect handler that EventLog installed, so it must come after the log is
    // built. An empty log then means that neither success nor failure was raised.
    http.OnRedirect = [&](bool &handled) {
        headerSeen = http.Header;
        handled = true;
    };
    http.Get(base(peer) + "/");
    EXPECT_EQ(http.Header, "HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n");
    EXPECT_EQ(headerSeen, http.Header);
    EXPECT_TRUE(log.events.empty());
    ASSERT_TRUE(peer.waitFinished(1));
    // A second reply is ready at the server; a count of one shows that setting the flag kept the
    // component from asking for it.
    EXPECT_EQ(peer.accepted(), 1u);
}

TEST(HttpRedirect, OtherThreeHundredsRepeatTheSameRequest)
{
    // 303 goes through the redirect step; 299 and 399 go straight on.
    ScriptedPeer peer(
        ScriptedPeer::httpReplies({"HTTP/1.0 303 See Other\r\nLocation: /elsewhere\r\n\r\n",
                                   "HTTP/1.0 299 Odd\r\n\r\n", "HTTP/1.0 399 Odd\r\n\r\n", Ok}));
    TNMHTTP http(nullptr);
    EventLog log(http);
    // With encoding off, the three bytes "x=1" go out as they are, which gives the Content-Length
    // of 3 expected below.
    http.EncodePostData = false;
    // The 303 is not turned into a GET and its Location is not followed: all four requests must be
    // the same POST to /form, byte for byte. Just one of the three intermediate replies raises the
    // redirect event.
    http.Post(base(peer) + "/form", "x=1");
    ASSERT_TRUE(peer.waitFinished(4));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(peer.received(i), peer.received(0));
    EXPECT_TRUE(peer.received(0).ends_with("Content-Length: 3\r\n\r\nx=1"));
    EXPECT_EQ(log.events, (std::vector<std::string>{"redirect", "success 3"}));
}

TEST(HttpRedirect, RedirectedPostIsSentAgainWithItsBody)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: /done\r\n\r\n", Ok}));
    TNMHTTP http(nullptr);
    http.Post(base(peer) + "/form", "a=1");
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(firstLine(peer.received(1)), "POST /done HTTP/1.0");
    // "a=1" is encoded to "a%3D1", five bytes. The second pass must send that same text; encoding
    // it once more would give "a%253D1" with a length of 7.
    EXPECT_TRUE(peer.received(1).ends_with("Content-Length: 5\r\n\r\na%3D1"));
}

TEST(HttpRedirect, PassesAreBounded)
{
    const std::string again = "HTTP/1.0 303 See Other\r\n\r\n";
    {
        // MaxPasses - 1 redirects and the final reply make exactly MaxPasses passes, the largest
        // number that still succeeds.
        std::vector<std::string> replies(TNMHTTP::MaxPasses - 1, again);
        replies.push_back(Ok);
        ScriptedPeer peer(ScriptedPeer::httpReplies(replies));
        TNMHTTP http(nullptr);
        EventLog log(http);
        http.Get(base(peer) + "/");
        EXPECT_EQ(log.events.back(), "success 0");
    }
    // The server has more replies than the component may fetch, so it is the bound that ends the
    // loop and not a server that has run out. The pass after the last allowed one must fail before
    // it connects, hence exactly MaxPasses connections.
    std::vector<std::string> replies(TNMHTTP::MaxPasses + 1, again);
    ScriptedPeer peer(ScriptedPeer::httpReplies(replies));
    TNMHTTP http(nullptr);
    EXPECT_EQ(errorOf<ETooManyRedirects>([&] { http.Get(base(peer) + "/"); }), "Too many redirects");
    ASSERT_TRUE(peer.waitFinished(TNMHTTP::MaxPasses));
    EXPECT_EQ(peer.accepted(), static_cast<size_t>(TNMHTTP::MaxPasses));
    EXPECT_FALSE(http.Connected);
}

// ---------------------------------------------------------------- cookies and credentials

TEST(HttpCookie, TakenOverFromARedirectOnly)
{
    // Replies are used in the order of the requests: "/", "/login", the redirected "/in" and
    // "/later". The indexes of received() below follow that order.
    ScriptedPeer peer(ScriptedPeer::httpReplies(
        {"HTTP/1.0 200 OK\r\nSet-Cookie: ignored=1\r\n\r\n",
         "HTTP/1.0 302 Found\r\nSet-Cookie: first=1\r\nSet-Cookie: id=7; path=/\r\nLocation: /in\r\n\r\n", Ok,
         Ok}));
    TNMHTTP http(nullptr);
    http.Get(base(peer) + "/");
    EXPECT_EQ(http.HeaderInfo()->Cookie, "");
    http.Get(base(peer) + "/login");
    // The value is stored with its attributes and goes back to the server in full, "path=/"
    // included. Of two Set-Cookie lines, the last one counts.
    EXPECT_EQ(http.HeaderInfo()->Cookie, "id=7; path=/");
    http.Get(base(peer) + "/later");
    ASSERT_TRUE(peer.waitFinished(4));
    EXPECT_FALSE(hasLine(peer.received(1), "Cookie: id=7; path=/"));
    EXPECT_TRUE(hasLine(peer.received(2), "Cookie: id=7; path=/"));
    // The cookie outlives the call that brought it and is sent with a later, separate Get to the
    // same host.
    EXPECT_TRUE(hasLine(peer.received(3), "Cookie: id=7; path=/"));
}

// Cookies are scoped by host, not port: a redirect's cookie goes back to any
// port of the host that set it (new.html from port 8080 leading to port 80),
// never to another host.
TEST(HttpCookie, RedirectCookieGoesOnlyToTheHostThatSetIt)
{
    ScriptedPeer otherPort(ScriptedPeer::httpReplies({Ok, Ok, Ok}));
    ScriptedPeer origin(ScriptedPeer::httpReplies(
        {"HTTP/1.0 302 Found\r\nSet-Cookie: sid=42\r\nLocation: " + base(otherPort) + "/x\r\n\r\n"}));
    const std::string otherHost = "http://localhost:" + std::to_string(otherPort.port());
    TNMHTTP http(nullptr);
    http.Get(base(origin) + "/");
    EXPECT_EQ(http.HeaderInfo()->Cookie, "sid=42");
    http.Get(otherHost + "/y");
    // A cookie the caller sets is the caller's to send anywhere.
    http.HeaderInfo()->Cookie = "mine=1";
    http.Get(otherHost + "/z");
    ASSERT_TRUE(otherPort.waitFinished(3));
    EXPECT_TRUE(hasLine(otherPort.received(0), "Cookie: sid=42")) << otherPort.received(0);
    // Searching for the bare field name catches a Cookie line with any value, an empty one
    // included.
    EXPECT_EQ(otherPort.received(1).find("Cookie:"), std::string::npos);
    EXPECT_TRUE(hasLine(otherPort.received(2), "Cookie: mine=1"));
}

TEST(HttpCredentials, GoOnlyToTheServerTheCallerAsked)
{
    // This server gets two requests: the first through a redirect from the other server, the
    // second straight from the caller. The credentials may appear in the second alone.
    ScriptedPeer other(ScriptedPeer::httpReplies({Ok, Ok}));
    ScriptedPeer origin(
        ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: /same\r\n\r\n",
                                   "HTTP/1.0 302 Found\r\nLocation: " + base(other) + "/x\r\n\r\n"}));
    TNMHTTP http(nullptr);
    http.HeaderInfo()->UserId = "user";
    http.HeaderInfo()->Password = "pw";
    http.Get(base(origin) + "/");
    http.Get(base(other) + "/direct");
    ASSERT_TRUE(origin.waitFinished(2));
    ASSERT_TRUE(other.waitFinished(2));
    // The Basic scheme sends Base64 of the user name, a colon and the password, here of "user:pw".
    const std::string line = "Authorization: Basic dXNlcjpwdw==";
    EXPECT_TRUE(hasLine(origin.received(0), line));
    EXPECT_TRUE(hasLine(origin.received(1), line));
    EXPECT_EQ(other.received(0).find("Authorization:"), std::string::npos);
    EXPECT_TRUE(hasLine(other.received(1), line));
}

// Each kind of failure has its own class, so that a caller tells them apart
// without reading the message, which stays as it was.
TEST(HttpErrors, EachKindHasItsClass)
{
    // One component serves all the failing calls. Each must leave it ready for the next, or the
    // later ones would report a request in progress instead of their own error.
    TNMHTTP http(nullptr);
    EXPECT_EQ(errorOf<EMalformedAddress>([&] { http.Get(""); }), "Empty URL");
    EXPECT_EQ(errorOf<EConvertError>([&] { http.Get("http://127.0.0.1:x/"); }),
              "'x' is not a valid integer value");
    // The same call is checked against a second class: the error for a bad port has to answer to
    // EConvertError as well as to EMalformedAddress, with one and the same message.
    EXPECT_EQ(errorOf<EMalformedAddress>([&] { http.Get("http://127.0.0.1:x/"); }),
              "'x' is not a valid integer value");
    EXPECT_EQ(errorOf<EUnsupportedScheme>([&] { http.Get("https://127.0.0.1/"); }),
              "HTTP Secure Socket is not supported");
    // The top-level name "invalid" is reserved and has no addresses, so the lookup fails without
    // depending on a real host.
    EXPECT_EQ(errorOf<ELookupError>([&] { http.Get("http://no-such-host.invalid/"); }),
              "Null Remote Address");
}

// ---------------------------------------------------------------- a call while one runs

TEST(HttpBusy, NestedRequestIsRefusedAndChangesNothing)
{
    // A new request method belongs in this list, since the test finds an unguarded entry point
    // only if it is called here.
    const std::vector<std::function<void(TNMHTTP &)>> calls = {
        [](TNMHTTP &h) { h.Options("http://127.0.0.1:1/o"); },
        [](TNMHTTP &h) { h.Get("http://127.0.0.1:1/g"); },
        [](TNMHTTP &h) { h.Post("http://127.0.0.1:1/p", "d"); },
        [](TNMHTTP &h) { h.Put("http://127.0.0.1:1/p", "d"); },
        [](TNMHTTP &h) { h.Head("http://127.0.0.1:1/h"); },
        [](TNMHTTP &h) { h.Patch("http://127.0.0.1:1/p", "d"); },
        [](TNMHTTP &h) { h.Delete("http://127.0.0.1:1/d"); },
        [](TNMHTTP &h) { h.Trace("http://127.0.0.1:1/t", "d"); },
        [](TNMHTTP &h) { h.Copy("http://127.0.0.1:1/c", "d"); },
        [](TNMHTTP &h) { h.Move("http://127.0.0.1:1/m", "d"); },
        [](TNMHTTP &h) { h.Link("http://127.0.0.1:1/l", "d"); },
        [](TNMHTTP &h) { h.Unlink("http://127.0.0.1:1/u", "d"); },
        [](TNMHTTP &h) { h.BareRequest("http://127.0.0.1:1/b", "d"); },
        [](TNMHTTP &h) { h.RunTransaction(); },
    };
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\n\r\nfirst", Ok}));
    TNMHTTP http(nullptr);
    std::vector<std::string> refusals;
    // These are values a request fills in or uses. A method that stored its address or data before
    // checking for a running transaction would be refused and still show up here as a change.
    const auto snapshot = [&] {
        return http.Host + "|" + std::to_string(http.Port) + "|" + http.RequestLines->Text() + "|" +
               http.Header + "|" + http.Body + "|" + http.RequestURL + "|" + http.SendData + "|" +
               http.TargetURI + "|" + std::to_string(http.Command);
    };
    const auto tryAll = [&] {
        const std::string before = snapshot();
        for (const auto &call : calls) {
            try {
                call(http);
                // Reached when a call returns without throwing. The text differs from the expected
                // refusal, so the comparison at the end fails.
                refusals.push_back("accepted");
            } catch (const Exception &e) {
                refusals.push_back(e.Message);
            }
        }
        EXPECT_EQ(snapshot(), before);
    };
    // The calls are tried at two points: before the connection is made, and after the reply is in
    // but before Put has returned. The component has to count as busy at both.
    http.OnAboutToSend = [&](TObject *) { tryAll(); };
    http.OnSuccess = [&](CmdType) { tryAll(); };
    http.Put(base(peer) + "/running", "body");
    // 14 calls at two points make 28 refusals, all with the same message.
    EXPECT_EQ(refusals, std::vector<std::string>(2 * calls.size(), "HTTP request already in progress"));
    EXPECT_EQ(http.Body, "first");

    // Once the transaction has returned, the component takes requests again.
    http.OnAboutToSend = nullptr;
    // The handlers have to go before the next request, or they would run the nested calls again.
    http.OnSuccess = nullptr;
    http.Get(base(peer) + "/after");
    EXPECT_EQ(http.Body, "ok");
}

} // namespace
