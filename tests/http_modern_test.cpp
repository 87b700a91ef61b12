// SPDX-License-Identifier: Apache-2.0
// Today's rules, switched on by ModernRules: the port in Host, redirects
// resolved as browsers resolve them with the method their status asks for,
// a redirect cookie as its name=value pair, chunked bodies decoded.
#include "http/NMHttp.h"
#include "support/HttpReplies.h"
#include "support/NginxServer.h"
#include "support/ScriptedPeer.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

namespace
{

std::string firstLine(const std::string &request)
{
    return request.substr(0, request.find("\r\n"));
}

std::string hostLine(const std::string &request)
{
    const size_t at = request.find("\r\nHost: ");
    if (at == std::string::npos)
        return "";
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

std::string bodyOf(const std::string &request)
{
    const size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? "" : request.substr(end + 4);
}

// ---------------------------------------------------------------- Host

TEST(HttpModern, HostCarriesAPortThatIsNotTheDefault)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok, Ok, Ok}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.Get(base(peer) + "/direct");
    http.Proxy = "127.0.0.1";
    http.ProxyPort = peer.port();
    http.Get("http://origin.test:8080/a");
    http.Get("http://origin.test/b");
    http.ModernRules = false;
    http.Get("http://origin.test:8080/c");
    ASSERT_TRUE(peer.waitFinished(4));
    EXPECT_EQ(hostLine(peer.received(0)), "Host: " + peer.address());
    EXPECT_EQ(firstLine(peer.received(1)), "GET http://origin.test:8080/a HTTP/1.0");
    EXPECT_EQ(hostLine(peer.received(1)), "Host: origin.test:8080");
    EXPECT_EQ(hostLine(peer.received(2)), "Host: origin.test");
    EXPECT_EQ(hostLine(peer.received(3)), "Host: origin.test");
}

// ---------------------------------------------------------------- Content-Type

