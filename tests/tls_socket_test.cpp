// SPDX-License-Identifier: Apache-2.0
// TLS under the socket component, against nginx with certificates made by the
// test: the handshake and its verification, transfers, notifications and
// peeks through the session, and the waits that end a handshake.
#include "socket/Psock.h"
#include "support/NginxServer.h"
#include "support/ScriptedPeer.h"
#include "support/SocketTestUtil.h"
#include "support/TempFiles.h"
#include "support/Throws.h"
#include "support/TinyproxyServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

using socktest::later;
using socktest::pumpUntil;

namespace
{

enum Site { Good, OtherName, Expired, OldProtocol };

class TlsSocket : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const TestCertificates &certificates = TestCertificates::shared();
        server = std::make_unique<NginxServer>(std::vector<NginxTlsSite>{
            {certificates.good()},
            {certificates.otherName()},
            {certificates.expired()},
            {certificates.good(), "TLSv1.1"},
        });
    }
    static void TearDownTestSuite() { server.reset(); }

    // Connects to the site by host and runs the handshake for name.
    void open(Site site, const std::string &host = "127.0.0.1", std::optional<std::string> name = {})
    {
        sock.Host = host;
        sock.Port = server->tlsPort(site);
        sock.Connect();
        sock.StartTls(name.value_or(host));
    }

    // Sends a GET for path and reads the reply header up to its blank line.
    std::string get(const std::string &path)
    {
        sock.Write("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
        std::string header, line;
        do {
            sock.ReadLn(line);
            header += line;
        } while (!line.empty() && line != "\r\n");
        return header;
    }

    static std::string caFile() { return TestCertificates::shared().caFile(); }

    static std::unique_ptr<NginxServer> server;
    TPowersock sock{nullptr};
};

std::unique_ptr<NginxServer> TlsSocket::server;

// An environment variable set for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const std::string &value) : FName(name)
    {
        if (const char *old = std::getenv(name))
            FOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    const char *FName;
    std::optional<std::string> FOld;
};

} // namespace

TEST_F(TlsSocket, BinaryFileArrivesByteExactAndTheCloseIsNoticed)
{
    const uint64_t size = 3 * 1024 * 1024 + 4321;
    const std::string path = server->largeFile(size);
    int disconnects = 0;
    sock.OnDisconnect = [&](TObject *) { ++disconnects; };
    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        disconnects = 0;
        sock.TlsCAFile = caFile();
        open(Good, host);
        const std::string header = get(path);
        EXPECT_TRUE(header.starts_with("HTTP/1.1 200 OK\r\n")) << header;
        EXPECT_NE(header.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
        std::string body;
        sock.CaptureString(body, -1);
        ASSERT_EQ(body.size(), size);
        size_t firstWrong = 0;
        while (firstWrong < size && body[firstWrong] == NginxServer::largeFileByte(firstWrong))
            ++firstWrong;
        EXPECT_EQ(firstWrong, size);
        // The server's end came through the session as a close notification.
        EXPECT_TRUE(pumpUntil([&] { return disconnects == 1; }));
        EXPECT_FALSE(sock.Connected);
    }
}

TEST_F(TlsSocket, RequestAndReplyInPieces)
{
    // A request body sent in several blocks and a reply read in lines.
    sock.TlsCAFile = caFile();
    open(Good);
    // More than the socket buffers hold, so sending waits for room.
    const std::string block(60000, 'x');
    const int blocks = 80;
    sock.Write("POST /index.html HTTP/1.0\r\nHost: localhost\r\nContent-Length: " +
               std::to_string(block.size() * blocks) + "\r\n\r\n");
    for (int i = 0; i < blocks; ++i)
        sock.SendBuffer(block.data(), static_cast<uint16_t>(block.size()));
    std::string line;
    sock.ReadLn(line);
    // nginx refuses a POST to a static file and reads the body away.
    EXPECT_EQ(line, "HTTP/1.1 405 Not Allowed\r\n");
}

TEST_F(TlsSocket, InsideAProxyTunnel)
{
    // The tunnel's answer is read in the clear, then TLS starts on the same
    // connection, with the end-to-end server's name.
    TinyproxyServer proxy;
    sock.Proxy = "127.0.0.1";
    sock.ProxyPort = proxy.port();
    sock.Host = "localhost";
    sock.TlsCAFile = caFile();
    sock.Connect();
    const std::string target = "127.0.0.1:" + std::to_string(server->tlsPort(Good));
    sock.Write("CONNECT " + target + " HTTP/1.0\r\n\r\n");
    std::string line;
    sock.ReadLn(line);
    EXPECT_TRUE(line.starts_with("HTTP/1.0 200 ")) << line;
    while (!line.empty() && line != "\r\n")
        sock.ReadLn(line);
    sock.StartTls("localhost");
    EXPECT_TRUE(get("/index.html").starts_with("HTTP/1.1 200 OK\r\n"));
    std::string body;
    sock.CaptureString(body, -1);
    EXPECT_EQ(body, readFile(server->docroot() + "/index.html"));
    EXPECT_NE(proxy.log().find("CONNECT " + target), std::string::npos);
}

