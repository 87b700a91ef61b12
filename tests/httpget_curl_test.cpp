// SPDX-License-Identifier: Apache-2.0
// httpget run as a program beside curl 7.88: the same command line against
// the same nginx, scripted peer or TLS peer gives the same output, request
// lines and exit code; where httpget differs on purpose, the case says so.
#include "support/HttpReplies.h"
#include "support/HttpgetServers.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"
#include "support/TinyproxyServer.h"
#include "support/TlsPeer.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <filesystem>

namespace
{

// The reply without its Date lines, the one part that differs between two fetches.
std::string withoutDate(std::string reply)
{
    // Cuts from the line break before Date up to the one after it, so "A, Date, B" becomes "A, B"
    // with one break between. The search for the end starts at start + 2, as it would otherwise
    // find the break it began with and erase nothing, for ever.
    for (size_t start; (start = reply.find("\r\nDate: ")) != std::string::npos;)
        reply.erase(start, reply.find("\r\n", start + 2) - start);
    return reply;
}

// Whole output is compared, headers included, so a change in how httpget prints headers, error
// pages or redirects shows up here even if the body is right.
TEST_F(HttpgetNginx, PrintsWhatCurlReceives)
{
    // The 5 bytes past 3 MiB make the length an odd one, so that the body doesn't end on a round
    // block boundary.
    const std::string large = server->url(server->largeFile(3 * 1024 * 1024 + 5));
    const std::string credentials = std::string(NginxServer::User) + ":" + NginxServer::Password;
    const std::vector<std::vector<std::string>> cases = {
        {"-i", server->url("/index.html")},
        {"-i", server->url("/no-such-page")},
        {"-i", server->url("/private/secret.html")},
        {"-i", "-u", credentials, server->url("/private/secret.html")},
        {"-I", server->url("/page.html")},
        {"-i", server->url("/found")},
        {"-L", server->url("/moved")},
        {"-i", large},
        {large},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front() + " " + args.back());
        // curl needs -s to keep its progress meter off the error stream. httpget gets no such
        // option, and the test still expects its error stream to be empty.
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), args.begin(), args.end());
        const Outcome expected = run(curl);
        const Outcome got = httpget(args);
        // Stops if curl itself failed, since agreeing with a broken run would prove nothing. The
        // 404 and 401 pages count as success here, because -f isn't given.
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, "");
        // Compared inside EXPECT_TRUE so that a difference prints the first 400 characters of both
        // and not 3 MB.
        EXPECT_TRUE(withoutDate(got.out) == withoutDate(expected.out))
            << withoutDate(got.out).substr(0, 400) << "\n---\n"
            << withoutDate(expected.out).substr(0, 400);
    }
}

// Checks where headers and body end up for the combinations of -o, -D, -i and -O, and then what -L
// leaves in the output. The page on the server's disk is the reference for the body.
TEST_F(HttpgetNginx, OutputSelection)
{
    TempDir dir;
    const std::string page = readFile(server->docroot() + "/page.html");
    const std::string pageUrl = server->url("/page.html");

    const Outcome toFile = httpget({"-o", dir.path("page.html"), pageUrl});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(dir.path("page.html")), page);

    // With -i the headers go into the output file as well as the -D file, so the first must equal
    // the second followed by the page.
    const Outcome both = httpget({"-i", "-o", dir.path("both"), "-D", dir.path("header"), pageUrl});
    EXPECT_EQ(both.status, 0) << both.err;
    // The header file has to end with the blank line that closes the headers; the check of the
    // other file below depends on it being complete.
    const std::string header = readFile(dir.path("header"));
    EXPECT_TRUE(header.starts_with("HTTP/1.1 200 OK\r\n") && header.ends_with("\r\n\r\n")) << header;
    EXPECT_EQ(readFile(dir.path("both")), header + page);

    // Both outputs are standard output here, so this checks order: the headers must be written
    // before the first byte of the body.
    const Outcome dash = httpget({"-o", "-", "-D", "-", pageUrl});
    EXPECT_TRUE(dash.out.starts_with("HTTP/1.1 200 OK\r\n") && dash.out.ends_with("\r\n\r\n" + page));

    // -O takes the last part of the path without the query, so "page.html?x=1" is saved as
    // page.html. It writes to the working directory, hence the run inside the temporary folder.
    const Outcome remote = httpget({"-sO", pageUrl + "?x=1"}, RunOptions::in(dir.path()));
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(readFile(dir.path("page.html")), page);

    // Without -L a redirect is shown as it is; with -L only the last body is.
    const Outcome shown = httpget({"-i", server->url("/found")});
    EXPECT_TRUE(shown.out.starts_with("HTTP/1.1 302 ")) << shown.out.substr(0, 100);
    const Outcome followed =
        httpget({"-sL", "-w", "\\n%{http_code} %{num_redirects} %{url_effective} %{size_download}",
                 server->url("/found")});
    EXPECT_EQ(followed.status, 0);
    // The doubled backslash in the format hands httpget a backslash and an n, which -w itself
    // turns into a line break. The size is 1024, the final page alone, without the body of the
    // redirect.
    EXPECT_EQ(followed.out, page + "\n200 1 " + pageUrl + " 1024");
}

TEST_F(HttpgetNginx, ThroughARealProxy)
{
    TinyproxyServer proxy;
    const std::string pageUrl = server->url("/page.html");
    // The proxy is given without a scheme, as host and port, which has to be read as an http
    // proxy.
    const Outcome r = httpget({"-x", "127.0.0.1:" + std::to_string(proxy.port()), pageUrl});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, readFile(server->docroot() + "/page.html"));
    // A correct page could also have come straight from nginx. The full address in the proxy's log
    // proves the route.
    EXPECT_NE(proxy.log().find("GET " + pageUrl + " HTTP/1.1"), std::string::npos) << proxy.log();
}

