// SPDX-License-Identifier: Apache-2.0
// httpget forges nothing: a server's text in a message reaches the terminal
// (and -w's %{errormsg}) escaped, an address in a message shows its password
// as "***", and where -u and -H Host go on a redirect is the client's one
// origin rule. Each case runs beside curl on the same scripted server where
// curl is the reference.
#include "http/Address.h"
#include "support/NginxServer.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace
{

const char Curl[] = "/usr/bin/curl";

// No proxy from the environment reaches either program.
RunOptions noProxy()
{
    RunOptions o;
    for (const char *name : {"http_proxy", "https_proxy", "no_proxy", "all_proxy"}) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char ch) { return std::toupper(ch); });
        o.dropEnv.push_back(name);
        o.dropEnv.push_back(upper);
    }
    return o;
}

// curl as the reference: HTTP/1.1 as httpget speaks it, errors shown.
Outcome curl(std::vector<std::string> args)
{
    args.insert(args.begin(), {Curl, "-0", "-s", "-S"});
    return run(std::move(args), noProxy());
}

Outcome httpgetQuiet(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-s", "-S"});
    return httpget(std::move(args), noProxy());
}

// Whether text holds a control character other than the line ends of the messages.
bool holdsControl(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return (byte < 0x20 && ch != '\n') || byte == 0x7f;
    });
}

// Each "PORT" in the arguments becomes the peer's port.
std::vector<std::string> aimed(std::vector<std::string> args, uint16_t port)
{
    for (std::string &a : args)
        for (size_t at; (at = a.find("PORT")) != std::string::npos;)
            a.replace(at, 4, std::to_string(port));
    return args;
}

} // namespace

// A reason phrase, a Content-Encoding, a Location host and a proxy's CONNECT
// reply that would set the terminal's title and colours. curl prints a number
// or a fixed text; httpget quotes the server, escaped.
TEST(HttpgetSafety, AServersTextReachesTheTerminalEscaped)
{
    const std::string evil = "\x1b]0;PWNED\x07\x1b[31mRED";
    const std::string shown = "\\x1B]0;PWNED\\x07\\x1B[31mRED";
    struct Case {
        std::string reply;
        std::vector<std::string> args; // PORT: the scripted server's
        int status;
        int curlStatus;
        std::string part; // of httpget's message
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 404 " + evil + "\r\nContent-Length: 0\r\n\r\n",
         {"-f", "http://127.0.0.1:PORT/"},
         22,
         22,
         "answered HTTP/1.1 404 " + shown + "\n"},
        {"HTTP/1.1 404 " + evil + "\r\nContent-Length: 0\r\n\r\n",
         {"--fail-with-body", "http://127.0.0.1:PORT/"},
         22,
         22,
         "answered HTTP/1.1 404 " + shown + "\n"},
        {"HTTP/1.1 200 " + evil + "\r\nContent-Length: 2\r\n\r\nok",
         {"-C", "5", "-o", "/dev/null", "http://127.0.0.1:PORT/"},
         33,
         33,
         "does not resume at byte 5 (HTTP/1.1 200 " + shown + ")"},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: " + evil + "\r\nContent-Length: 2\r\n\r\nok",
         {"--compressed", "http://127.0.0.1:PORT/"},
         61,
         61,
         "content encoding '" + shown + "'"},
        {"HTTP/1.1 302 Found\r\nLocation: http://%1b%5d0%3bPWNED%07/\r\n\r\n",
         {"-L", "http://127.0.0.1:PORT/"},
         3,
         3,
         "'\\x1B]0;PWNED\\x07' is not a host name"},
        {"HTTP/1.0 403 " + evil + "\r\n\r\n",
         {"-x", "127.0.0.1:PORT", "https://origin.invalid/"},
         56,
         56,
         "HTTP/1.0 403 " + shown + "\n"},
        // Stricter than curl, which takes the chunked body: the client's own
        // message quotes the coding, and httpget escapes what it prints.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: x\x1b[31m, chunked\r\n\r\n0\r\n\r\n",
         {"http://127.0.0.1:PORT/"},
         61,
         0,
         "Transfer-Encoding 'x\\x1B[31m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        for (const bool isCurl : {true, false}) {
            ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply}));
            std::vector<std::string> args = aimed(c.args, peer.port());
            // -w's %{errormsg} quotes the message too.
            args.insert(args.begin(), {"-w", "%{errormsg}"});
            const Outcome r = isCurl ? curl(args) : httpgetQuiet(args);
            EXPECT_EQ(r.status, isCurl ? c.curlStatus : c.status) << r.err;
            EXPECT_FALSE(holdsControl(r.err)) << r.err;
            EXPECT_FALSE(holdsControl(r.out)) << r.out;
            if (!isCurl) {
                EXPECT_NE(r.err.find(c.part), std::string::npos) << r.err;
                EXPECT_NE(r.out.find(c.part.substr(0, c.part.find('\n'))), std::string::npos) << r.out;
            }
        }
    }
}

