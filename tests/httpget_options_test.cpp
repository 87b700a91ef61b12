// SPDX-License-Identifier: Apache-2.0
// httpget's options as a program: what they put on the wire, checked
// through a scripted peer and against curl. The parsing itself is tested
// in-process in httpget_parse_test.cpp.
#include "support/HttpReplies.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

// Each case gets its own peer with a single reply, and the request is judged in pieces rather than
// as a whole: the request line and Host at the front, the case's own tail at the end, and
// User-Agent and Accept by search in between. A header added in the middle therefore passes here
// unless one of the searches names it.
TEST(Httpget, RequestsOnTheWire)
{
    TempDir dir;
    // The breaks are there for -d to strip: the file shrinks to a=1&b=2, seven characters, and the
    // "&c" of the second -d brings the Content-Length to 9.
    const std::string withBreaks = dir.file("form.txt", "a=1\r\n&b=2\n");
    // The length 9 is passed because the text holds a NUL, at which a plain literal would end
    // after "bin". With it the case shows that --data-binary sends bytes past a NUL and keeps CR
    // LF.
    const std::string binary = dir.file("data.bin", std::string("bin\0ary\r\n", 9));
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // The input member goes to the program's standard input, which only the "@-" cases read. The
    // end member starts with the first header the case cares about and runs to the last byte of
    // the body.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string start; // request line
        std::string end;   // how the request ends
    };
    // The lengths are those of the data after encoding. For q=a b&c and =x/y the body is q=a+b%26c
    // (9), an ampersand (1) and x%2Fy (5), so 15. From the same standard input -d keeps "xy" (2)
    // and --data-binary all 5 bytes. A lower-case "put" goes out as PUT, and COPY turns its data
    // into a URI-header line with no body.
    const std::vector<Case> cases = {
        {{}, "", "GET /p HTTP/1.1", "\r\n"},
        {{"-I"}, "", "HEAD /p HTTP/1.1", "\r\n"},
        {{"-d", "a=1&b=2"}, "", "POST /p HTTP/1.1", "Content-Length: 7\r\n" + form + "\r\na=1&b=2"},
        {{"-d", "@" + withBreaks, "-d", "c"},
         "",
         "POST /p HTTP/1.1",
         "Content-Length: 9\r\n" + form + "\r\na=1&b=2&c"},
        {{"-d", "@-"}, "x\r\ny\n", "POST /p HTTP/1.1", "Content-Length: 2\r\n" + form + "\r\nxy"},
        {{"--data-binary", "@-"},
         "x\r\ny\n",
         "POST /p HTTP/1.1",
         "Content-Length: 5\r\n" + form + "\r\nx\r\ny\n"},
        {{"-X", "put", "--data-binary", "@" + binary},
         "",
         "PUT /p HTTP/1.1",
         "Content-Length: 9\r\n" + form + "\r\n" + std::string("bin\0ary\r\n", 9)},
        {{"--data-urlencode", "q=a b&c", "--data-urlencode", "=x/y"},
         "",
         "POST /p HTTP/1.1",
         "Content-Length: 15\r\n" + form + "\r\nq=a+b%26c&x%2Fy"},
        {{"--data-urlencode", "q=a b&c-._~*'"},
         "",
         "POST /p HTTP/1.1",
         "Content-Length: 19\r\n" + form + "\r\nq=a+b%26c-._~%2A%27"},
        {{"-d", "a", "-H", "content-type: text/plain"},
         "",
         "POST /p HTTP/1.1",
         "content-type: text/plain\r\nContent-Length: 1\r\n\r\na"},
        {{"-X", "COPY", "-d", "http://h/b"}, "", "COPY /p HTTP/1.1", "URI-header: http://h/b\r\n\r\n"},
        {{"-b", "a=1", "-b", "b=2"}, "", "GET /p HTTP/1.1", "Cookie: a=1; b=2\r\n\r\n"},
        {{"-H", "X-One: 1", "-H", "accept: text/plain", "-H", "Content-type:", "-H", "X-Empty;"},
         "",
         "GET /p HTTP/1.1",
         "X-One: 1\r\naccept: text/plain\r\nX-Empty:\r\n\r\n"},
        {{"-A", "Agent/2", "-e", "http://r.test/", "-b", "k=v", "--from", "me@r.test", "-u", "u:p:w"},
         "",
         "GET /p HTTP/1.1",
         "Referer: http://r.test/\r\nCookie: k=v\r\nFrom: me@r.test\r\n\r\n"},
        {{"USERINFO"}, "", "GET /p HTTP/1.1", "Accept: */*\r\n\r\n"},
    };
    for (const auto &c : cases) {
        // The first case has no arguments, and front() or back() of an empty vector is undefined,
        // hence the check here and again wherever c.args.front() is read below.
        SCOPED_TRACE(c.args.empty() ? "plain" : c.args.front() + " " + c.args.back());
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok}));
        std::vector<std::string> args = c.args;
        args.push_back(url(peer, "/p"));
        // The peer's address is known only once it runs, so this case cannot be written out in the
        // table and swaps in its whole command line here. The %3A is an encoded colon, which gives
        // the user u and the password p:w, the same as -u u:p:w. By now args holds at least the
        // address, so front() needs no check.
        if (args.front() == "USERINFO") // credentials in the address, as curl takes them
            args = {"http://u:p%3Aw@" + peer.address() + "/p"};
        RunOptions o;
        o.input = c.input;
        const Outcome r = httpget(args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        // With -I the output is the first 38 characters of Ok, not its body, so this number has to
        // follow any change to the text of Ok.
        EXPECT_EQ(r.out, !c.args.empty() && c.args.front() == "-I" ? std::string(Ok).substr(0, 38) : "ok");
        // An assertion, not an expectation, because everything below reads the recorded request
        // and would only add noise if the peer had not finished.
        ASSERT_TRUE(peer.waitFinished(1));
        const std::string got = peer.received(0);
        EXPECT_TRUE(got.starts_with(c.start + "\r\nHost: " + peer.address() + "\r\n")) << got;
        // Credentials follow Host, as curl sends them.
        if (std::find(c.args.begin(), c.args.end(), "u:p:w") != c.args.end() ||
            (!c.args.empty() && c.args.front() == "USERINFO")) {
            // One expected value serves both ways of giving the credentials, so the address form
            // must be percent-decoded before it is encoded for the header. Searching for Host and
            // Authorization as one text is what proves that nothing stands between them.
            EXPECT_NE(got.find("\r\nHost: " + peer.address() + "\r\nAuthorization: Basic dTpwOnc=\r\n"),
                      std::string::npos)
                << got;
        }
        // The flags are found by looking for the exact argument in the case, so a new case with
        // another Accept value or spelling needs this search and the texts below changed with it.
        const bool customAgent = std::find(c.args.begin(), c.args.end(), "-A") != c.args.end();
        const bool noAccept = std::find(c.args.begin(), c.args.end(), "accept: text/plain") != c.args.end();
        // -H's Accept replaces ours and goes with the -H lines in their order, after
        // User-Agent, as in curl.
        const size_t agent =
            got.find(customAgent ? "\r\nUser-Agent: Agent/2\r\n" : "\r\nUser-Agent: httpget/");
        // The default agent is matched only up to the slash, so the version after it may change.
        // The leading CR LF in the searched text ties the match to the start of a line.
        EXPECT_NE(agent, std::string::npos) << got;
        const size_t accept = got.find(noAccept ? "\r\naccept: text/plain\r\n" : "\r\nAccept: */*\r\n");
        EXPECT_TRUE(accept != std::string::npos && accept > agent) << got;
        EXPECT_EQ(got.find("Accept: www/source"), std::string::npos) << got;
        if (noAccept) {
            // Both checks belong to the one case with several -H options. "Content-type:" with
            // nothing after it must send no such line, while "X-Empty;" in the same case must send
            // a header with an empty value.
            EXPECT_EQ(got.find("Accept: */*"), std::string::npos) << got;
            EXPECT_EQ(got.find("Content-type"), std::string::npos) << got;
        }
        // The CR LF put before the expected end makes it begin on a line of its own. For the plain
        // case this becomes two CR LF in a row, the blank line that closes the headers, with no
        // body after it.
        EXPECT_TRUE(got.ends_with("\r\n" + c.end)) << got;
        // A request without a body carries no Content-Type of ours.
        EXPECT_EQ(got.find("Content-Type") != std::string::npos,
                  c.end.find("Content-Type") != std::string::npos)
            << got;
    }
}

