// SPDX-License-Identifier: Apache-2.0
// The request side of the HTTP client: how an address is split, and the
// exact bytes of every request kind, recorded by a scripted peer.
#include "http/NMHttp.h"
#include "support/HttpReplies.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

const char Accept1[] = "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n";
const char Accept2[] = "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const char ContentType[] = "Content-type: application/x-www-form-urlencoded\r\n";

std::string commonLines(const std::string &host = "127.0.0.1")
{
    return "Host: " + host + "\r\n" + Accept1 + Accept2;
}

// ---------------------------------------------------------------- address splitting

struct ParseCase {
    std::string url;
    int32_t portBefore;
    std::string host;
    int32_t port;
    std::string path;
    std::string urlAfter;
};

TEST(HttpParseURL, SplitsHostPortAndPath)
{
    const std::string longPath = "/" + std::string(300, 'p');
    const std::vector<ParseCase> cases = {
        {"http://192.0.2.7", 0, "192.0.2.7", 80, "/", "http://192.0.2.7/"},
        {"http://192.0.2.7/", 0, "192.0.2.7", 80, "/", "http://192.0.2.7/"},
        {"http://192.0.2.7:8080/a?b=1", 0, "192.0.2.7", 8080, "/a?b=1", "http://192.0.2.7:8080/a?b=1"},
        {"192.0.2.7/a.html", 0, "192.0.2.7", 80, "/a.html", "192.0.2.7/a.html"},
        // Without ":" the address names no scheme, so the port stays.
        {"192.0.2.7/y", 8080, "192.0.2.7", 8080, "/y", "192.0.2.7/y"},
        {"192.0.2.7:8080/x", 0, "192.0.2.7", 8080, "/x", "192.0.2.7:8080/x"},
        {"ftp://192.0.2.7/x", 0, "192.0.2.7", 21, "/x", "ftp://192.0.2.7/x"},
        {"gopher://192.0.2.7/x", 0, "192.0.2.7", 70, "/x", "gopher://192.0.2.7/x"},
        {"HTTP://Example.test/A", 0, "Example.test", 80, "/A", "HTTP://Example.test/A"},
        {"http://192.0.2.7" + longPath, 0, "192.0.2.7", 80, longPath.substr(0, 256),
         "http://192.0.2.7" + longPath},
        {"plainname", 0, "plainname", 80, "/", "plainname/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        TNMHTTP http(nullptr);
        http.Port = c.portBefore;
        http.RequestURL = c.url;
        http.ParseURL();
        EXPECT_EQ(http.Host, c.host);
        EXPECT_EQ(http.Port, c.port);
        EXPECT_EQ(http.RequestPath, c.path);
        EXPECT_EQ(http.RequestURL, c.urlAfter);
    }
}

TEST(HttpParseURL, PathFromTheRootKeepsThePreviousHost)
{
    TNMHTTP http(nullptr);
    http.RequestURL = "http://192.0.2.7:8080/first";
    http.ParseURL();
    http.RequestURL = "/other.html";
    http.ParseURL();
    EXPECT_EQ(http.Host, "192.0.2.7");
    EXPECT_EQ(http.Port, 8080);
    EXPECT_EQ(http.RequestPath, "/other.html");
}

TEST(HttpParseURL, RefusesWhatItCannotUse)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Empty URL"},
        {"https://192.0.2.7/", "HTTP Secure Socket is not supported"},
        {"HTTPS://192.0.2.7/", "HTTP Secure Socket is not supported"},
        {"http://192.0.2.7:80x/", "'80x' is not a valid integer value"},
        {"http://192.0.2.7:/", "'' is not a valid integer value"},
    };
    for (const auto &[url, message] : cases) {
        SCOPED_TRACE(url);
        TNMHTTP http(nullptr);
        http.RequestURL = url;
        EXPECT_EQ(errorOf([&] { http.ParseURL(); }), message);
    }
}