TEST(HttpModern, ContentTypeOnlyOnARequestWithABody)
{
    struct Case {
        bool modern;
        CmdType kind;
        std::string line; // the Content-Type line, or empty for none
    };
    const std::vector<Case> cases = {
        {true, cmdGet, ""},
        {true, cmdHead, ""},
        {true, cmdDelete, ""},
        {true, cmdCopy, ""},
        {true, cmdPost, "Content-Type: application/x-www-form-urlencoded"},
        {true, cmdPut, "Content-Type: application/x-www-form-urlencoded"},
        {false, cmdGet, "Content-type: application/x-www-form-urlencoded"},
        {false, cmdPost, "Content-type: application/x-www-form-urlencoded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.modern) + " " + std::to_string(c.kind));
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
        TNMHTTP http(nullptr);
        http.ModernRules = c.modern;
        const std::string url = base(peer) + "/";
        switch (c.kind) {
        case cmdHead:
            http.Head(url);
            break;
        case cmdDelete:
            http.Delete(url);
            break;
        case cmdCopy:
            http.Copy(url, url + "b");
            break;
        case cmdPost:
            http.Post(url, "a");
            break;
        case cmdPut:
            http.Put(url, "a");
            break;
        default:
            http.Get(url);
            break;
        }
        ASSERT_TRUE(peer.waitFinished(1));
        const std::string request = peer.received(0);
        const size_t at = request.find("\r\nContent-");
        std::string line;
        for (size_t i = at; i != std::string::npos; i = request.find("\r\nContent-", i + 2))
            if (request.compare(i + 2, 13, "Content-type:") == 0 ||
                request.compare(i + 2, 13, "Content-Type:") == 0)
                line = request.substr(i + 2, request.find("\r\n", i + 2) - i - 2);
        EXPECT_EQ(line, c.line) << request;
    }
}

// ---------------------------------------------------------------- strict replies

// The class of the client's failure, or "" when the request ends normally.
std::string failureOf(TNMHTTP &http, const std::string &url)
{
    try {
        http.Get(url);
    } catch (const ENotHttpReply &) {
        return "ENotHttpReply";
    } catch (const EWeirdReply &) {
        return "EWeirdReply";
    } catch (const EHeaderTooLarge &) {
        return "EHeaderTooLarge";
    } catch (const EUnsupportedEncoding &) {
        return "EUnsupportedEncoding";
    } catch (const EBadChunk &) {
        return "EBadChunk";
    } catch (const EIncompleteBody &) {
        return "EIncompleteBody";
    }
    return "";
}

TEST(HttpModern, StrictRepliesAndTheirFraming)
{
    struct Case {
        std::string reply;
        std::string failure; // under today's rules, strict
        std::string body;    // under today's rules; the original rules keep every byte
        // What a lenient reading passes over; it then keeps every byte, as
        // the original rules do. Empty: lenient and strict read alike.
        std::string fault = {};
    };
    const std::string notHttp = "a status line that is not HTTP/1.x";
    const std::string notNumber = "a Content-Length that is not a number";
    const std::string disagree = "Content-Length values that disagree";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    std::string large;
    for (int i = 0; i < 400 * 64; ++i)
        large += "X-Line: 0123456\r\n"; // 400 KB in lines of 16 bytes
    const std::vector<Case> cases = {
        {"JUNK/1.0 200 OK\r\n\r\nhello", "ENotHttpReply", "", notHttp},
        {"HTTP/1.2 200 OK\r\n\r\nhello", "ENotHttpReply", "", notHttp},
        {"HTTP/1.0 20 OK\r\n\r\nhello", "ENotHttpReply", "", "a status code that is not three digits"},
        {"HTTP/1.0 200\r\nX-Folded: a\r\n  b\r\n\r\nhello", "", "hello"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "", "hello"},
        {"HTTP/1.0 200 OK\r\nX: 1\r\nnot a header\r\n\r\nhello", "EWeirdReply", "",
         "a header line without a colon"},
        {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nhello", "EWeirdReply", "", notNumber},
        {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nhello", "EWeirdReply", "", notNumber},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\nhello", "EWeirdReply", "",
         disagree},
        // A length in doubt stays so: a later line that agrees with one of them does not end the body.
        {"HTTP/1.0 200 OK\r\nContent-Length: 2, 3\r\nContent-Length: 2\r\n\r\nhello", "EWeirdReply", "",
         disagree},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\nContent-Length:5\r\n\r\nhello", "", "hello"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nhello", "", "hel"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nhello", "", ""},
        {"HTTP/1.1 200 OK\r\n" + chunked + "Content-Length: 3\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", "hello"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nhello", "", "hello"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nhello", "EUnsupportedEncoding", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\nhello", "EUnsupportedEncoding", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
         "hello"},
        {"HTTP/1.1 200 OK\r\n" + chunked + chunked + "\r\n5\r\nhello\r\n0\r\n\r\n", "", "hello"},
        {std::string("HTTP/1.0 200 OK\r\nX-A: a\0b\r\n\r\nhello", 34), "EWeirdReply", "",
         "a NUL byte in a header line"},
        {"HTTP/1.1 204 No Content\r\nTransfer-Encoding: gzip\r\n\r\n", "", ""},
        {"HTTP/1.1 200 OK\r\n" + chunked + "\r\nzz\r\nhello\r\n0\r\n\r\n", "EBadChunk", ""},
        {"HTTP/1.1 200 OK\r\n" + chunked + "\r\n5\r\nhel", "EIncompleteBody", "hel"},
        {"HTTP/1.1 404 Not Found\r\n" + chunked + "\r\n5\r\nhel", "", "hel"},
        {"HTTP/1.0 200 OK\r\n" + large + "\r\nhello", "EHeaderTooLarge", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 120));
        const std::string wholeBody = c.reply.substr(c.reply.find("\r\n\r\n") + 4);
        for (const auto &[modern, strict] : {std::pair{true, true}, {true, false}, {false, false}}) {
            SCOPED_TRACE(modern ? (strict ? "strict" : "lenient") : "original rules");
            ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply}));
            TNMHTTP http(nullptr);
            http.ModernRules = modern;
            http.StrictReplies = strict;
            http.Body.clear(); // a failure in the header leaves it as it was
            const std::string failure = failureOf(http, base(peer) + "/");
            if (modern) {
                const bool passedOver = !strict && !c.fault.empty();
                EXPECT_EQ(failure, passedOver ? "" : c.failure);
                EXPECT_EQ(http.Body, passedOver ? wholeBody : c.body);
                EXPECT_EQ(http.StrictFault, strict ? "" : c.fault);
                if (passedOver) {
                    EXPECT_EQ(http.Header, c.reply.substr(0, c.reply.size() - wholeBody.size()));
                }
                continue;
            }
            // The original rules read any of these leniently, to the close.
            EXPECT_EQ(failure, c.reply.find("Content-Length: 5\r\ncontent") != std::string::npos
                                   ? "EIncompleteBody"
                                   : "");
            EXPECT_EQ(http.Body, wholeBody);
            EXPECT_EQ(http.StrictFault, "");
        }
    }
}