// An http address that redirects to https goes through https_proxy from there
// on, not through http_proxy, as in curl.
TEST_F(HttpgetTls, RedirectToHttpsTakesTheHttpsProxy)
{
    const std::string ca = TestCertificates::shared().caFile();
    const std::string index = readFile(server->docroot() + "/index.html");
    // curl goes through the same checks first, which shows that the expectations are its behaviour
    // and not just that of httpget.
    for (const bool curl : {true, false}) {
        SCOPED_TRACE(curl ? "curl" : "httpget");
        // Both proxies are started inside the loop, so their logs hold the requests of one program
        // and can't satisfy the checks for the other.
        TinyproxyServer plain;
        TinyproxyServer secure;
        RunOptions o;
        o.dropEnv = {"no_proxy", "NO_PROXY", "HTTPS_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"};
        o.env = {"http_proxy=http://127.0.0.1:" + std::to_string(plain.port()),
                 "https_proxy=http://127.0.0.1:" + std::to_string(secure.port())};
        std::vector<std::string> args = {"--cacert", ca, "-L", server->url("/to-https")};
        if (curl)
            args.insert(args.begin(), {"/usr/bin/curl", "-s"});
        const Outcome r = curl ? run(args, o) : httpget(args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == index) << r.out.substr(0, 200);
        // "CONNECT" also starts tinyproxy's lines of its own level of that name.
        const std::string tunnel = "): CONNECT 127.0.0.1:" + std::to_string(server->tlsPort());
        // The first pass must be an ordinary GET on the http proxy, which must see no tunnel. The
        // https pass must then show up as a CONNECT on the other proxy.
        EXPECT_NE(plain.log().find("): GET " + server->url("/to-https")), std::string::npos) << plain.log();
        EXPECT_EQ(plain.log().find("): CONNECT "), std::string::npos) << plain.log();
        EXPECT_NE(secure.log().find(tunnel), std::string::npos) << secure.log();
    }
}