// Details of the command line that curl's users rely on, each against curl itself.
TEST(Httpget, CommandLineDetailsAsCurl)
{
    TempDir dir;
    // Returns every header line that begins with name, each with its CR LF. The length runs from
    // at, not from at + 2, and those two extra characters take in the line's own ending. The next
    // search starts at at + 2, so the same CR LF can also serve as the lead of the following line,
    // and two Host lines in a row would both be found.
    const auto line = [](const std::string &request, const std::string &name) {
        std::string lines;
        for (size_t at = request.find("\r\n" + name); at != std::string::npos;
             at = request.find("\r\n" + name, at + 2))
            lines += request.substr(at + 2, request.find("\r\n", at + 2) - at);
        return lines;
    };
    // One Host line, the first given.
    {
        // The replies are used up in order: curl runs first and is request 0, httpget second and
        // is request 1. Swapping the two runs would swap what is compared.
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
        const std::vector<std::string> args = {"-H", "Host: first.test", "-H", "Host: second.test",
                                               url(peer)};
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), args.begin(), args.end());
        ASSERT_EQ(run(curl).status, 0);
        EXPECT_EQ(httpget(args).status, 0);
        ASSERT_TRUE(peer.waitFinished(2));
        EXPECT_EQ(line(peer.received(1), "Host:"), line(peer.received(0), "Host:"));
        // Equality with curl alone would also hold if neither sent a Host line, so the text itself
        // is checked too.
        EXPECT_EQ(line(peer.received(1), "Host:"), "Host: first.test\r\n");
    }
    // With one address the first -o counts, and the rest earn curl's warning.
    for (const bool silent : {false, true}) {
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
        std::vector<std::string> args = {"-o", dir.path("first"), "-o", dir.path("second"), url(peer)};
        if (silent)
            args.insert(args.begin(), "-s");
        std::vector<std::string> curl = {"/usr/bin/curl"};
        curl.insert(curl.end(), args.begin(), args.end());
        const Outcome expected = run(curl);
        EXPECT_EQ(readFile(dir.path("first")), "ok");
        // The file curl wrote is removed so that the check after the second run can only pass on a
        // file that httpget wrote.
        std::filesystem::remove(dir.path("first"));
        const Outcome got = httpget(args);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(readFile(dir.path("first")), "ok");
        EXPECT_FALSE(std::filesystem::exists(dir.path("second")));
        const std::string warning = "Warning: Got more output options than URLs\n";
        EXPECT_EQ(got.err, silent ? "" : warning);
        // curl may print other text, such as its progress meter, before the warning, so only the
        // end of its output is compared. httpget's error output must be the warning and nothing
        // else, or empty with -s.
        EXPECT_EQ(expected.err.ends_with(warning), !silent) << expected.err;
    }
}