TEST(HttpRequest, RefusedAddressesSendNothing)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    EXPECT_THROW(http.Get(""), Exception);
    EXPECT_THROW(http.Get("https://" + peer.address() + "/"), Exception);
    EXPECT_THROW(http.Get("http://127.0.0.1:x" + std::to_string(peer.port()) + "/"), EConvertError);
    EXPECT_TRUE(peer.noConnectionWithin());
}

// ---------------------------------------------------------------- the request text

TEST(HttpRequest, NewComponentState)
{
    TNMHTTP http(nullptr);
    EXPECT_EQ(http.Header, "Head.txt");
    EXPECT_EQ(http.Body, "Default.htm");
    EXPECT_FALSE(http.InputFileMode);
    EXPECT_FALSE(http.OutputFileMode);
    EXPECT_EQ(http.Port, 0);
    EXPECT_EQ(http.ProxyPort, 0);
    EXPECT_EQ(http.Command, cmdGet);
    EXPECT_TRUE(http.EncodePostData);
    ASSERT_NE(http.RequestLines, nullptr);
    EXPECT_EQ(http.RequestLines->Count(), 0);
    EXPECT_FALSE(http.RequestLines->Sorted());
    const THeaderInfo &info = *http.HeaderInfo();
    EXPECT_TRUE(info.LocalMailAddress.empty() && info.LocalProgram.empty() && info.Cookie.empty() &&
                info.Referer.empty() && info.UserId.empty() && info.Password.empty());
}

struct KindCase {
    const char *name;
    std::function<void(TNMHTTP &, const std::string &url)> call;
    std::string requestLine; // empty: none
    std::string extra;       // lines after Content-type
    std::string body;
};

TEST(HttpRequest, EveryKindSendsItsExactText)
{
    const std::vector<KindCase> cases = {
        {"Get", [](TNMHTTP &h, const std::string &u) { h.Get(u); }, "GET /a.html HTTP/1.0", "", ""},
        {"Options", [](TNMHTTP &h, const std::string &u) { h.Options(u); }, "OPTIONS /a.html HTTP/1.0", "",
         ""},
        {"Head", [](TNMHTTP &h, const std::string &u) { h.Head(u); }, "HEAD /a.html HTTP/1.0", "", ""},
        {"Delete", [](TNMHTTP &h, const std::string &u) { h.Delete(u); }, "DELETE /a.html HTTP/1.0", "", ""},
        {"Post", [](TNMHTTP &h, const std::string &u) { h.Post(u, "a=1&b=2"); }, "POST /a.html HTTP/1.0",
         "Content-Length: 13\r\n", "a%3D1%26b%3D2"},
        {"Put", [](TNMHTTP &h, const std::string &u) { h.Put(u, "hello"); }, "PUT /a.html HTTP/1.0",
         "Content-Length: 5\r\n", "hello"},
        {"Patch", [](TNMHTTP &h, const std::string &u) { h.Patch(u, "p=1"); }, "PATCH /a.html HTTP/1.0",
         "Content-Length: 3\r\n", "p=1"},
        {"Trace", [](TNMHTTP &h, const std::string &u) { h.Trace(u, "t t"); }, "TRACE /a.html HTTP/1.0",
         "Content-Length: 3\r\n", "t t"},
        {"Copy", [](TNMHTTP &h, const std::string &u) { h.Copy(u, "http://192.0.2.7/b"); },
         "COPY /a.html HTTP/1.0", "URI-header: http://192.0.2.7/b\r\n", ""},
        {"Move", [](TNMHTTP &h, const std::string &u) { h.Move(u, ""); }, "MOVE /a.html HTTP/1.0",
         "URI-header: \r\n", ""},
        // LINK and UNLINK carry their value in the Link line and no body, so
        // no Content-Length line either.
        {"Link", [](TNMHTTP &h, const std::string &u) { h.Link(u, "<b.html>; rel=next"); },
         "LINK /a.html HTTP/1.0", "Link: <b.html>; rel=next\r\n", ""},
        {"Unlink", [](TNMHTTP &h, const std::string &u) { h.Unlink(u, "<b.html>"); },
         "UNLINK /a.html HTTP/1.0", "Link: <b.html>\r\n", ""},
        // A bare request has no request line: the header lines come first.
        {"BareRequest", [](TNMHTTP &h, const std::string &u) { h.BareRequest(u, "raw\r\n"); }, "",
         "Content-Length: 5\r\n", "raw\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
        TNMHTTP http(nullptr);
        c.call(http, base(peer) + "/a.html");
        ASSERT_TRUE(peer.waitFinished(1));
        const std::string first = c.requestLine.empty() ? "" : c.requestLine + "\r\n";
        EXPECT_EQ(peer.received(0), first + commonLines() + ContentType + c.extra + "\r\n" + c.body);
        EXPECT_EQ(http.Body, "ok");
    }
}

TEST(HttpRequest, KindsWithoutBodySendNoLengthAfterAnUpload)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok, Ok}));
    TNMHTTP http(nullptr);
    http.Put(base(peer) + "/f.txt", "hello");
    http.Head(base(peer) + "/f.txt");
    http.Delete(base(peer) + "/f.txt");
    ASSERT_TRUE(peer.waitFinished(3));
    EXPECT_EQ(peer.received(1), "HEAD /f.txt HTTP/1.0\r\n" + commonLines() + ContentType + "\r\n");
    EXPECT_EQ(peer.received(2), "DELETE /f.txt HTTP/1.0\r\n" + commonLines() + ContentType + "\r\n");
}