// A reply that is not what HTTP says, or whose framing is broken, played
// by the same peer to curl and to httpget: the same exit code and output.
TEST(Httpget, MalformedRepliesAsCurlTakesThem)
{
    std::string large = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 400 * 64; ++i)
        large += "X-Line: 0123456\r\n"; // 400 KB in lines of 16 bytes
    // Ends after one header line, without the blank line, so that a row can add another header,
    // such as Content-Length, or close the headers with a further line break.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    const std::string trailers = chunked + "\r\n5\r\nhello\r\n0\r\nX-T: 1\r\nX-U: 2\r\n\r\n";
    // status is what httpget must return. curlStatus stays at -1 where curl returns the same, and
    // resetAfter ends the connection with a reset once the reply is sent.
    struct Case {
        std::vector<std::string> args;
        std::string reply;
        int status;
        int curlStatus = -1; // where httpget differs on purpose; the output is then not compared
        bool resetAfter = false;
    };
    // The codes are curl's: 1 is an unsupported protocol, 8 a reply that makes no sense, 18 a body
    // cut short, 56 a failure while receiving, 61 an unknown encoding. In the row with chunk size
    // 2 and "hello", for example, "he" is taken and then "ll" stands where the line break must be,
    // hence 56. Chunked framing wins over a Content-Length, and bytes past Content-Length are
    // ignored.
    const std::vector<Case> cases = {
        {{}, "JUNK/1.0 200 OK\r\n\r\nhello", 1},
        {{}, "HTTP/1.2 200 OK\r\n\r\nhello", 1},
        {{"-i"}, "HTTP/1.0 200 OK\r\nX: 1\r\nnot a header\r\n\r\nhello", 8},
        {{"-i"}, "HTTP/1.0 200 OK\r\nX: 1\r\nContent-Length: abc\r\n\r\nhello", 8},
        {{}, "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nhello", 8},
        {{}, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 8, 18},
        {{"-i"}, "HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", 0},
        {{}, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nhello", 0},
        {{}, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nhello", 0},
        {{}, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 0, -1, true},
        {{}, chunked + "Content-Length: 3\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0},
        {{}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nhello", 61},
        {{"--raw"}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: foo\r\n\r\nhello", 0},
        {{},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\nContent-Length: 19\r\n\r\nstuff server "
         "sends\n",
         61,
         56},
        {{}, "HTTP/1.1 204 No Content\r\nTransfer-Encoding: gzip\r\n\r\n", 0},
        {{}, chunked + "\r\nzz\r\nhello\r\n0\r\n\r\n", 56},
        {{}, chunked + "\r\n2\r\nhello\r\n0\r\n\r\n", 56},
        {{}, chunked + "\r\n5\r\nhel", 18},
        {{}, "HTTP/1.0 404 Not Found\r\nContent-Length: 10\r\n\r\nabc", 18},
        {{"-i"}, trailers, 0},
        {{"-D", "-", "-o", "/dev/null"}, trailers, 0},
        {{}, large + "\r\nhello", 56},
        {{}, "HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\nhello", 56, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.reply.substr(0, 100));
        PeerScript script = {PeerStep::readRequest(), PeerStep::send(c.reply)};
        // The pause gives the program time to read the complete reply, because a reset can throw
        // away data that has arrived but wasn't read. What is tested is that a reset after a
        // complete body is no error.
        if (c.resetAfter) {
            script.push_back(PeerStep::pause(200));
            script.push_back(PeerStep::reset());
        }
        // The script is given twice, once for each program's connection; curl's run comes first.
        ScriptedPeer peer({script, script});
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), c.args.begin(), c.args.end());
        curl.push_back(url(peer));
        std::vector<std::string> args = c.args;
        args.push_back(url(peer));
        const Outcome expected = run(curl);
        const Outcome got = httpget(args);
        // Checks the table against the installed curl too, so a row that no longer describes curl
        // fails by itself.
        EXPECT_EQ(expected.status, c.curlStatus < 0 ? c.status : c.curlStatus);
        EXPECT_EQ(got.status, c.status) << got.err;
        // With different exit codes on purpose, the outputs may differ as well, so they are
        // compared just for the rows where the two agree.
        if (c.curlStatus < 0) {
            EXPECT_TRUE(got.out == expected.out) << got.out.substr(0, 200) << "\n---\n"
                                                 << expected.out.substr(0, 200);
        }
    }
}

// Credentials stay with the scheme, host and port of the address, as in curl,
// unless --location-trusted. The one difference on purpose: curl sends a -b
// cookie to every host, httpget keeps it with its origin like the others.
TEST(Httpget, CredentialsStayWithTheirOriginAsInCurl)
{
    // These are complete header lines, with the name in front, because they serve both as -H
    // arguments and as the text searched for in the requests.
    const std::string bearer = "Authorization: Bearer t", headerCookie = "Cookie: h=1",
                      basic = "Authorization: Basic dXNlcjpwdw==", optionCookie = "Cookie: b=2";
    // lines must be in the first request in any case. kept and curlKeeps say whether httpget and
    // curl repeat them in the second, and they differ in one row: -b with a redirect to another
    // port.
    struct Case {
        std::vector<std::string> args;
        bool sameOrigin;
        std::vector<std::string> lines;
        bool kept;
        bool curlKeeps;
    };
    const std::vector<std::string> headers = {"-H", bearer, "-H", headerCookie};
    // Takes the first list by value, so the copy can be extended and returned while the shared
    // headers list stays as it is.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The row with "user:" has an empty password. The colon is still encoded, which gives
    // dXNlcjo=, and the credentials must be dropped on the way to another origin just like full
    // ones.
    const std::vector<Case> cases = {
        {with({"-L"}, headers), false, {bearer, headerCookie}, false, false},
        {with({"--location-trusted"}, headers), false, {bearer, headerCookie}, true, true},
        {with({"-L"}, headers), true, {bearer, headerCookie}, true, true},
        {{"-L", "-u", "user:pw"}, false, {basic}, false, false},
        {{"-L", "-u", "user:"}, false, {"Authorization: Basic dXNlcjo="}, false, false},
        {{"--location-trusted", "-u", "user:pw"}, false, {basic}, true, true},
        {{"-L", "-b", "b=2"}, false, {optionCookie}, false, true},
        {{"--location-trusted", "-b", "b=2"}, false, {optionCookie}, true, true},
        {{"-L", "-b", "b=2"}, true, {optionCookie}, true, true},
    };
    for (const auto &c : cases) {
        for (const bool curl : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(c.args) + (c.sameOrigin ? " same origin" : " other port") +
                         (curl ? " curl" : " httpget"));
            // Started before the first server, whose redirect has to contain this one's address.
            ScriptedPeer other(ScriptedPeer::httpReplies({Ok}));
            // For the same origin the Location is just "/next". Otherwise it names the other
            // server, so a new port is enough to make a new origin.
            ScriptedPeer origin(ScriptedPeer::httpReplies(
                {"HTTP/1.0 302 Found\r\nLocation: " + (c.sameOrigin ? std::string() : url(other, "")) +
                     "/next\r\n\r\n",
                 Ok}));
            std::vector<std::string> args = c.args;
            args.push_back(url(origin, "/first"));
            Outcome r;
            if (curl) {
                args.insert(args.begin(), {"/usr/bin/curl", "-s"});
                r = run(args);
            } else {
                r = httpget(args);
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "ok");
            // The second request arrives at a different server, and under a different index,
            // depending on the row: index 1 on the first server, or index 0 on the other.
            ScriptedPeer &second = c.sameOrigin ? origin : other;
            ASSERT_TRUE(second.waitFinished(c.sameOrigin ? 2 : 1));
            const std::string first = origin.received(0);
            const std::string next = second.received(c.sameOrigin ? 1 : 0);
            for (const std::string &line : c.lines) {
                // The line breaks around the text make this match a whole header line, so a longer
                // value that merely begins the same doesn't count.
                EXPECT_NE(first.find("\r\n" + line + "\r\n"), std::string::npos) << first;
                // Compares presence with the expected flag, so a row fails both when credentials
                // are sent that shouldn't be and when they are lost.
                EXPECT_EQ(next.find("\r\n" + line + "\r\n") != std::string::npos, curl ? c.curlKeeps : c.kept)
                    << line << "\n"
                    << next;
            }
        }
    }
}

// The proxy is chosen for each pass, by -x or the environment, with no_proxy
// applying to both, and its credentials (in its address or from -U) go to it
// as Proxy-Authorization, as in curl.
TEST(Httpget, ProxyChosenForEachPassWithItsCredentialsAsInCurl)
{
    struct Case {
        std::vector<std::string> args; // PROXY stands for the proxy's address
        std::vector<std::string> env;
        std::string credentials; // user:pw in Base64
    };
    // In the second row %65 is the letter e, so the user must be decoded to "user" before the
    // Base64 step. The last row gives credentials twice, and those in the proxy's address win over
    // -U.
    const std::vector<Case> cases = {
        {{}, {"http_proxy=http://user:pw@PROXY"}, "dXNlcjpwdw=="},
        {{"-x", "http://us%65r:pw@PROXY"}, {}, "dXNlcjpwdw=="},
        {{"-x", "PROXY", "-U", "other:secret"}, {}, "b3MfAOX0q1EzepD0"},
        {{"-x", "user:pw@PROXY", "-U", "other:secret"}, {}, "dXNlcjpwdw=="},
    };
    for (const auto &c : cases) {
        for (const bool curl : {true, false}) {
            SCOPED_TRACE(::testing::PrintToString(c.args) + ::testing::PrintToString(c.env) +
                         (curl ? " curl" : " httpget"));
            ScriptedPeer origin(ScriptedPeer::httpReplies({Ok}));
            ScriptedPeer proxy(ScriptedPeer::httpReplies(
                {"HTTP/1.0 302 Found\r\nLocation: " + url(origin, "/direct") + "\r\n\r\n"}));
            // Replaces the first mark alone, as no argument holds more than one; 5 is the length
            // of "PROXY".
            const auto fill = [&](std::string text) {
                const size_t at = text.find("PROXY");
                return at == std::string::npos ? text : text.replace(at, 5, proxy.address());
            };
            std::vector<std::string> args = {"-L"};
            for (const auto &a : c.args)
                args.push_back(fill(a));
            const std::string start = "http://localhost:" + std::to_string(origin.port()) + "/a";
            args.push_back(start);
            RunOptions o;
            // An inherited http_proxy would give the -x rows a second source for the proxy, and an
            // inherited NO_PROXY could change which pass goes direct.
            o.dropEnv = {"http_proxy", "NO_PROXY"};
            o.env = {"no_proxy=127.0.0.1"};
            for (const auto &e : c.env)
                o.env.push_back(fill(e));
            if (curl)
                args.insert(args.begin(), {"/usr/bin/curl", "-s"});
            const Outcome r = curl ? run(args, o) : httpget(args, o);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "ok");
            ASSERT_TRUE(proxy.waitFinished(1));
            ASSERT_TRUE(origin.waitFinished(1));
            const std::string viaProxy = proxy.received(0);
            // A proxy is asked with the full address in the request line, whereas the origin below
            // gets the bare path.
            EXPECT_TRUE(viaProxy.starts_with("GET " + start + " HTTP/1.1\r\n")) << viaProxy;
            EXPECT_NE(viaProxy.find("\r\nProxy-Authorization: Basic " + c.credentials + "\r\n"),
                      std::string::npos)
                << viaProxy;
            // After the proxy's HTTP/1.0 reply the transfer goes on in HTTP/1.0, as curl's does.
            EXPECT_TRUE(origin.received(0).starts_with("GET /direct HTTP/1.0\r\n")) << origin.received(0);
            // The credentials are meant for the proxy, so no Proxy- header may travel on to the
            // origin.
            EXPECT_EQ(origin.received(0).find("Proxy-"), std::string::npos);
        }
    }
}