TEST_F(TlsSocket, VerificationFailuresNameTheirReason)
{
    struct Case {
        Site site;
        std::string host;
        std::string name; // the name the certificate must carry
        std::string caFile;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {Good, "127.0.0.1", "127.0.0.1", "", "unknown issuer"},
        {OtherName, "127.0.0.1", "127.0.0.1", caFile(), "certificate is for another name"},
        {OtherName, "localhost", "localhost", caFile(), "certificate is for another name"},
        {Good, "127.0.0.1", "other.example", caFile(), "certificate is for another name"},
        {Expired, "127.0.0.1", "127.0.0.1", caFile(), "certificate has expired"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " " + c.reason);
        TPowersock verifying(nullptr);
        verifying.Host = c.host;
        verifying.Port = server->tlsPort(c.site);
        verifying.TlsCAFile = c.caFile;
        verifying.Connect();
        const std::string message = errorOf<ECertificateError>([&] { verifying.StartTls(c.name); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
        verifying.Disconnect();

        // Without verification the same server serves.
        TPowersock trusting(nullptr);
        trusting.Host = c.host;
        trusting.Port = server->tlsPort(c.site);
        trusting.TlsVerify = false;
        trusting.Connect();
        trusting.StartTls(c.name);
        trusting.Write("GET /index.html HTTP/1.0\r\n\r\n");
        std::string line;
        trusting.ReadLn(line);
        EXPECT_EQ(line, "HTTP/1.1 200 OK\r\n");
    }
}

// A fingerprint in TlsAccepted lets that one certificate through a failed
// verification, and only that one; the certificate met is described, refused
// or not.
TEST_F(TlsSocket, AnAcceptedFingerprintPassesThatCertificateAlone)
{
    const TestCertificates &certificates = TestCertificates::shared();
    const std::string good = TestCertificates::sha256Fingerprint(certificates.good().certificate);
    const std::string expired = TestCertificates::sha256Fingerprint(certificates.expired().certificate);
    ASSERT_EQ(good.size(), 95u) << good;
    ASSERT_NE(good, expired);

    // Refused, yet described.
    errorOf<ECertificateError>([&] { open(Expired); });
    EXPECT_EQ(sock.TlsPeer.Fingerprint, expired);
    EXPECT_EQ(sock.TlsPeer.Subject, "CN=expired");
    EXPECT_EQ(sock.TlsPeer.Issuer, "CN=Vellumo Test CA");
    EXPECT_EQ(sock.TlsPeer.NotBefore, "2020-01-01 00:00:00 UTC");
    EXPECT_EQ(sock.TlsPeer.NotAfter, "2020-01-02 00:00:00 UTC");
    EXPECT_FALSE(sock.TlsLookedPast);
    sock.Disconnect();

    sock.TlsAccepted = {good};
    open(Good);
    EXPECT_TRUE(sock.TlsLookedPast);
    EXPECT_EQ(sock.TlsPeer.Fingerprint, good);
    EXPECT_EQ(get("/index.html").substr(0, 17), "HTTP/1.1 200 OK\r\n");
    sock.Disconnect();

    // Another certificate at a server of the same name is asked about anew.
    errorOf<ECertificateError>([&] { open(Expired); });
    EXPECT_FALSE(sock.TlsLookedPast);
    EXPECT_EQ(sock.TlsPeer.Fingerprint, expired);
    sock.Disconnect();

    // A certificate that verifies needs no looking past.
    sock.TlsCAFile = caFile();
    open(Good);
    EXPECT_FALSE(sock.TlsLookedPast);
    EXPECT_EQ(sock.TlsPeer.Fingerprint, good);
    sock.Disconnect();

    // A connection without TLS has no certificate.
    sock.Port = server->port();
    sock.Connect();
    EXPECT_TRUE(sock.TlsPeer.Fingerprint.empty());
    EXPECT_FALSE(sock.TlsLookedPast);
}

TEST_F(TlsSocket, TrustComesFromTheCaFileOrOpenSslsDefaultPaths)
{
    TempDir dir("vellumo-trust");
    const std::string hashed = dir.path("hashed");
    ASSERT_EQ(std::system(("mkdir '" + hashed + "' && cp '" + caFile() + "' '" + hashed +
                           "/' && openssl rehash '" + hashed + "' 2>/dev/null")
                              .c_str()),
              0);
    struct Case {
        const char *variable; // null: none
        std::string value;
        std::string caFile;
    };
    const std::vector<Case> cases = {
        {nullptr, "", caFile()},
        {"SSL_CERT_FILE", caFile(), ""},
        {"SSL_CERT_DIR", hashed, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "TlsCAFile");
        std::optional<ScopedEnv> env;
        if (c.variable)
            env.emplace(c.variable, c.value);
        TPowersock trusting(nullptr);
        trusting.TlsCAFile = c.caFile;
        trusting.Host = "localhost";
        trusting.Port = server->tlsPort(Good);
        trusting.Connect();
        EXPECT_NO_THROW(trusting.StartTls("localhost"));
    }
}

TEST_F(TlsSocket, OtherHandshakeFailuresAreTlsErrors)
{
    ScriptedPeer closing({{PeerStep::close()}});
    struct Case {
        std::string what;
        uint16_t port;
        std::string caFile;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"plain http server", server->port(), caFile(), "TLS handshake failed: "},
        {"server that hangs up", closing.port(), caFile(), "TLS handshake failed: "},
        {"server below TLS 1.2", server->tlsPort(OldProtocol), caFile(), "TLS handshake failed: "},
        {"unreadable CA file", server->tlsPort(Good), "/nonexistent/ca.pem", "/nonexistent/ca.pem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPowersock failing(nullptr);
        failing.Host = "127.0.0.1";
        failing.Port = c.port;
        failing.TlsCAFile = c.caFile;
        failing.Connect();
        bool certificate = false;
        std::string message;
        try {
            failing.StartTls("127.0.0.1");
        } catch (const ECertificateError &) {
            certificate = true;
        } catch (const ETlsError &e) {
            message = e.Message;
        }
        EXPECT_FALSE(certificate);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST_F(TlsSocket, TimeLimitCancelAndAbortEndAHandshakeWithASilentServer)
{
    struct Case {
        const char *what;
        std::function<socktest::Later(TPowersock &)> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"time limit",
         [](TPowersock &s) {
             s.TimeOut = 200;
             return socktest::Later();
         },
         "TLS Handshake Timed out"},
        {"cancel", [](TPowersock &s) { return later(200, [&s] { s.Cancel(); }); }, "TLS Handshake Canceled"},
        {"abort", [](TPowersock &s) { return later(200, [&s] { s.Abort(); }); }, "TLS Handshake Canceled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        socktest::Connected silent({PeerStep::hold(20000)});
        TPowersock &waiting = silent.sock;
        const socktest::Later pending = c.arrange(waiting);
        std::string message;
        bool tlsError = false;
        try {
            waiting.StartTls("127.0.0.1");
        } catch (const ETlsError &) {
            tlsError = true;
        } catch (const ESockError &e) {
            message = e.Message;
        }
        EXPECT_FALSE(tlsError);
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(waiting.Canceled);
    }
}

TEST_F(TlsSocket, DecryptedDataInTheSessionIsAnnouncedAndSeenByAPeek)
{
    sock.TlsCAFile = caFile();
    open(Good);
    int arrivals = 0;
    sock.OnDataArrived = [&](TObject *) { ++arrivals; };
    // HTTP/1.1 keeps the connection open: no end of stream stirs the socket.
    sock.Write("GET /page.html HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(pumpUntil([&] { return arrivals > 0; }));
    // Give the whole reply time to arrive; the first line's read takes it all
    // into the session, which decrypts ahead of what it hands out.
    socktest::pumpFor(300);
    std::string line;
    sock.ReadLn(line);
    ASSERT_EQ(line, "HTTP/1.1 200 OK\r\n");
    // Nothing new reaches the socket now, yet the rest of the reply waits in
    // the session: a notification must come for it, and a peek must see it.
    arrivals = 0;
    EXPECT_TRUE(pumpUntil([&] { return arrivals > 0; }));
    EXPECT_TRUE(sock.DataAvailable());
    char peeked[7] = {};
    ASSERT_EQ(ws::recv(sock.SocketHandle, peeked, 6, ws::WS_MSG_PEEK), 6);
    EXPECT_STREQ(peeked, "Server");
    sock.ReadLn(line);
    EXPECT_TRUE(line.starts_with("Server: nginx")) << line;
}
