// SPDX-License-Identifier: Apache-2.0
// https through the HTTP client, end to end: nginx with TLS and a certificate
// of a throw-away CA, redirects between http and https, a proxy tunnel.
#include "http/NMHttp.h"
#include "support/NginxServer.h"
#include "support/TempFiles.h"
#include "support/TinyproxyServer.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// One nginx serves the whole suite, while gtest builds a new fixture, and so a new client, for
// each test. Proxy, credentials or a cleared CA file set in one test therefore never reach the
// next.
class TlsHttp : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server =
            std::make_unique<NginxServer>(std::vector<NginxTlsSite>{{TestCertificates::shared().good()}});
    }
    // Ends nginx with the suite instead of leaving it to the destruction of statics at program
    // exit.
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        // Both settings are the baseline that tests start from; the untrusted certificate test
        // takes the CA file away again.
        http.AllowHttps = true;
        http.TlsCAFile = TestCertificates::shared().caFile();
    }

    static std::unique_ptr<NginxServer> server;
    TNMHTTP http{nullptr};
};

std::unique_ptr<NginxServer> TlsHttp::server;

} // namespace

TEST_F(TlsHttp, HeaderAndBodyByteExact)
{
    // 2 MiB + 17 is 2097169 bytes, an odd size, so the transfer cannot end on an even block
    // boundary.
    const std::string large = server->largeFile(2 * 1024 * 1024 + 17);
    for (const std::string &path : {std::string("/index.html"), large}) {
        SCOPED_TRACE(path);
        http.Get(server->httpsUrl(path));
        EXPECT_EQ(http.ReplyNumber, 200);
        EXPECT_TRUE(http.Header.starts_with("HTTP/1.1 200 OK\r\n")) << http.Header;
        EXPECT_TRUE(http.Header.ends_with("\r\n\r\n"));
        // Compared inside EXPECT_TRUE so that a mismatch prints the size below and not two
        // megabytes of body.
        EXPECT_TRUE(http.Body == readFile(server->docroot() + path))
            << "body of " << http.Body.size() << " bytes";
        // The connection is down after each Get, so the next round of the loop makes its own
        // handshake.
        EXPECT_FALSE(http.Connected);
    }
}

TEST_F(TlsHttp, RedirectsBetweenHttpAndHttps)
{
    struct Case {
        std::string start;
        std::string end;
    };
    const std::vector<Case> cases = {
        {server->url("/to-https"), server->httpsUrl("/index.html")},
        {server->httpsUrl("/to-http"), server->url("/index.html")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        http.Get(c.start);
        EXPECT_EQ(http.ReplyNumber, 200);
        // RequestURL holds the address that answered last, which shows that the redirect was
        // followed and where it led.
        EXPECT_EQ(http.RequestURL, c.end);
        EXPECT_EQ(http.Body, readFile(server->docroot() + "/index.html"));
    }
}

TEST_F(TlsHttp, CredentialsGoToHttpsButNotOnToPlainHttpOfTheSameHostAndPort)
{
    http.HeaderInfo()->UserId = "user";
    http.HeaderInfo()->Password = "secret";
    http.Get(server->httpsUrl("/headers"));
    // Shows first that the credentials are sent at all; without this the empty values checked
    // below would prove nothing.
    EXPECT_NE(http.Body.find("Authorization: Basic "), std::string::npos) << http.Body;

    // Only the scheme changes: the plain request reaches the same TLS port,
    // where nginx answers plain http with what the request carried.
    http.Get(server->httpsUrl("/to-http-here"));
    EXPECT_EQ(http.RequestURL, "http://127.0.0.1:" + std::to_string(server->tlsPort()) + "/headers");
    // Both header names come back with nothing after them: the plain request carried neither
    // credentials nor a cookie.
    EXPECT_EQ(http.Body, "Authorization: \nCookie: \n");
}

TEST_F(TlsHttp, ThroughAProxyTunnel)
{
    TinyproxyServer proxy;
    http.Proxy = "127.0.0.1";
    http.ProxyPort = proxy.port();
    http.Get(server->httpsUrl("/index.html", 0, "localhost"));
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.Body, readFile(server->docroot() + "/index.html"));
    // A direct connection would deliver the same body, so only the proxy's log proves that the
    // tunnel was used.
    EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(server->tlsPort())), std::string::npos)
        << proxy.log();
    // The handshake names the server; the proxy's credentials stay outside the tunnel.
    http.ProxyUserId = "user";
    http.ProxyPassword = "pw";
    http.Get(server->httpsUrl("/tls-request", 0, "localhost"));
    // The first line is the name given in the handshake, the second the empty value of a header
    // that did not reach nginx.
    EXPECT_EQ(http.Body, "localhost\nProxy-Authorization: \n");
}

TEST_F(TlsHttp, AnUntrustedCertificateEndsTheTransactionWithItsReason)
{
    http.TlsCAFile.clear();
    // Stays empty when nothing is thrown, so the search below fails for a missing error as well as
    // for a wrong reason.
    std::string message;
    try {
        http.Get(server->httpsUrl("/index.html"));
    } catch (const ECertificateError &e) {
        message = e.Message;
    }
    EXPECT_NE(message.find("unknown issuer"), std::string::npos) << message;
    EXPECT_FALSE(http.Connected);
}

// Most servers end with the TCP close alone, without TLS's closing alert: the
// stream then ends as a plain one does, and the reply's own framing decides.
TEST_F(TlsHttp, AServerThatClosesWithoutTheClosingAlertEndsTheReplyLikeATcpClose)
{
    const CertificateFiles site = TestCertificates::shared().good();
    http.ModernRules = true;
    {
        SCOPED_TRACE("no length, then a complete length");
        // The replies are served in order, one for each connection. The first body has no length
        // and ends with the close; the second is complete at its 5 bytes.
        TlsPeer peer(site, {"HTTP/1.0 200 OK\r\n\r\nuntil the end",
                            "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfive!"});
        const std::string url = "https://localhost:" + std::to_string(peer.port()) + "/";
        http.Get(url);
        EXPECT_EQ(http.Body, "until the end");
        http.Get(url);
        EXPECT_EQ(http.Body, "five!");
        EXPECT_TRUE(peer.received().starts_with("GET / HTTP/1.0\r\n")) << peer.received();
    }
    {
        SCOPED_TRACE("a redirect is followed");
        // The relative Location keeps scheme, host and port, so the second request comes back to
        // this peer and takes the second reply.
        TlsPeer peer(site, {"HTTP/1.0 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
                            "HTTP/1.0 200 OK\r\n\r\narrived"});
        http.Get("https://localhost:" + std::to_string(peer.port()) + "/");
        EXPECT_EQ(http.ReplyNumber, 200);
        EXPECT_EQ(http.Body, "arrived");
        EXPECT_TRUE(peer.received(1).starts_with("GET /next HTTP/1.0\r\n")) << peer.received(1);
    }
    {
        SCOPED_TRACE("a short body");
        // 100 bytes are announced and 10 arrive. The close cannot pass for the end of this body,
        // so Get throws, yet Body keeps what came.
        TlsPeer peer(site, {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nten bytes!"});
        EXPECT_THROW(http.Get("https://localhost:" + std::to_string(peer.port()) + "/"), EIncompleteBody);
        EXPECT_EQ(http.Body, "ten bytes!");
        EXPECT_FALSE(http.Connected);
    }
}