// ---------------------------------------------------------------- addresses

std::string authorizationLine(const std::string &request)
{
    const size_t at = request.find("\r\nAuthorization: ");
    if (at == std::string::npos)
        return "";
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

// Through a proxy the request line shows the address as the client split it.
TEST(HttpModern, AddressesSplitAsRfc3986)
{
    const std::string longPath = "/" + std::string(600, 'p');
    struct Case {
        std::string address;
        std::string line;
        std::string host;
        std::string authorization;
    };
    const std::vector<Case> cases = {
        {"http://origin.test?@evil.test/p#frag", "GET http://origin.test/?@evil.test/p HTTP/1.0",
         "Host: origin.test", ""},
        {"origin.test:8080?q=1", "GET http://origin.test:8080/?q=1 HTTP/1.0", "Host: origin.test:8080", ""},
        {"http://[::1]:8080/x", "GET http://[::1]:8080/x HTTP/1.0", "Host: [::1]:8080", ""},
        {"http://[::1]/x", "GET http://[::1]/x HTTP/1.0", "Host: [::1]", ""},
        {"http://b\xc3\xbc"
         "cher.example/",
         "GET http://xn--bcher-kva.example/ HTTP/1.0", "Host: xn--bcher-kva.example", ""},
        {"http://:pw@origin.test/a/../b", "GET http://origin.test/b HTTP/1.0", "Host: origin.test",
         "Authorization: Basic OnB3"},
        {"http://origin.test" + longPath, "GET http://origin.test" + longPath + " HTTP/1.0",
         "Host: origin.test", ""},
        // From the root: the host and port of the request before.
        {"http://[::1]:8080/a", "GET http://[::1]:8080/a HTTP/1.0", "Host: [::1]:8080", ""},
        {"/rel?x#y", "GET http://[::1]:8080/rel?x HTTP/1.0", "Host: [::1]:8080", ""},
    };
    std::vector<std::string> replies(cases.size(), Ok);
    ScriptedPeer proxy(ScriptedPeer::httpReplies(replies));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.Proxy = "127.0.0.1";
    http.ProxyPort = proxy.port();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].address);
        http.Get(cases[i].address);
        ASSERT_TRUE(proxy.waitFinished(i + 1));
        const std::string request = proxy.received(i);
        EXPECT_EQ(firstLine(request), cases[i].line);
        EXPECT_EQ(hostLine(request), cases[i].host);
        EXPECT_EQ(authorizationLine(request), cases[i].authorization);
    }
    for (const std::string bad : {"http://a/b c", "http://a:x/", "http:///p", "http://-\xc3\xbc.de/"})
        EXPECT_THROW(http.Get(bad), Exception) << bad;
    EXPECT_EQ(proxy.accepted(), cases.size());
}