// The host asked for is under .invalid, a domain reserved never to resolve. A request can then
// succeed only through the proxy, and going direct shows itself as a failed lookup, exit 6.
TEST(Httpget, ProxyFromOptionAndEnvironment)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {{"-x", "PROXY"}, {}, true},
        {{"-x", "http://PROXY/"}, {}, true},
        {{}, {"http_proxy=http://PROXY"}, true},
        {{}, {"http_proxy=PROXY", "no_proxy=example.org, .origin.invalid"}, false},
        {{}, {"http_proxy=PROXY", "no_proxy=rigin.invalid"}, true},
        {{"-x", ""}, {"http_proxy=PROXY"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + ::testing::PrintToString(c.env));
        ScriptedPeer proxy(ScriptedPeer::httpReplies({Ok}));
        // The word PROXY in an argument or variable is replaced by the peer's address, which is
        // not known when the table is built; the 5 is the length of that word.
        const auto fill = [&](std::string text) {
            const size_t at = text.find("PROXY");
            return at == std::string::npos ? text : text.replace(at, 5, proxy.address());
        };
        std::vector<std::string> args;
        for (const auto &a : c.args)
            args.push_back(fill(a));
        RunOptions o;
        // Proxy settings of the machine that runs the tests would otherwise decide some cases;
        // only those the case lists should count.
        o.dropEnv = {"http_proxy", "no_proxy", "NO_PROXY"};
        for (const auto &e : c.env)
            o.env.push_back(fill(e));
        args.push_back("http://www.origin.invalid/f");
        const Outcome r = httpget(args, o);
        if (c.viaProxy) {
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(proxy.waitFinished(1));
            // A request to a proxy carries the whole address in its request line, where a direct
            // one has just the path.
            EXPECT_TRUE(proxy.received(0).starts_with("GET http://www.origin.invalid/f HTTP/1.1\r\n"));
        } else {
            EXPECT_EQ(r.status, 6) << r.err;
            EXPECT_EQ(r.err,
                      "httpget: could not resolve host www.origin.invalid: Name or service not known\n");
        }
    }
}

