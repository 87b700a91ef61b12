// SPDX-License-Identifier: Apache-2.0
// --resolve and --connect-to beside curl 7.88: the connection goes to the
// given address, on 127.0.0.1 and ::1, redirects included, while the Host
// line and the https certificate check keep the name.
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TestCertificates.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace
{

// Every "@P" in args becomes the port.
std::vector<std::string> withPort(std::vector<std::string> args, uint16_t port)
{
    for (std::string &arg : args)
        for (size_t at; (at = arg.find("@P")) != std::string::npos;)
            arg.replace(at, 2, std::to_string(port));
    return args;
}

Outcome runOne(bool curl, const std::vector<std::string> &args)
{
    std::vector<std::string> line = args;
    // Both programs get the same options in front. The fixed agent keeps the User-Agent line
    // alike, and -S lets errors through despite -s, which the failure messages print. The curl
    // path goes in last so that it ends up first in the command line.
    line.insert(line.begin(), {"-s", "-S", "-A", "agent"});
    if (!curl)
        return httpget(line);
    line.insert(line.begin(), {"/usr/bin/curl"});
    return run(line);
}

std::string hostLine(const std::string &request)
{
    // The leading line break makes the match start a line, so "Host: " inside a path or a value is
    // not taken. It is part of the 8 characters skipped below: "\r\nHost: ex.invalid:9\r\n" gives
    // "ex.invalid:9". A request without the line gives an empty string, which equals no expected
    // host.
    const size_t at = request.find("\r\nHost: ");
    if (at == std::string::npos)
        return {};
    return request.substr(at + 8, request.find("\r\n", at + 8) - at - 8);
}

const std::string Page = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\npage";

// Names under .invalid never resolve (RFC 6761): only the options can make
// these connections. Cases 1317, 1318, 1324, 2053, 2054 among them.
TEST(HttpgetResolve, ConnectsWhereTheOptionsSayAsCurl)
{
    // One row holds for both programs. The replies and the hosts run in parallel, one per request,
    // so a redirect needs two of each.
    struct Case {
        const char *what;
        std::string listen; // the peer's loopback address
        std::vector<std::string> args;
        std::vector<std::string> replies;
        std::vector<std::string> hosts; // each request's Host line, "@P" the port
    };
    // The Location has no port, so the second request is for port 80. That is the port the
    // --connect-to entry of the redirect case must name, and why its Host line is a bare
    // "next.invalid".
    const std::string moved =
        "HTTP/1.0 302 Found\r\nLocation: http://next.invalid/b\r\nContent-Length: 0\r\n\r\n";
    // In --connect-to an empty host or port on the left matches any, and an empty one on the right
    // keeps the address's own. So "::[::1]:@P" takes port 9 to the peer, while
    // "ex.invalid::to.invalid:" changes the name alone and leaves the port, which is why --resolve
    // lists to.invalid with "@P". In the last row the first entry is for port 1 and misses port 2,
    // the second matches, and the third would lead to a name that can't resolve.
    const std::vector<Case> cases = {
        {"name in mixed case",
         "127.0.0.1",
         {"--resolve", "Ex.INVALID:@P:127.0.0.1", "http://ex.invalid:@P/a"},
         {Page},
         {"ex.invalid:@P"}},
        {"IPv6 in brackets",
         "::1",
         {"--resolve", "ex.invalid:@P:[::1]", "http://ex.invalid:@P/a"},
         {Page},
         {"ex.invalid:@P"}},
        {"the next address after a refused one",
         "127.0.0.1",
         {"--resolve", "ex.invalid:@P:[::1],127.0.0.1", "http://ex.invalid:@P/a"},
         {Page},
         {"ex.invalid:@P"}},
        {"every host, + prefix",
         "127.0.0.1",
         {"--resolve", "+*:@P:127.0.0.1", "http://ex.invalid:@P/a"},
         {Page},
         {"ex.invalid:@P"}},
        {"a redirect to a name both options send elsewhere",
         "127.0.0.1",
         {"-L", "--connect-to", "next.invalid:80:hop.invalid:@P", "--resolve", "hop.invalid:@P:127.0.0.1",
          "http://127.0.0.1:@P/a"},
         {moved, Page},
         {"127.0.0.1:@P", "next.invalid"}},
        {"connect-to host and port",
         "127.0.0.1",
         {"--connect-to", "ex.invalid:80:127.0.0.1:@P", "http://ex.invalid/a"},
         {Page},
         {"ex.invalid"}},
        {"connect-to any host, IPv6",
         "::1",
         {"--connect-to", "::[::1]:@P", "http://ex.invalid:9/a"},
         {Page},
         {"ex.invalid:9"}},
        {"connect-to an IPv6 address",
         "127.0.0.1",
         {"--connect-to", "[fc00::1]:8081:127.0.0.1:@P", "http://[fc00::1]:8081/a"},
         {Page},
         {"[fc00::1]:8081"}},
        {"connect-to a name --resolve gives",
         "127.0.0.1",
         {"--connect-to", "ex.invalid::to.invalid:", "--resolve", "to.invalid:@P:127.0.0.1",
          "http://ex.invalid:@P/a"},
         {Page},
         {"ex.invalid:@P"}},
        {"the first matching connect-to wins",
         "127.0.0.1",
         {"--connect-to", "ex.invalid:1:no.invalid:1", "--connect-to", "::127.0.0.1:@P", "--connect-to",
          "::no.invalid:", "http://ex.invalid:2/a"},
         {Page},
         {"ex.invalid:2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool curl : {true, false}) {
            // Each program gets a peer of its own, since a run uses up the scripted replies. The
            // port may then differ between runs, so the arguments and the expected hosts are
            // filled in anew.
            ScriptedPeer server(ScriptedPeer::httpReplies(c.replies), c.listen);
            const Outcome r = runOne(curl, withPort(c.args, server.port()));
            const char *who = curl ? "curl" : "httpget";
            EXPECT_EQ(r.status, 0) << who << ": " << r.err;
            EXPECT_EQ(r.out, "page") << who;
            // The requests are read only after as many connections as expected hosts have
            // finished. This is an ASSERT because the loop below would otherwise index requests
            // that never came.
            ASSERT_TRUE(server.waitFinished(c.hosts.size(), 5000)) << who;
            const std::vector<std::string> hosts = withPort(c.hosts, server.port());
            for (size_t i = 0; i < hosts.size(); ++i)
                EXPECT_EQ(hostLine(server.received(i)), hosts[i]) << who << " request " << i;
        }
    }
}

// Case 3019 and 3020: an entry that does not read is exit 49 before anything
// is sent. curl takes a --connect-to entry short of its colons and never
// matches it; ours refuses it, so a typo does not go unnoticed.
TEST(HttpgetResolve, BadEntriesAreExit49)
{
    struct Case {
        std::vector<std::string> args;
        // Only curl's status varies between rows; httpget is held to 49 in all of them.
        int curlStatus;
    };
    // The --resolve rows have in turn host and port swapped, no address part, an empty address, a
    // bad second address after a good one, an unclosed bracket and a port above 65535. The two
    // rows with 6 are those where curl passes over the entry and then fails to resolve ex.invalid,
    // which is its exit 6.
    const std::vector<Case> cases = {
        {{"--resolve", "@P:ex.invalid:127.0.0.1"}, 49},
        {{"--resolve", "ex.invalid:@P"}, 49},
        {{"--resolve", "ex.invalid:@P:"}, 49},
        {{"--resolve", "ex.invalid:@P:127.0.0.1,no-address"}, 49},
        {{"--resolve", "ex.invalid:@P:[::1"}, 49},
        {{"--resolve", "ex.invalid:99999:127.0.0.1"}, 49},
        {{"--connect-to", "::ex.invalid:ex.invalid"}, 49},
        {{"--connect-to", "ex.invalid:@P"}, 6},
        {{"--connect-to", "ex.invalid:x:127.0.0.1:@P"}, 6},
    };
    for (const Case &c : cases) {
        ScriptedPeer server(ScriptedPeer::httpReplies({Page, Page}));
        std::vector<std::string> args = withPort(c.args, server.port());
        // The trace is taken before the address is added, while the last argument is still the
        // entry under test.
        SCOPED_TRACE(args.back());
        args.push_back("http://ex.invalid:" + std::to_string(server.port()) + "/a");
        EXPECT_EQ(runOne(true, args).status, c.curlStatus);
        const Outcome ours = runOne(false, args);
        EXPECT_EQ(ours.status, 49) << ours.err;
        // The message has to quote the entry as it was passed, with the port filled in, so that a
        // user with several entries can tell which one is wrong.
        EXPECT_NE(ours.err.find(args[1]), std::string::npos) << ours.err;
        // One peer serves both runs, so zero here covers curl as well as httpget.
        EXPECT_EQ(server.accepted(), 0u);
    }
}

// The connection goes to 127.0.0.1, but the certificate is checked against
// the name: other.example's passes, one for localhost and 127.0.0.1 does not.
TEST(HttpgetResolve, HttpsKeepsTheNameForTheCertificateAsCurl)
{
    // The peer's handshake writes to a client that has hung up on its certificate.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string ca = TestCertificates::shared().caFile();
    struct Case {
        CertificateFiles site;
        std::vector<std::string> option;
        int status;
    };
    // In the last row both empty fields match any and the port is kept, so the connection goes to
    // localhost, a name that certificate does cover. Status 60 therefore shows that the check uses
    // other.example from the address and not the host connected to.
    const std::vector<Case> cases = {
        {TestCertificates::shared().otherName(), {"--resolve", "other.example:@P:127.0.0.1"}, 0},
        {TestCertificates::shared().otherName(), {"--connect-to", "other.example:@P:127.0.0.1:@P"}, 0},
        {TestCertificates::shared().good(), {"--resolve", "other.example:@P:127.0.0.1"}, 60},
        {TestCertificates::shared().good(), {"--connect-to", "::localhost:"}, 60},
    };
    for (const Case &c : cases) {
        // The option alone does not tell the rows apart: the same --resolve entry is used with
        // both certificates.
        SCOPED_TRACE(c.option.back() + " " + c.site.certificate);
        for (const bool curl : {true, false}) {
            TlsPeer peer(c.site, {Page});
            std::vector<std::string> args = withPort(c.option, peer.port());
            args.insert(args.end(),
                        {"--cacert", ca, "https://other.example:" + std::to_string(peer.port()) + "/"});
            const Outcome r = runOne(curl, args);
            const char *who = curl ? "curl" : "httpget";
            EXPECT_EQ(r.status, c.status) << who << ": " << r.err;
            // With status 60 the client leaves during the handshake, before it sends a request, so
            // there is no page and no Host line to compare. The port shows in the Host line
            // because it is not 443.
            if (c.status == 0) {
                EXPECT_EQ(r.out, "page") << who;
                EXPECT_EQ(hostLine(peer.received(0)), "other.example:" + std::to_string(peer.port())) << who;
            }
        }
    }
}

} // namespace