// Addresses and Locations as curl splits, encodes, resolves and follows them:
// the same command line against the same scripted servers makes the same
// request lines, Host and Authorization lines, and the same exit code.
TEST(Httpget, AddressesAsCurlTakesThem)
{
    // Left without a line end, so that a row appends the target and closes the headers itself.
    const std::string found = "HTTP/1.0 302 Found\r\nLocation: ";
    struct Case {
        std::vector<std::string> args; // PEER1 and PEER2 stand for the two servers' addresses
        std::vector<std::string> replies1;
        std::vector<std::string> replies2;
        int status;
        std::string first; // the first request line of the first server, or empty for none
    };
    // Some rows traced: "/a/./b/../c#frag" is sent as /a/c, without the fragment. In
    // "no-such-host.invalid?@PEER1/" the '?' ends the host, so the name fails to resolve (6) and
    // the peer sees no request. A space in an address on the command line is refused (3), while
    // the same in a Location is followed. The host with \xc3\xbc is sent in its xn-- form.
    const std::vector<Case> cases = {
        {{"PEER1?q=1"}, {Ok}, {}, 0, "GET /?q=1 HTTP/1.1"},
        {{"http://:pw@PEER1/"}, {Ok}, {}, 0, "GET / HTTP/1.1"},
        {{"http://u@PEER1/a/./b/../c#frag"}, {Ok}, {}, 0, "GET /a/c HTTP/1.1"},
        {{"http://PEER1/\xc3\xbc"}, {Ok}, {}, 0, "GET /%c3%bc HTTP/1.1"},
        {{"http://no-such-host.invalid?@PEER1/"}, {}, {}, 6, ""},
        {{"http://PEER1/a b"}, {}, {}, 3, ""},
        {{"-L", "http://PEER1/x/y"},
         {found + " \t/a b/../c\xc3\xbc?d e#x \r\n\r\n", Ok},
         {},
         0,
         "GET /x/y HTTP/1.1"},
        {{"-L", "http://PEER1/x/y/z"},
         {found + ".\r\n\r\n", found + "..\r\n\r\n", Ok},
         {},
         0,
         "GET /x/y/z HTTP/1.1"},
        {{"-L", "http://PEER1/x"},
         {found + "http://u:p@PEER2/in/cred\r\n\r\n"},
         {found + "..\r\n\r\n", Ok},
         0,
         "GET /x HTTP/1.1"},
        {{"-L", "-x", "PEER1", "http://origin.test/x"},
         {found + "http://u:p@origin.test/in/cred\r\n\r\n", found + "..\r\n\r\n",
          found + "http://other.test/z\r\n\r\n", Ok},
         {},
         0,
         "GET http://origin.test/x HTTP/1.1"},
        {{"-L", "-u", "u:p", "http://PEER1/x"},
         {found + "http://@PEER2/y\r\n\r\n"},
         {Ok},
         0,
         "GET /x HTTP/1.1"},
        {{"-L", "-u", "u:p", "http://PEER1/x"},
         {found + "http://PEER2/y?z\r\n\r\n"},
         {Ok},
         0,
         "GET /x HTTP/1.1"},
        {{"-x", "PEER1", "origin.test/p"}, {Ok}, {}, 0, "GET http://origin.test/p HTTP/1.1"},
        {{"-x", "PEER1", "http://[::1]:8080/x#y"}, {Ok}, {}, 0, "GET http://[::1]:8080/x HTTP/1.1"},
        {{"-x", "PEER1",
          "http://b\xc3\xbc"
          "cher.example/"},
         {Ok},
         {},
         0,
         "GET http://xn--bcher-kva.example/ HTTP/1.1"},
    };
    // The request lines, Host and Authorization lines a server received, its port named.
    const auto essentials = [](ScriptedPeer &peer, size_t count, const std::string &port1,
                               const std::string &port2) {
        // Builds one text per server that can be compared as a whole. The other headers are left
        // out, since the two programs may send different ones.
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            std::string request = peer.received(i);
            // Drops the body but keeps the line break after the last header, because the loop
            // below recognises a line by the break that ends it.
            request = request.substr(0, request.find("\r\n\r\n") + 2);
            for (size_t start = 0, end; (end = request.find("\r\n", start)) != std::string::npos;
                 start = end + 2) {
                std::string line = request.substr(start, end - start);
                // start is 0 just for the request line, which is kept whatever it says.
                if (start == 0 || line.starts_with("Host: ") || line.starts_with("Authorization: "))
                    out += line + "\n";
            }
            out += "--\n";
        }
        // The two programs talk to different server instances, so their ports differ from run to
        // run. With the ports replaced by names, the texts can be equal.
        for (const auto &[port, name] : {std::pair{port1, "PORT1"}, std::pair{port2, "PORT2"}})
            for (size_t at; (at = out.find(port)) != std::string::npos;)
                out.replace(at, port.size(), name);
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Indexed by the loop's bool: 0 holds what httpget sent and 1 what curl sent.
        std::string seen[2];
        for (const bool curl : {true, false}) {
            // Has to exist before the first server, whose scripted redirects may contain its
            // address.
            ScriptedPeer peer2(ScriptedPeer::httpReplies(c.replies2));
            // Called with a null peer1 while the replies are prepared, as that server isn't
            // running yet. PEER1 would then become an empty text, so replies may name PEER2 but
            // not PEER1.
            const auto fill = [&](std::string text, const ScriptedPeer *peer1) {
                for (const auto &[mark, value] :
                     {std::pair<std::string, std::string>{"PEER2", peer2.address()},
                      {"PEER1", peer1 ? peer1->address() : ""}})
                    for (size_t at; (at = text.find(mark)) != std::string::npos;)
                        text.replace(at, mark.size(), value);
                return text;
            };
            std::vector<std::string> replies1;
            for (const auto &r : c.replies1)
                replies1.push_back(fill(r, nullptr));
            ScriptedPeer peer1(ScriptedPeer::httpReplies(replies1));
            std::vector<std::string> args = {"-s", "-o", "/dev/null"};
            for (const auto &a : c.args)
                args.push_back(fill(a, &peer1));
            RunOptions o;
            // Some rows set a proxy with -x and the others expect a direct connection, so
            // inherited proxy variables would reroute the second kind and no_proxy could switch
            // off the first.
            o.dropEnv = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
            if (curl)
                args.insert(args.begin(), {"/usr/bin/curl"});
            const Outcome r = curl ? run(args, o) : httpget(args, o);
            EXPECT_EQ(r.status, c.status) << (curl ? "curl " : "httpget ") << r.err;
            // On success, as many requests as there are replies must have been made. For a row
            // that fails before connecting, the expected number is 0.
            EXPECT_TRUE(peer1.waitFinished(c.status == 0 ? c.replies1.size() : 0, 3000));
            EXPECT_TRUE(peer2.waitFinished(c.status == 0 ? c.replies2.size() : 0, 3000));
            // Takes the count from accepted(), not from the row, so an extra request by one
            // program also shows up as a difference.
            seen[curl] = essentials(peer1, peer1.accepted(), std::to_string(peer1.port()),
                                    std::to_string(peer2.port())) +
                         "==\n" +
                         essentials(peer2, peer2.accepted(), std::to_string(peer1.port()),
                                    std::to_string(peer2.port()));
            // Checked for curl and httpget alike, which pins the expected line down and doesn't
            // leave it to the two merely agreeing.
            if (!c.first.empty()) {
                EXPECT_TRUE(peer1.received(0).starts_with(c.first + "\r\n")) << peer1.received(0);
            }
        }
        EXPECT_EQ(seen[false], seen[true]);
    }
}