TEST(HttpRequest, HeaderInfoLinesInTheirOrder)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
    TNMHTTP http(nullptr);
    THeaderInfo &info = *http.HeaderInfo();
    info.LocalProgram = "Vellumo/1.0";
    info.LocalMailAddress = "user@example.test";
    info.Cookie = "a=1; b=2";
    info.Referer = "http://example.test/from";
    info.UserId = "Aladdin";
    info.Password = "open sesame";
    http.Get(base(peer) + "/");
    // Either credential alone is no credential.
    info.Password.clear();
    http.Get(base(peer) + "/");
    ASSERT_TRUE(peer.waitFinished(2));
    const std::string lines = std::string("User-Agent: Vellumo/1.0\r\n") + "From: user@example.test\r\n" +
                              "Cookie: a=1; b=2\r\n" + "Referer: http://example.test/from\r\n";
    EXPECT_EQ(peer.received(0), "GET / HTTP/1.0\r\n" + commonLines() + lines +
                                    "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" + ContentType +
                                    "\r\n");
    EXPECT_EQ(peer.received(1), "GET / HTTP/1.0\r\n" + commonLines() + lines + ContentType + "\r\n");
}

TEST(HttpRequest, LongCredentialsStayOnOneLine)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    // 30 + 1 + 29 = 60 bytes: more than one 45-byte line of the encoder.
    http.HeaderInfo()->UserId = std::string(30, 'u');
    http.HeaderInfo()->Password = std::string(29, 'p');
    http.Get(base(peer) + "/");
    ASSERT_TRUE(peer.waitFinished(1));
    const std::string token =
        "dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1OnBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw";
    EXPECT_NE(peer.received(0).find("\r\nAuthorization: Basic " + token + "\r\n" + ContentType),
              std::string::npos)
        << peer.received(0);
}