TEST(HttpModern, TunnelToAnIPv6Literal)
{
    ScriptedPeer proxy({{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 403 Forbidden\r\n\r\n")}});
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.AllowHttps = true;
    http.Proxy = "127.0.0.1";
    http.ProxyPort = proxy.port();
    EXPECT_THROW(http.Get("https://[::1]:8443/"), Exception);
    ASSERT_TRUE(proxy.waitFinished(1));
    EXPECT_TRUE(proxy.received(0).starts_with("CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\n"))
        << proxy.received(0);
}

// The path, Location and Set-Cookie are taken whole; the header cap bounds them.
TEST(HttpModern, NothingIsCut)
{
    const std::string longPath = "/" + std::string(700, 'l');
    const std::string cookie = "id=" + std::string(500, 'c');
    ScriptedPeer server(ScriptedPeer::httpReplies(
        {"HTTP/1.0 302 Found\r\nSet-Cookie: " + cookie + "; path=/\r\nLocation: " + longPath + "\r\n\r\n",
         Ok}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.Get(base(server) + "/" + std::string(400, 'f'));
    ASSERT_TRUE(server.waitFinished(2));
    EXPECT_EQ(firstLine(server.received(0)), "GET /" + std::string(400, 'f') + " HTTP/1.0");
    EXPECT_EQ(firstLine(server.received(1)), "GET " + longPath + " HTTP/1.0");
    EXPECT_NE(server.received(1).find("\r\nCookie: " + cookie + "\r\n"), std::string::npos);
}

// A Location is trimmed, encoded and resolved before it is requested, and
// credentials it carries go with it, to the server first asked only. The
// proxy shows every request line whole.
TEST(HttpModern, LocationsCleanedAndTheirCredentials)
{
    const std::string found = "HTTP/1.0 302 Found\r\nLocation: ";
    ScriptedPeer proxy(ScriptedPeer::httpReplies(
        {found + " \t/a b/../c\xc3\xbc?d e#x \r\n\r\n", found + "http://u:p@origin.test/in/cred\r\n\r\n",
         found + "..\r\n\r\n", found + "http://v:w@other.test/elsewhere\r\n\r\n", Ok}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.Proxy = "127.0.0.1";
    http.ProxyPort = proxy.port();
    http.Get("http://origin.test/x/y");
    ASSERT_TRUE(proxy.waitFinished(5));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GET http://origin.test/x/y HTTP/1.0", ""},
        {"GET http://origin.test/c%c3%bc?d+e HTTP/1.0", ""},
        {"GET http://origin.test/in/cred HTTP/1.0", "Authorization: Basic dTpw"},
        {"GET http://origin.test/ HTTP/1.0", "Authorization: Basic dTpw"},
        {"GET http://other.test/elsewhere HTTP/1.0", ""},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(firstLine(proxy.received(i)), expected[i].first);
        EXPECT_EQ(authorizationLine(proxy.received(i)), expected[i].second) << i;
    }
    EXPECT_EQ(http.RequestURL, "http://other.test/elsewhere");
}

// ---------------------------------------------------------------- redirects

struct RedirectCase {
    bool modern;
    int status;
    CmdType kind;
    std::string location; // the Location value, or empty for no Location line
    std::string nextLine; // the next request line, or empty for no next request
    std::string nextBody;
};

TEST(HttpModern, RedirectTable)
{
    // The first request is to /app/sub/page?x=1 on the peer's port, with the
    // body "data" for the kinds that carry one. {P} stands for another peer's address.
    const std::vector<RedirectCase> cases = {
        {true, 301, cmdGet, "login", "GET /app/sub/login HTTP/1.0", ""},
        {true, 302, cmdPost, "/b", "GET /b HTTP/1.0", ""},
        {true, 303, cmdPut, "../x?y=1#frag", "GET /app/x?y=1 HTTP/1.0", ""},
        {true, 307, cmdPost, "next", "POST /app/sub/next HTTP/1.0", "data"},
        {true, 308, cmdPut, "http://{P}/p", "PUT /p HTTP/1.0", "data"},
        {true, 301, cmdHead, "/h", "HEAD /h HTTP/1.0", ""},
        {true, 302, cmdGet, "?q=2", "GET /app/sub/page?q=2 HTTP/1.0", ""},
        {true, 302, cmdGet, "//{P}/auth", "GET /auth HTTP/1.0", ""},
        {true, 302, cmdGet, "./a/../b/./c", "GET /app/sub/b/c HTTP/1.0", ""},
        {true, 302, cmdGet, "../../../../top", "GET /top HTTP/1.0", ""},
        {true, 300, cmdGet, "/choice", "GET /choice HTTP/1.0", ""},
        // Answers in themselves: shown as they are, no further request.
        {true, 304, cmdGet, "/never", "", ""},
        {true, 305, cmdGet, "/never", "", ""},
        {true, 306, cmdGet, "/never", "", ""},
        {true, 302, cmdGet, "", "", ""},
        {true, 307, cmdPost, "", "", ""},
        // The original rules: the same request again, whatever the status asks.
        {false, 303, cmdPost, "/elsewhere", "POST /app/sub/page?x=1 HTTP/1.0", "data"},
        {false, 307, cmdGet, "/b", "GET /app/sub/page?x=1 HTTP/1.0", ""},
        {false, 304, cmdGet, "", "GET /app/sub/page?x=1 HTTP/1.0", ""},
        {false, 302, cmdPost, "/b", "POST /b HTTP/1.0", "data"},
    };
    for (const auto &c : cases) {
        // An absolute Location names a second peer; the others lead back to the first.
        ScriptedPeer target(ScriptedPeer::httpReplies({Ok}));
        const bool elsewhere = c.location.find("{P}") != std::string::npos;
        std::string location = c.location;
        if (elsewhere)
            location.replace(location.find("{P}"), 3, target.address());
        const std::string reply = "HTTP/1.0 " + std::to_string(c.status) + " Moved\r\n" +
                                  (location.empty() ? "" : "Location: " + location + "\r\n") +
                                  "Content-Length: 5\r\n\r\nmoved";
        SCOPED_TRACE((c.modern ? "modern " : "original ") + reply);
        ScriptedPeer server(ScriptedPeer::httpReplies({reply, Ok}));
        TNMHTTP http(nullptr);
        http.ModernRules = c.modern;
        http.EncodePostData = false;
        std::vector<std::string> events;
        http.OnSuccess = [&](CmdType) { events.push_back("success " + http.Header.substr(0, 12)); };
        http.OnRedirect = [&](bool &) { events.push_back("redirect"); };
        const std::string url = base(server) + "/app/sub/page?x=1";
        switch (c.kind) {
        case cmdPost:
            http.Post(url, "data");
            break;
        case cmdPut:
            http.Put(url, "data");
            break;
        case cmdHead:
            http.Head(url);
            break;
        default:
            http.Get(url);
            break;
        }
        if (c.nextLine.empty()) {
            EXPECT_EQ(events, std::vector<std::string>{"success HTTP/1.0 " + std::to_string(c.status)});
            // A 304 carries no body whatever its length says.
            EXPECT_EQ(http.Body, c.status == 304 ? "" : "moved");
            EXPECT_EQ(http.Redirects, 0);
            // A clean request shows that the peer's next connection is the first after the reply.
            TNMHTTP probe(nullptr);
            probe.Get(base(server) + "/probe");
            ASSERT_TRUE(server.waitFinished(2));
            EXPECT_EQ(firstLine(server.received(1)), "GET /probe HTTP/1.0");
            continue;
        }
        ScriptedPeer &nextPeer = elsewhere ? target : server;
        ASSERT_TRUE(nextPeer.waitFinished(elsewhere ? 1 : 2));
        const std::string next = nextPeer.received(elsewhere ? 0 : 1);
        EXPECT_EQ(firstLine(next), c.nextLine);
        EXPECT_EQ(hostLine(next),
                  "Host: 127.0.0.1" + (c.modern ? ":" + std::to_string(nextPeer.port()) : ""));
        EXPECT_EQ(bodyOf(next), c.nextBody);
        EXPECT_EQ(next.find("Content-Length:") != std::string::npos, !c.nextBody.empty());
        EXPECT_EQ(http.Redirects, 1);
        // A reply to HEAD has no body, whatever follows its header.
        EXPECT_EQ(http.Body, c.modern && c.kind == cmdHead ? "" : "ok");
    }
}

TEST(HttpModern, RedirectCookieIsItsNameAndValueForItsHostOnly)
{
    ScriptedPeer other(ScriptedPeer::httpReplies({Ok}));
    ScriptedPeer origin(ScriptedPeer::httpReplies(
        {"HTTP/1.0 302 Found\r\nSet-Cookie: id=7 ; path=/; HttpOnly\r\nLocation: /in\r\n\r\n",
         "HTTP/1.0 302 Found\r\nLocation: http://localhost:" + std::to_string(other.port()) + "/x\r\n\r\n"}));
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    http.Get(base(origin) + "/");
    EXPECT_EQ(http.HeaderInfo()->Cookie, "id=7");
    ASSERT_TRUE(origin.waitFinished(2));
    ASSERT_TRUE(other.waitFinished(1));
    EXPECT_NE(origin.received(1).find("\r\nCookie: id=7\r\n"), std::string::npos);
    EXPECT_EQ(other.received(0).find("Cookie:"), std::string::npos);
}

// ---------------------------------------------------------------- chunked bodies

struct ChunkCase {
    std::string name;
    std::vector<std::string> pieces; // sent with a pause between them
    std::string body;                // what the body holds at the end
    std::string error;               // the exception's text, or empty
};

TEST(HttpModern, ChunkedBodiesAreDecoded)
{
    const std::string head = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::vector<ChunkCase> cases = {
        {"split across reads", {"5\r\nhel", "lo\r\n6\r", "\n world\r\n0\r\n\r\n"}, "hello world", ""},
        {"extensions and trailers",
         {"5;name=value\r\nhello\r\nA ; x\r\n0123456789\r\n0\r\nX-Trailer: t\r\nX-More: u\r\n\r\n"},
         "hello0123456789",
         ""},
        {"bare line feeds", {"3\nabc\n0\n\n"}, "abc", ""},
        {"nothing after the last chunk is taken", {"3\r\nabc\r\n0\r\n\r\nGARBAGE"}, "abc", ""},
        {"malformed size",
         {"3\r\nabc\r\nzz\r\nmore\r\n0\r\n\r\n"},
         "abc",
         "Chunked reply: malformed chunk size"},
        {"empty size", {"\r\nabc\r\n"}, "", "Chunked reply: malformed chunk size"},
        {"data longer than its size",
         {"2\r\nabc\r\n0\r\n\r\n"},
         "ab",
         "Chunked reply: chunk longer than its size"},
        {"size beyond any memory",
         {"3\r\nabc\r\nFFFFFFFFFFFFFFFFFFFF\r\nx"},
         "abc",
         "Chunked reply: chunk size too large"},
        {"huge size, few bytes, then the close",
         {"7FFFFFFFFFFFFFF\r\nabc"},
         "abc",
         "Connection closed inside a chunked body"},
        {"close before the last chunk", {"3\r\nabc\r\n"}, "abc", "Connection closed inside a chunked body"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script = {PeerStep::readRequest(), PeerStep::send(head)};
        for (const auto &piece : c.pieces) {
            script.push_back(PeerStep::pause(50));
            script.push_back(PeerStep::send(piece));
        }
        script.push_back(PeerStep::close());
        ScriptedPeer peer({script});
        TNMHTTP http(nullptr);
        http.ModernRules = true;
        try {
            http.Get(base(peer) + "/");
            EXPECT_EQ(c.error, "");
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message, c.error);
        }
        EXPECT_EQ(http.Body, c.body);
        EXPECT_EQ(http.Header, head);
    }
}

TEST(HttpModern, ChunkedBodyRawStreamedAndUnderTheOriginalRules)
{
    const std::string head = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunked = "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n";
    struct Case {
        bool modern;
        bool raw;
        bool stream;
        std::string body;
    };
    for (const auto &c : std::vector<Case>{
             {true, false, true, "hello"}, {true, true, false, chunked}, {false, false, false, chunked}}) {
        SCOPED_TRACE(std::to_string(c.modern) + std::to_string(c.raw) + std::to_string(c.stream));
        ScriptedPeer peer(ScriptedPeer::httpReplies({head + chunked}));
        TNMHTTP http(nullptr);
        http.ModernRules = c.modern;
        http.RawBody = c.raw;
        std::string streamed;
        if (c.stream)
            http.OnBodyData = [&](const char *data, size_t n) {
                streamed.append(data, n);
                return true;
            };
        std::string trailer;
        http.OnTrailer = [&](const std::string &lines) { trailer += lines; };
        http.Get(base(peer) + "/");
        EXPECT_EQ(c.stream ? streamed : http.Body, c.body);
        // Only a decoded body has a trailer of its own.
        EXPECT_EQ(trailer, c.modern && !c.raw ? "X-T: 1\r\n" : "");
    }
}

// ---------------------------------------------------------------- a real server

TEST(HttpModern, NginxRedirectToARelativeAddressOnItsPort)
{
    NginxServer nginx;
    TNMHTTP http(nullptr);
    http.ModernRules = true;
    bool succeeded = false;
    http.OnSuccess = [&](CmdType) { succeeded = true; };
    http.Get(nginx.url("/app/relative"));
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(http.Redirects, 1);
    EXPECT_EQ(http.RequestURL, nginx.url("/page.html"));
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.Body.size(), 1024u);
}

} // namespace