// -L follows what today's rules follow: the page a 303 names after a POST is fetched with GET.
TEST(Httpget, FollowsA303WithGet)
{
    ScriptedPeer peer(
        ScriptedPeer::httpReplies({"HTTP/1.0 303 See Other\r\nLocation: /next\r\n\r\nmoved", Ok}));
    // -d makes the first request a POST. The output must be the second body alone, "ok", followed
    // by one redirect and the final address.
    const Outcome r =
        httpget({"-L", "-d", "x", "-w", " %{num_redirects} %{url_effective}", url(peer, "/form")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok 1 " + url(peer, "/next"));
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_TRUE(peer.received(0).starts_with("POST /form HTTP/1.1\r\n"));
    // The HTTP/1.0 reply makes the next pass HTTP/1.0, as curl's.
    EXPECT_TRUE(peer.received(1).starts_with("GET /next HTTP/1.0\r\n")) << peer.received(1);
}

// Several addresses in one run: each takes the next -o or -O in order, the
// rest go to standard output (or their own names with --remote-name-all),
// and the run ends with the last transfer's outcome, all as curl does.
TEST_F(HttpgetNginx, SeveralAddressesAsCurl)
{
    const std::string page = server->url("/page.html");
    const std::string index = server->url("/index.html");
    // Relies on nothing listening on port 1, so that the connection is refused at once.
    const std::string refused = "http://127.0.0.1:1/";
    // The ending .invalid is reserved for names that don't exist, so this one fails at the lookup
    // and gives another exit code than a refused connection.
    const std::string missing = "http://no-such-host.invalid/";
    struct Case {
        std::vector<std::string> args; // A and B stand for two output files in the run's folder
        std::vector<std::string> files;
    };
    // In the third row page.html is saved under its own name by -O and the index goes to B. In the
    // fifth an -o stands between two --url options and still belongs to the first address. The
    // rows with refused in either place show that a failure followed by a success ends as a
    // success, and the reverse as a failure.
    const std::vector<Case> cases = {
        {{"-o", "A", "-o", "B", page, index}, {"A", "B"}},
        {{"-o", "A", page, index}, {"A"}},
        {{"-O", "-o", "B", page, index}, {"page.html", "B"}},
        {{"--remote-name-all", page, index}, {"page.html", "index.html"}},
        {{"--url", page, "-o", "A", "--url", index}, {"A"}},
        {{refused, page}, {}},
        {{page, refused}, {}},
        {{missing, refused}, {}},
        {{"-f", server->url("/no-such-page"), page}, {}},
        {{"-f", page, server->url("/no-such-page")}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        // A folder for each program, as both write the same file names and the second would
        // overwrite the first.
        TempDir mine;
        TempDir theirs;
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), c.args.begin(), c.args.end());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-s");
        const Outcome expected = run(curl, RunOptions::in(theirs.path()));
        const Outcome got = httpget(args, RunOptions::in(mine.path()));
        EXPECT_EQ(got.status, expected.status) << got.err;
        EXPECT_EQ(withoutDate(got.out), withoutDate(expected.out));
        for (const std::string &name : c.files) {
            // Makes sure that curl did write the file, so the comparison that follows is against
            // real content.
            EXPECT_TRUE(std::filesystem::exists(theirs.path(name))) << name;
            EXPECT_EQ(readFile(mine.path(name)), readFile(theirs.path(name))) << name;
        }
    }
}

// -w's variables against curl's on the same replies, where both must agree.
TEST_F(HttpgetNginx, WriteOutAsCurl)
{
    // Covers variables with and without a value: redirect_url is filled just for an unfollowed
    // redirect, and x-none is a header the server isn't expected to send. At the end, %% must give
    // a single percent sign.
    const std::string format = "%{http_code} %{response_code} [%{content_type}] %{size_download} "
                               "%{num_redirects} %{url_effective} %{redirect_url} %{remote_ip} "
                               "%{remote_port} %{exitcode} %header{content-length} %header{x-none}|%%\\n";
    // The last address refuses the connection, which checks what the variables give when there is
    // no reply at all. The row with -G has to join its data to a query that is already there.
    const std::vector<std::vector<std::string>> cases = {
        {server->url("/page.html")},
        {server->url("/found")},
        {"-L", server->url("/found")},
        {server->url("/no-such-page")},
        {"-G", "-d", "a=1", server->url("/index.html?x=2")},
        {"http://127.0.0.1:1/"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> common = {"-s", "-o", "/dev/null", "-w", format};
        common.insert(common.end(), args.begin(), args.end());
        std::vector<std::string> curl = {"/usr/bin/curl"};
        curl.insert(curl.end(), common.begin(), common.end());
        const Outcome expected = run(curl);
        const Outcome got = httpget(common);
        EXPECT_EQ(got.status, expected.status) << got.err;
        EXPECT_EQ(got.out, expected.out);
    }

    TempDir dir;
    // The leading @ makes -w read its format from a file. The file contains an unknown name, foo,
    // between two known ones.
    const std::string formatFile = dir.file("format", "%{response_code} %{foo}%{json}");
    const Outcome json =
        httpget({"-s", "-o", "/dev/null", "-w", "@" + formatFile, server->url("/page.html")});
    EXPECT_EQ(json.status, 0);
    // An unknown variable is reported even under -s. It leaves nothing in the output and doesn't
    // change the exit code.
    EXPECT_EQ(json.err, "httpget: unknown --write-out variable: 'foo'\n");
    EXPECT_TRUE(json.out.starts_with("200 {\"content_type\":\"text/html\",\"errormsg\":null,\"exitcode\":0,"))
        << json.out;
    // The closing brace in the last field also checks that urlnum ends the object.
    for (const std::string &field : std::vector<std::string>{
             "\"http_code\":200,", "\"size_download\":1024,", "\"size_upload\":0,",
             "\"url_effective\":\"" + server->url("/page.html") + "\",", "\"urlnum\":0}"})
        EXPECT_NE(json.out.find(field), std::string::npos) << field << " in " << json.out;
    const Outcome times =
        httpget({"-s", "-o", "/dev/null", "-w",
                 "%{time_namelookup} %{time_connect} %{time_appconnect} %{time_starttransfer} "
                 "%{time_total} %{speed_download} %{size_header}",
                 server->url("/page.html")});
    // The times start at -1, a value no real time has, so a field left unread can't pass for a
    // measured zero.
    double lookup = -1, connect = -1, app = -1, start = -1, total = -1;
    long long speed = -1, header = -1;
    ASSERT_EQ(std::sscanf(times.out.c_str(), "%lf %lf %lf %lf %lf %lld %lld", &lookup, &connect, &app, &start,
                          &total, &speed, &header),
              7)
        << times.out;
    // Times count from the start of the transfer and so can't decrease from one stage to the next.
    // The one for the TLS handshake stays 0, because the address is plain http.
    EXPECT_TRUE(lookup <= connect && connect <= start && start <= total && app == 0) << times.out;
    EXPECT_GT(speed, 0);
    EXPECT_GT(header, 100);
}

// %{redirect_url} names the address the client would follow, as curl's does.
TEST(Httpget, RedirectUrlAsCurl)
{
    // The targets cover going up a folder, dot segments with query and fragment, blanks around the
    // value, a space inside it, upper-case scheme and host, and an address without a scheme.
    for (const std::string location : {"../x", "./y/../z?q=1#f", "  /a/b/../../c  ", "sp ace",
                                       "HTTP://H.Example/P", "//other.test:81/p"}) {
        SCOPED_TRACE(location);
        const std::string moved =
            "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
        // One reply for curl and one for httpget. They share the server, so the addresses they
        // print have the same port and can be compared as they are.
        ScriptedPeer peer(ScriptedPeer::httpReplies({moved, moved}));
        // Without -L the redirect isn't followed, and %{redirect_url} tells where it would have
        // gone: "../x" seen from /a/b/c, for example, is /a/x.
        const std::vector<std::string> args = {
            "-s", "-o", "/dev/null", "-w", "%{redirect_url}", url(peer, "/a/b/c?o=1")};
        std::vector<std::string> curl = {"/usr/bin/curl"};
        curl.insert(curl.end(), args.begin(), args.end());
        const Outcome expected = run(curl);
        ASSERT_EQ(expected.status, 0);
        EXPECT_EQ(httpget(args).out, expected.out);
    }
}

// --fail-with-body keeps the error page and still fails; -f writes nothing;
// --create-dirs makes the folders of -o.
TEST_F(HttpgetNginx, FailWithBodyAndCreateDirs)
{
    TempDir dir;
    // The third row adds -i, so that the headers of the error reply are compared too.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--fail-with-body"}, {"-f"}, {"--fail-with-body", "-i"}}) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> common = args;
        common.push_back("-s");
        common.push_back(server->url("/no-such-page"));
        std::vector<std::string> curl = {"/usr/bin/curl"};
        curl.insert(curl.end(), common.begin(), common.end());
        const Outcome expected = run(curl);
        const Outcome got = httpget(common);
        // 22 is curl's code for an HTTP error status when a fail option is given. It is the same
        // whether the body is kept or not.
        EXPECT_EQ(expected.status, 22);
        EXPECT_EQ(got.status, 22);
        EXPECT_EQ(withoutDate(got.out), withoutDate(expected.out));
    }
    // Neither a nor a/b exists in the new folder, so more than one level has to be created.
    const Outcome made = httpget({"--create-dirs", "-o", dir.path("a/b/page"), server->url("/page.html")});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(readFile(dir.path("a/b/page")), readFile(server->docroot() + "/page.html"));
}

// --compressed decodes gzip and deflate as curl does, --raw keeps the bytes,
// and a body that does not decode fails with curl's exit code.
TEST(Httpget, CompressedBodiesAsCurl)
{
    TempDir dir;
    // Long enough that the packed data spans more than one small read, and so regular that the two
    // halves of the stream are easy to tell from the text.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    // Packed by the gzip program, so the decoder is tested against data that httpget's own code
    // had no part in.
    const std::string gzip = run({"/bin/gzip", "-c", dir.file("text", text)}).out;
    const QByteArray packed = qCompress(QByteArray::fromStdString(text));
    // What remains is a zlib stream, which is what the HTTP coding named deflate means.
    const std::string deflate = packed.toStdString().substr(4); // qCompress puts the size first
    // The length is that of the packed body as sent. For the row cut in half, the transfer is
    // therefore complete and just the gzip stream inside it ends early.
    const auto reply = [](const std::string &coding, const std::string &body) {
        return "HTTP/1.0 200 OK\r\nContent-Encoding: " + coding +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        std::vector<std::string> args;
        std::string reply;
        int status;
        std::string out; // what both write
    };
    // With --raw, or without --compressed, the packed bytes must come out untouched. Data that is
    // no gzip ends with 61, curl's code for a bad encoding, and with nothing written.
    const std::vector<Case> cases = {
        {{"--compressed"}, reply("gzip", gzip), 0, text},
        {{"--compressed"}, reply("deflate", deflate), 0, text},
        {{"--compressed", "--raw"}, reply("gzip", gzip), 0, gzip},
        {{}, reply("gzip", gzip), 0, gzip},
        {{"--compressed"}, reply("identity", "plain"), 0, "plain"},
        {{"--compressed"}, reply("gzip", "not gzip at all"), 61, ""},
        // A stream cut short keeps what it gave, with no error, as curl does.
        {{"--compressed"}, reply("gzip", gzip.substr(0, gzip.size() / 2)), 0, "CURL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 40));
        ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply, c.reply}));
        std::vector<std::string> args = c.args;
        args.push_back("-s");
        args.push_back(url(peer));
        std::vector<std::string> curl = {"/usr/bin/curl"};
        curl.insert(curl.end(), args.begin(), args.end());
        const Outcome expected = run(curl);
        const Outcome got = httpget(args);
        EXPECT_EQ(expected.status, c.status);
        EXPECT_EQ(got.status, c.status) << got.err;
        // "CURL" stands for whatever curl wrote, used for the stream cut short, where the amount
        // decoded before the end isn't known beforehand.
        const std::string want = c.out == "CURL" ? expected.out : c.out;
        EXPECT_TRUE(got.out == want) << got.out.size();
        // Where decoding fails, curl's own output is not checked; httpget still has to write
        // nothing.
        if (c.status == 0) {
            EXPECT_TRUE(expected.out == want) << expected.out.size();
        }
    }
}

