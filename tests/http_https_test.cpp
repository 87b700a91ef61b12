// SPDX-License-Identifier: Apache-2.0
// https addresses in the HTTP client (AllowHttps): how they are split, and
// the tunnel through a proxy, against scripted peers. The TLS exchanges
// themselves are tested against nginx with TLS.
#include "http/NMHttp.h"
#include "support/NginxServer.h"
#include "support/ScriptedPeer.h"
#include "support/TestCertificates.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

namespace
{

TEST(HttpsAddress, SplitWithItsOwnDefaultPort)
{
    struct Case {
        std::string url;
        std::string host;
        int32_t port;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"https://192.0.2.7", "192.0.2.7", 443, "/"},
        {"HTTPS://Example.test:8443/a?b=1", "Example.test", 8443, "/a?b=1"},
        {"http://192.0.2.7/x", "192.0.2.7", 80, "/x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        TNMHTTP http(nullptr);
        http.AllowHttps = true;
        http.RequestURL = c.url;
        http.ParseURL();
        EXPECT_EQ(http.Host, c.host);
        EXPECT_EQ(http.Port, c.port);
        EXPECT_EQ(http.RequestPath, c.path);
    }
}

TEST(HttpsProxy, TunnelIsAskedForBeforeAnythingElse)
{
    struct Case {
        std::string proxyReply;
        std::string error; // empty: any TLS failure (the peer speaks no TLS)
    };
    const std::vector<Case> cases = {
        {"HTTP/1.0 403 Forbidden\r\nX-Why: policy\r\n\r\n",
         "The proxy refused the tunnel to origin.test:8443: HTTP/1.0 403 Forbidden"},
        {"", "The proxy refused the tunnel to origin.test:8443: "},
        {"HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\nnot a TLS server", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.proxyReply);
        ScriptedPeer proxy({{PeerStep::readRequest(), PeerStep::send(c.proxyReply), PeerStep::close()}});
        TNMHTTP http(nullptr);
        http.AllowHttps = true;
        http.Proxy = "127.0.0.1";
        http.ProxyPort = proxy.port();
        http.TimeOut = 10000;
        http.HeaderInfo()->UserId = "user";
        http.HeaderInfo()->Password = "secret";
        try {
            http.Get("https://origin.test:8443/private");
            ADD_FAILURE() << "no exception";
        } catch (const ETlsError &e) {
            EXPECT_EQ(c.error, "") << e.Message;
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message, c.error);
        }
        ASSERT_TRUE(proxy.waitFinished(1));
        // Only the CONNECT request went out in the clear; the request itself never did.
        const std::string sent = proxy.received(0);
        EXPECT_TRUE(sent.starts_with("CONNECT origin.test:8443 HTTP/1.0\r\nHost: origin.test:8443\r\n\r\n"))
            << sent;
        EXPECT_EQ(sent.find("GET "), std::string::npos);
        EXPECT_EQ(sent.find("Authorization"), std::string::npos);
        EXPECT_FALSE(http.Connected);
    }
}

// The proxy's credentials go on CONNECT; the server's never go to the proxy.
TEST(HttpsProxy, TunnelCarriesTheProxyCredentials)
{
    ScriptedPeer proxy(
        {{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"),
          PeerStep::close()}});
    TNMHTTP http(nullptr);
    http.AllowHttps = true;
    http.Proxy = "127.0.0.1";
    http.ProxyPort = proxy.port();
    http.ProxyUserId = "proxyuser";
    http.ProxyPassword = "proxypw";
    http.HeaderInfo()->UserId = "user";
    http.HeaderInfo()->Password = "secret";
    EXPECT_EQ(errorOf<ETunnelRefused>([&] { http.Get("https://origin.test/"); }),
              "The proxy refused the tunnel to origin.test:443: HTTP/1.0 407 Proxy Authentication Required");
    ASSERT_TRUE(proxy.waitFinished(1));
    EXPECT_EQ(proxy.received(0), "CONNECT origin.test:443 HTTP/1.0\r\nHost: origin.test:443\r\n"
                                 "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cHc=\r\n\r\n");
}

TEST(HttpsNginx, FetchesAndKeepsCredentialsToTheirScheme)
{
    const TestCertificates &certificates = TestCertificates::shared();
    NginxServer nginx({NginxTlsSite{certificates.good()}});
    TNMHTTP http(nullptr);
    http.AllowHttps = true;
    http.TlsCAFile = certificates.caFile();
    http.TimeOut = 20000;
    http.Get(nginx.httpsUrl("/page.html"));
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.Body.size(), 1024u);

    // The same host and port, only the scheme changes: the credentials and
    // the cookie that went to https stay there.
    for (const bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "modern" : "original");
        http.ModernRules = modern;
        http.HeaderInfo()->UserId = "user";
        http.HeaderInfo()->Password = "secret";
        http.Get(nginx.httpsUrl("/headers"));
        EXPECT_EQ(http.Body, "Authorization: Basic dXNlcjpzZWNyZXQ=\nCookie: \n");
        http.Get(nginx.httpsUrl("/to-http-here"));
        EXPECT_EQ(http.Redirects, 1);
        EXPECT_EQ(http.RequestURL, "http://127.0.0.1:" + std::to_string(nginx.tlsPort()) + "/headers");
        EXPECT_EQ(http.Body, "Authorization: \nCookie: \n");
    }
}

} // namespace