// A chunked body is written decoded; --raw writes it as the server sent it.
TEST(Httpget, ChunkedBodyDecodedUnlessRaw)
{
    // Two chunks of 5 and 6 bytes, the second with an extension after its size, then the closing
    // empty chunk and a trailer. Decoding must drop sizes, extension and trailer; --raw must keep
    // all of them.
    const std::string chunks = "5\r\nhello\r\n6;x=1\r\n world\r\n0\r\nTrailer: t\r\n\r\n";
    for (const bool raw : {false, true}) {
        ScriptedPeer peer(
            ScriptedPeer::httpReplies({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks}));
        const Outcome r = raw ? httpget({"--raw", url(peer)}) : httpget({url(peer)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, raw ? chunks : "hello world");
    }
}

// Options that shape the request, each compared with what curl sends: the
// lines curl puts on the wire for them are on ours too.
TEST(Httpget, RequestOptionsAsCurl)
{
    // Each text is searched for anywhere in the request, so it may be part of a line. That lets
    // --compressed ask for deflate and gzip without fixing the order or the rest of the list,
    // which can differ between curl and httpget.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines; // in the request of both
    };
    // The address already has a query, so -G must join its data with an ampersand, not a second
    // question mark. A user given as "user:" has an empty password.
    const std::vector<Case> cases = {
        {{"-G", "-d", "a=1", "--data-urlencode", "b=x y"}, {"GET /p?q=1&a=1&b=x+y HTTP/1.1"}},
        {{"--json", "{\"a\":1}"},
         {"POST /p?q=1 HTTP/1.1", "Content-Type: application/json", "Accept: application/json", "{\"a\":1}"}},
        {{"--json", "[1]", "-H", "Accept: text/plain"}, {"Accept: text/plain", "Content-Length: 3"}},
        {{"-u", "user:"}, {"Authorization: Basic dXNlcjo="}},
        {{"--compressed"}, {"Accept-Encoding: ", "deflate", "gzip"}},
        {{"--http1.0"}, {"GET /p?q=1 HTTP/1.0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
        std::vector<std::string> args = c.args;
        args.push_back(url(peer, "/p?q=1"));
        std::vector<std::string> curl = {"/usr/bin/curl", "-s"};
        curl.insert(curl.end(), args.begin(), args.end());
        EXPECT_EQ(run(curl).status, 0);
        const Outcome got = httpget(args);
        EXPECT_EQ(got.status, 0) << got.err;
        ASSERT_TRUE(peer.waitFinished(2));
        // Request 0 is curl's and request 1 is httpget's. Checking both keeps the table honest: a
        // text that curl itself does not send fails too.
        for (const std::string &line : c.lines) {
            EXPECT_NE(peer.received(0).find(line), std::string::npos) << line << " in\n" << peer.received(0);
            EXPECT_NE(peer.received(1).find(line), std::string::npos) << line << " in\n" << peer.received(1);
        }
    }
}

} // namespace