// -T uploads with PUT as curl does (a file, or standard input with -T -), and
// -K reads options in curl's config syntax, from a file or standard input.
TEST(Httpget, UploadAndConfigAsCurl)
{
    TempDir dir;
    // The explicit length of 16 keeps the zero byte and what follows it, which a plain literal
    // would cut off. Together with the CRLF it shows whether the upload alters bytes.
    const std::string upload = dir.file("up.txt", std::string("line 1\r\nline\0 2\n", 16));
    // Each option uses another form of the syntax: a bare name, '=' with quotes and escapes, a
    // colon, and a short option with a blank. "data=a=1" must be split at the first '=', so that
    // a=1 is sent.
    const std::string config = dir.file("config", "# a comment\n"
                                                  "  silent\n"
                                                  "header = \"X-Quoted: a \\\"b\\\"\"\n"
                                                  "user-agent: agent/1\n"
                                                  "-e http://r.test/\n"
                                                  "data=a=1\n");
    struct Case {
        std::vector<std::string> args; // PEER: the peer's address
        std::string input;
        std::vector<std::string> lines; // in the request of both
    };
    // An address ending in '/' gets the file's name added, so /dir/ becomes /dir/up.txt. The body
    // text of the first row is 20 bytes: 4 for the blank line and 16 for the file.
    const std::vector<Case> cases = {
        {{"-T", upload, "http://PEER/dir/"},
         "",
         {"PUT /dir/up.txt HTTP/1.1", "Content-Length: 16\r\n",
          std::string("\r\n\r\nline 1\r\nline\0 2\n", 20)}},
        // Its length unknown, it goes chunked; the peer's answer in place of
        // the 100 keeps the body back.
        {{"-T", "-", "http://PEER/put"},
         "from stdin",
         {"PUT /put HTTP/1.1", "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"}},
        {{"-K", config, "http://PEER/k"},
         "",
         {"POST /k HTTP/1.1", "X-Quoted: a \"b\"\r\n", "User-Agent: agent/1\r\n",
          "Referer: http://r.test/\r\n", "\r\n\r\na=1"}},
        {{"-K", "-"}, "url = \"http://PEER/stdin\"\nhead\n", {"HEAD /stdin HTTP/1.1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
        std::vector<std::string> args;
        // Taken by value because the mark is replaced in the copy, while the table stays as
        // written.
        for (std::string a : c.args) {
            if (const size_t at = a.find("PEER"); at != std::string::npos)
                a.replace(at, 4, peer.address());
            args.push_back(a);
        }
        RunOptions o;
        // The text goes to the program's standard input, which is where "-T -" and "-K -" read
        // from. A config given this way may hold the address as well, so the mark is replaced in
        // it too.
        o.input = c.input;
        if (const size_t at = o.input.find("PEER"); at != std::string::npos)
            o.input.replace(at, 4, peer.address());
        // False for the rows whose second argument is "-", that is, those reading standard input.
        // For them just the request of httpget is checked.
        const bool curlToo = c.args[1] != "-";
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), args.begin(), args.end());
        if (curlToo) {
            EXPECT_EQ(run(curl, o).status, 0);
        } else {
            // Uses up the first scripted reply in place of curl, so that the run under test is
            // request 1 in both kinds of row and waitFinished(2) holds.
            run({Httpget, "-s", url(peer)});
        }
        const Outcome got = httpget(args, o);
        EXPECT_EQ(got.status, 0) << got.err;
        // Has to stop the test on failure, since the requests are fetched by index below.
        ASSERT_TRUE(peer.waitFinished(2));
        for (const std::string &line : c.lines) {
            if (curlToo) {
                EXPECT_NE(peer.received(0).find(line), std::string::npos) << line << " in\n"
                                                                          << peer.received(0);
            }
            EXPECT_NE(peer.received(1).find(line), std::string::npos) << line << " in\n" << peer.received(1);
        }
        if (c.args.front() == "-T") {
            EXPECT_EQ(peer.received(1).find("Content-type"), std::string::npos) << peer.received(1);
        }
    }
    // A quote that isn't closed must be reported with the file's name and the place, and end with
    // 2, the code for a wrong command line.
    const Outcome bad = httpget({"-K", dir.file("bad", "header \"unclosed\n"), "http://a/"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad, line 1: unclosed quote"), std::string::npos) << bad.err;
}

// -F builds the same multipart/form-data body as curl, boundary aside.
TEST(Httpget, FormAsCurl)
{
    TempDir dir;
    const std::string text = dir.file("notes.txt", "some notes\n");
    // The length of 7 keeps the zero byte. With the line break inside, this content shows whether
    // a part is copied byte for byte, as a multipart body uses line breaks around its own
    // boundaries.
    const std::string binary = dir.file("blob", std::string("b\0\r\nlob", 7));
    // With @ the file becomes a file part with a name and type, while with < its content becomes
    // an ordinary field. The settings after ';' replace the type and name that would be derived
    // from the file.
    const std::vector<std::vector<std::string>> cases = {
        {"-F", "name=value", "-F", "other=two words"},
        {"-F", "file=@" + text, "-F", "blob=@" + binary + ";type=image/x-mine;filename=given.bin"},
        {"-F", "read=<" + text, "-F", "typed=v;type=text/x-v"},
    };
    // The boundary is chosen by the program for each request, so it is read from the header and
    // replaced by a fixed word. The 9 is the length of "boundary=". A request without one gives an
    // empty text.
    const auto normal = [](const std::string &request) {
        const size_t mark = request.find("boundary=");
        if (mark == std::string::npos)
            return std::string();
        const std::string boundary = request.substr(mark + 9, request.find("\r\n", mark) - mark - 9);
        std::string body = request.substr(request.find("\r\n\r\n") + 4);
        for (size_t at; (at = body.find(boundary)) != std::string::npos;)
            body.replace(at, boundary.size(), "BOUNDARY");
        return body;
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[1]);
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), args.begin(), args.end());
        curl.push_back(url(peer));
        EXPECT_EQ(run(curl).status, 0);
        std::vector<std::string> mine = args;
        mine.push_back(url(peer));
        const Outcome got = httpget(mine);
        EXPECT_EQ(got.status, 0) << got.err;
        ASSERT_TRUE(peer.waitFinished(2));
        // curl ran first and is request 0, so the one under test is request 1.
        const std::string ours = peer.received(1);
        EXPECT_TRUE(ours.starts_with("POST / HTTP/1.1\r\n")) << ours;
        EXPECT_NE(ours.find("\r\nContent-Type: multipart/form-data; boundary="), std::string::npos) << ours;
        // A form must not also carry the content type used for -d data.
        EXPECT_EQ(ours.find("x-www-form-urlencoded"), std::string::npos) << ours;
        // Without this check, two requests that both lack a boundary would count as equal.
        EXPECT_FALSE(normal(ours).empty());
        EXPECT_EQ(normal(ours), normal(peer.received(0)));
    }
    // A field without '=' has no value to send and is refused as a wrong command line.
    EXPECT_EQ(httpget({"-F", "novalue", "http://a/"}).status, 2);
}