TEST(HttpRequest, ProxyForm)
{
    ScriptedPeer proxy(ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n", Ok, Ok}));
    const std::string proxyLines = "Proxy-Connection: Keep-Alive\r\n";
    {
        TNMHTTP http(nullptr);
        http.Proxy = "127.0.0.1";
        http.ProxyPort = proxy.port();
        // The origin is never contacted: only the proxy is.
        http.Get("http://origin.test/a.html");
        EXPECT_EQ(http.Host, "origin.test");
        EXPECT_EQ(http.Port, 80);
    }
    {
        // No host known yet: the proxy gets no Host line.
        TNMHTTP http(nullptr);
        http.Proxy = "127.0.0.1";
        http.ProxyPort = proxy.port();
        http.Get("/x");
    }
    ASSERT_TRUE(proxy.waitFinished(3));
    EXPECT_EQ(proxy.received(0), "GET http://origin.test/a.html HTTP/1.0\r\n" + proxyLines +
                                     commonLines("origin.test") + ContentType + "\r\n");
    // A path from the root goes on the request line as it came, for the previous host.
    EXPECT_EQ(proxy.received(1),
              "GET /b HTTP/1.0\r\n" + proxyLines + commonLines("origin.test") + ContentType + "\r\n");
    EXPECT_EQ(proxy.received(2),
              "GET /x HTTP/1.0\r\n" + proxyLines + Accept1 + Accept2 + ContentType + "\r\n");
}

TEST(HttpRequest, PostEncodingAndRawData)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok, Ok}));
    TNMHTTP http(nullptr);
    http.Post(base(peer) + "/form", "a b");
    http.Post(base(peer) + "/form", "");
    http.EncodePostData = false;
    http.Post(base(peer) + "/form", "a b");
    ASSERT_TRUE(peer.waitFinished(3));
    const std::string head = "POST /form HTTP/1.0\r\n" + commonLines() + ContentType;
    EXPECT_EQ(peer.received(0), head + "Content-Length: 3\r\n\r\na+b");
    EXPECT_EQ(peer.received(1), head + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(peer.received(2), head + "Content-Length: 3\r\n\r\na b");
}

TEST(HttpRequest, BodyFromAFile)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += static_cast<char>(i % 256); // NULs and '&' go out unencoded
    const std::string path = dir.file("body.bin", content);
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    http.OutputFileMode = true;
    http.Header = dir.path("head.txt");
    http.Post(base(peer) + "/upload", path);
    ASSERT_TRUE(peer.waitFinished(1));
    EXPECT_EQ(peer.received(0), "POST /upload HTTP/1.0\r\n" + commonLines() + ContentType +
                                    "Content-Length: 1000\r\n\r\n" + content);
}

TEST(HttpRequest, MissingBodyFileFailsBeforeConnecting)
{
    TempDir dir;
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    bool connected = false;
    http.OnConnect = [&](TObject *) { connected = true; };
    http.OutputFileMode = true;
    const std::string missing = dir.path("missing.bin");
    EXPECT_EQ(errorOf<EFOpenError>([&] { http.Put(base(peer) + "/f", missing); }),
              "Cannot open file " + missing);
    EXPECT_TRUE(peer.noConnectionWithin());
    EXPECT_FALSE(connected);
}

TEST(HttpRequest, BigTextsAndNulsAreSentWhole)
{
    // More than one 65535-byte block, with NULs inside: the Content-Length
    // line counts every byte, so every byte must go out.
    std::string body;
    for (size_t i = 0; i < 200000; ++i)
        body += static_cast<char>(i % 253);
    const std::string cookie(100000, 'c');
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    http.HeaderInfo()->Cookie = cookie;
    http.Put(base(peer) + "/big", body);
    ASSERT_TRUE(peer.waitFinished(1));
    EXPECT_EQ(peer.received(0), "PUT /big HTTP/1.0\r\n" + commonLines() + "Cookie: " + cookie + "\r\n" +
                                    ContentType + "Content-Length: 200000\r\n\r\n" + body);
    EXPECT_EQ(http.Body, "ok");
}

TEST(HttpRequest, RequestLinesHoldTheLastRequest)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
    TNMHTTP http(nullptr);
    http.Copy(base(peer) + "/a", "http://192.0.2.7/b");
    ASSERT_EQ(http.RequestLines->Count(), 6);
    EXPECT_EQ((*http.RequestLines)[0], "COPY /a HTTP/1.0");
    EXPECT_EQ((*http.RequestLines)[1], "Host: 127.0.0.1");
    EXPECT_EQ((*http.RequestLines)[5], "URI-header: http://192.0.2.7/b");
}

} // namespace