// The user's password never reaches a message, whatever the scheme, also
// when the address does not parse; curl's proxy message shows it, ours not.
TEST(HttpgetSafety, MessagesShowAnAddressWithItsPasswordMasked)
{
    struct Case {
        std::optional<std::string> location; // served to -L when set
        std::vector<std::string> args;
        int status;
        std::optional<int> curlStatus; // none: curl speaks that scheme
        std::string part;
    };
    const std::string found = "HTTP/1.0 302 Found\r\nLocation: ";
    const std::vector<Case> cases = {
        {{}, {"http://u:S3cr3t@127.0.0.1:99999/"}, 3, 3, "'http://u:***@127.0.0.1:99999/'"},
        {{}, {"http://u:S3cr3t@127.0.0.1/a b"}, 3, 3, "'http://u:***@127.0.0.1/a b'"},
        {{}, {"http://u:S3cr3t@/"}, 3, 3, "'http://u:***@/'"},
        {{}, {"ftp://u:S3cr3t@127.0.0.1:1/"}, 1, {}, "ftp://u:***@127.0.0.1:1/"},
        {{},
         {"-x", "http://u:pa/ss@127.0.0.1:1", "http://origin.invalid/"},
         5,
         5,
         "-x http://u:***@127.0.0.1:1"},
        {{}, {"-x", "u:pa/ss@127.0.0.1:1", "http://origin.invalid/"}, 5, 5, "-x u:***@127.0.0.1:1"},
        {"http://u:S3cr3t@127.0.0.1:99999/", {}, 3, 3, "'http://u:***@127.0.0.1:99999/'"},
        {"ftp://u:S3cr3t@127.0.0.1/", {}, 1, {}, "ftp://u:***@127.0.0.1/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + c.location.value_or(""));
        for (const bool isCurl : {true, false}) {
            if (isCurl && !c.curlStatus)
                continue;
            ScriptedPeer peer(ScriptedPeer::httpReplies({found + c.location.value_or("") + "\r\n\r\n"}));
            std::vector<std::string> args = c.args;
            if (c.location)
                args = {"-L", "http://127.0.0.1:" + std::to_string(peer.port()) + "/"};
            const Outcome r = isCurl ? curl(args) : httpgetQuiet(args);
            EXPECT_EQ(r.status, isCurl ? *c.curlStatus : c.status) << r.err;
            if (!isCurl) {
                EXPECT_EQ(r.err.find("S3cr3t"), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("pa/ss"), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(c.part), std::string::npos) << r.err;
            }
        }
    }
}

TEST(HttpgetSafety, ShownAddressMasksAnyPasswordAndEscapesControls)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://u:S3cr3t@h/", "http://u:***@h/"},
        {"HTTPS://u:S3cr3t@h:99999/p?q", "HTTPS://u:***@h:99999/p?q"},
        {"gopher+x://u:S3cr3t@h", "gopher+x://u:***@h"},
        {"u:S3cr3t@h:1", "u:***@h:1"},
        {"//u:S3cr3t@h/", "//u:***@h/"},
        {"http://u:p@ss@h/", "http://u:***@h/"},
        {"http://u:pa/ss@h:1/", "http://u:***@h:1/"},
        {"http://u:pa?ss@h/", "http://u:***@h/"},
        {"http://u:@h/", "http://u:***@h/"},
        {"http://u:S3cr3t@h/\x1b[31m", "http://u:***@h/\\x1B[31m"},
        // No password: nothing to hide, a port and a path with "@" stay.
        {"http://u@h/", "http://u@h/"},
        {"http://h:8080/users/@me", "http://h:8080/users/@me"},
        {"http://h/a:b@c", "http://h/a:b@c"},
        {"h:8080", "h:8080"},
        {"", ""},
    };
    for (const auto &[address, shown] : cases)
        EXPECT_EQ(shownAddress(address), shown) << address;
}