// -C resumes into the existing file with a Range request; a server that
// answers with the whole body again leaves the file alone, as curl does.
TEST_F(HttpgetNginx, ContinueAtAsCurl)
{
    const std::string page = readFile(server->docroot() + "/page.html");
    // Four replies for the last two rows, each run by both programs. This server answers with a
    // plain 200 and the two bytes "ok" whatever range is asked for.
    ScriptedPeer ignores(ScriptedPeer::httpReplies({Ok, Ok, Ok, Ok}));
    struct Case {
        std::vector<std::string> args; // OUT: the output file
        std::string before;            // the output file's bytes before the run
    };
    // The first two rows continue at byte 100, once taken from the file's size and once given as a
    // number. In the third the file is empty, so the whole page is needed.
    const std::vector<Case> cases = {
        {{"-C", "-", "-o", "OUT", server->url("/page.html")}, page.substr(0, 100)},
        {{"-C", "100", "-o", "OUT", server->url("/page.html")}, page.substr(0, 100)},
        {{"-C", "-", "-o", "OUT", server->url("/page.html")}, ""},
        {{"-C", "-", "-o", "OUT", url(ignores)}, "xy"},  // as long as the whole body: complete
        {{"-C", "-", "-o", "OUT", url(ignores)}, "xyz"}, // a range ignored: exit 33
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + std::to_string(c.before.size()));
        // Index 0 is curl and index 1 is httpget. The status starts at -1, which neither program's
        // exit code can be.
        std::string files[2];
        int status[2] = {-1, -1};
        for (int who = 0; who < 2; ++who) {
            TempDir dir;
            // The file is created anew for each program with the same bytes, because the run
            // changes it.
            const std::string out = dir.file("out", c.before);
            std::vector<std::string> args = {who == 0 ? "/usr/bin/curl" : Httpget, "-s"};
            if (who == 0)
                args.push_back("-0");
            for (const std::string &a : c.args)
                args.push_back(a == "OUT" ? out : a);
            status[who] = run(args).status;
            files[who] = readFile(out);
        }
        // Exit code and file are compared separately: for an ignored range the program has to fail
        // and still leave the old bytes in place.
        EXPECT_EQ(status[1], status[0]);
        EXPECT_TRUE(files[1] == files[0]) << files[1].size() << " " << files[0].size();
    }
}

// --trace and --trace-ascii write what came in exactly as curl writes it
// (what goes out differs: our request is not curl's).
TEST(Httpget, TraceAsCurl)
{
    // Runs through the byte values up to 149 with a line break at each multiple of 7, so the trace
    // has to deal with control characters, a carriage return, printable text and bytes above 127.
    std::string body;
    for (int i = 0; i < 150; ++i)
        body += static_cast<char>(i % 7 == 0 ? '\n' : i);
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // Keeps the blocks about received data. A block begins with one of three markers, and the dump
    // lines after it carry none, so the flag in has to last until the next marker.
    const auto received = [](const std::string &trace) {
        std::string kept;
        bool in = false;
        size_t start = 0;
        while (start < trace.size()) {
            // The last line may lack a line end; taking the smaller of the two positions then
            // makes it end with the text.
            const size_t end = std::min(trace.find('\n', start), trace.size());
            const std::string line = trace.substr(start, end - start);
            start = end + 1;
            if (line.starts_with("<= Recv") || line.starts_with("=> ") || line.starts_with("== "))
                in = line.starts_with("<= Recv");
            if (in)
                kept += line + "\n";
        }
        return kept;
    };
    for (const std::string option : {"--trace", "--trace-ascii"}) {
        SCOPED_TRACE(option);
        TempDir dir;
        ScriptedPeer peer(ScriptedPeer::httpReplies({reply, reply}));
        // Each program writes its own trace file, so both can be read and compared after the two
        // runs.
        EXPECT_EQ(run({"/usr/bin/curl", "-s", "-o", "/dev/null", option, dir.path("curl"), url(peer)}).status,
                  0);
        const Outcome got = httpget({"-s", "-o", "/dev/null", option, dir.path("ours"), url(peer)});
        EXPECT_EQ(got.status, 0) << got.err;
        const std::string ours = readFile(dir.path("ours"));
        EXPECT_NE(ours.find("=> Send header, "), std::string::npos) << ours;
        // If no received block were recognised, the comparison below would be of two empty texts
        // if curl's trace gave none either.
        EXPECT_FALSE(received(ours).empty());
        EXPECT_EQ(received(ours), received(readFile(dir.path("curl"))));
    }
}

// A server that ends with the TCP close alone, without TLS's closing alert:
// the reply's framing decides, for httpget as for curl.
TEST(Httpget, HttpsServerThatClosesWithoutTheAlertAsCurl)
{
    const CertificateFiles site = TestCertificates::shared().good();
    const std::string ca = TestCertificates::shared().caFile();
    struct Case {
        std::vector<std::string> replies;
        int status;
        std::string out;
    };
    // Without a Content-Length, the close is the end of the body and counts as success. With one
    // of 100 and just 10 bytes sent, the result is 18, yet the bytes that came are still written.
    // In the last row the redirect must be followed although the first connection ended this way.
    const std::vector<Case> cases = {
        {{"HTTP/1.0 200 OK\r\n\r\nuntil the end"}, 0, "until the end"},
        {{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfive!"}, 0, "five!"},
        {{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nten bytes!"}, 18, "ten bytes!"},
        {{"HTTP/1.0 301 Moved\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
          "HTTP/1.0 200 OK\r\n\r\narrived"},
         0,
         "arrived"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replies.front());
        for (const bool curl : {true, false}) {
            // A new peer for each program, as the list of replies is played from its start.
            TlsPeer peer(site, c.replies);
            // The address uses the name localhost and the test's own CA, so the certificate is
            // checked in the usual way and the missing alert is the one irregular thing about the
            // connection.
            const std::vector<std::string> args = {"--cacert", ca, "-L",
                                                   "https://localhost:" + std::to_string(peer.port()) + "/"};
            std::vector<std::string> command = {"/usr/bin/curl", "-s"};
            command.insert(command.end(), args.begin(), args.end());
            const Outcome r = curl ? run(command) : httpget(args);
            EXPECT_EQ(r.status, c.status) << (curl ? "curl: " : "httpget: ") << r.err;
            EXPECT_EQ(r.out, c.out) << (curl ? "curl" : "httpget");
        }
    }
}

} // namespace