// -u USER: (an empty password, which the client itself never sends) and a
// -H Host line follow the client's origin rule, as curl: the user goes on
// with --location-trusted only, never from https to plain http, and a Host
// line only to the same host name (any port).
TEST(HttpgetSafety, TheUserAndTheHostLineGoWhereCurlSendsThem)
{
    const std::string user = "Authorization: Basic dXNlcjo=";
    struct Case {
        std::vector<std::string> args;
        std::string nextHost; // the redirect target's host name
        std::string line;     // PORT: the target's port
        bool sent;
    };
    const std::vector<Case> cases = {
        {{"-L", "-u", "user:"}, "127.0.0.1", user, false},
        {{"--location-trusted", "-u", "user:"}, "127.0.0.1", user, true},
        {{"-L", "-H", "Host: custom.example"}, "localhost", "Host: localhost:PORT", true},
        {{"--location-trusted", "-H", "Host: custom.example"}, "localhost", "Host: localhost:PORT", true},
        {{"-L", "-H", "Host: custom.example"}, "127.0.0.1", "Host: custom.example", true},
    };
    for (const Case &c : cases) {
        for (const bool isCurl : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(c.args) + " to " + c.nextHost +
                         (isCurl ? " curl" : " httpget"));
            ScriptedPeer next(ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}));
            const std::string target = "http://" + c.nextHost + ":" + std::to_string(next.port()) + "/next";
            ScriptedPeer first(
                ScriptedPeer::httpReplies({"HTTP/1.0 302 Found\r\nLocation: " + target + "\r\n\r\n"}));
            std::vector<std::string> args = c.args;
            args.push_back("http://127.0.0.1:" + std::to_string(first.port()) + "/");
            const Outcome r = isCurl ? curl(args) : httpgetQuiet(args);
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(next.waitFinished(1));
            const std::string line = aimed({c.line}, next.port())[0];
            EXPECT_EQ(next.received().find("\r\n" + line + "\r\n") != std::string::npos, c.sent)
                << next.received();
        }
    }
}

namespace
{

class HttpgetSafetyTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server =
            std::make_unique<NginxServer>(std::vector<NginxTlsSite>{{TestCertificates::shared().good()}});
    }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<NginxServer> server;
};

std::unique_ptr<NginxServer> HttpgetSafetyTls::server;

} // namespace

// Only the scheme changes (nginx answers plain http on its TLS port with the
// lines it got): the user of -u USER: goes in the clear neither with curl nor
// with httpget.
TEST_F(HttpgetSafetyTls, TheUserDoesNotGoFromHttpsToPlainHttp)
{
    for (const bool isCurl : {true, false}) {
        SCOPED_TRACE(isCurl ? "curl" : "httpget");
        const std::vector<std::string> args = {"--cacert", TestCertificates::shared().caFile(), "-L", "-u",
                                               "user:",    server->httpsUrl("/to-http-here")};
        const Outcome r = isCurl ? curl(args) : httpgetQuiet(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Authorization: \nCookie: \n");
    }
}
