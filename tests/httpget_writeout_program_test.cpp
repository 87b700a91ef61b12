// SPDX-License-Identifier: Apache-2.0
// -w as scripts use it, as a program: the values that need a transfer, run
// beside curl 7.88 on the same scripted replies, and the ones that are
// httpget's own (its request's size, where -w's text goes to a file).
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

namespace
{

const std::string Ok11 = "HTTP/1.1 200 OK\r\nDate: Tue, 09 Nov 2010 14:49:00 GMT\r\nContent-Length: 9\r\n"
                         "Connection: close\r\nContent-Type: text/plain\r\n\r\ntestdata\n";
const std::string Ok10 = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi";
const std::string NotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";

std::string redirect(const std::string &to)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// One program against its own peer playing `replies`: "URL" in an argument
// becomes the peer's address, and the peer's address in the output "PEER".
Outcome runOn(bool curl, std::vector<std::string> args, const std::vector<std::string> &replies)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies(replies));
    for (std::string &arg : args)
        arg = replaced(arg, "URL", url(peer, ""));
    if (curl)
        args.insert(args.begin(), {"/usr/bin/curl"});
    Outcome r = curl ? run(args) : httpget(args);
    r.out = replaced(r.out, peer.address(), "PEER");
    r.err = replaced(r.err, peer.address(), "PEER");
    return r;
}

// Cases 192, 1188, 1197, 1439, 1457 and 3014 among them.
TEST(HttpgetWriteOutProgram, ValuesAsCurlWritesThem)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> replies;
        bool compareErr = false;
    };
    const std::vector<Case> cases = {
        {{"URL/192", "-w", "%{num_connects}\\n"}, {Ok11}},
        {{"URL/1439", "--write-out", "%{http_version}"}, {Ok11}},
        {{"-s", "URL/a", "-w", "[%{http_version}] %{num_headers}"}, {Ok10}},
        {{"URL/3014", "--write-out", "%{num_headers}"}, {Ok11}},
        {{"URL/1457", "--silent", "--write-out", "line1%{stderr}line2%{stdout}line3"}, {Ok11}, true},
        {{"URL/1197", "-w", "%{method}\\n", "-L", "-d", "twinkle twinkle little star"},
         {redirect("./11970001"), Ok11}},
        {{"-f", "-s", "-w", "%{onerror}%{stderr}%{urlnum} says %{exitcode}\\n", "URL/1188", "URL/1188"},
         {NotFound, NotFound},
         true},
        {{"-s", "-o", "/dev/null", "-w", "%{onerror}nothing\\n", "URL/a"}, {Ok11}, true},
        {{"-s", "-w", "%{urlnum} %{scheme} %{method} [%{filename_effective}] [%{referer}]\\n", "-e",
          "http://r/", "URL/a", "-I", "URL/b"},
         {Ok11, Ok11}},
        {{"-s", "-o", "/dev/null", "-w", "%{HTTP_CODE} %{Num_Headers} a\\\\b\\\\n\\\\\\n", "URL/a"}, {Ok11}},
        // --max-redirs counts the redirects followed, not the one refused.
        {{"-s", "-L", "--max-redirs", "1", "-w",
          "%{num_redirects} %{num_connects} %{http_code} %{url_effective} %{redirect_url} %{exitcode}",
          "URL/r3"},
         {redirect("/r2"), redirect("/r1"), redirect("/end")}},
        {{"-s", "-L", "-w", "%{num_redirects} %{num_connects} %{url_effective}", "URL/r2"},
         {redirect("/r1"), redirect("/end"), Ok11}},
        // A transfer that fails before it connects: 000, no scheme, the
        // method it would have used, and -s keeps the message back.
        {{"-s", "-w",
          "%{http_code} %{exitcode} [%{scheme}] %{method} %{urlnum} %{http_version} %{num_connects}",
          "http://a b/"},
         {},
         true},
        {{"-s", "-d", "x", "-w", "%{http_code} %{exitcode} %{method} %{url_effective}", "htp://x/"},
         {},
         true},
        {{"-s", "-w", "%{http_code} %{exitcode} [%{scheme}] %{local_port}", "http://127.0.0.1:1/"}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome expected = runOn(true, c.args, c.replies);
        const Outcome got = runOn(false, c.args, c.replies);
        EXPECT_EQ(got.status, expected.status) << got.err;
        EXPECT_EQ(got.out, expected.out);
        if (c.compareErr) {
            EXPECT_EQ(got.err, expected.err);
        }
    }
}

// Values curl has too but of its own request: the bytes httpget sent, and
// the local end of the connection it made.
TEST(HttpgetWriteOutProgram, RequestSizeAndLocalEnd)
{
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::send(redirect("/b"))},
                           {PeerStep::readRequest(), PeerStep::send(Ok11)}},
                          host);
        const Outcome r = httpget({"-s", "-o", "/dev/null", "-L", "-d", "abc", "-w",
                                   "%{size_request} %{local_ip} %{local_port}", url(peer)});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(peer.waitFinished(2));
        const std::string sent = std::to_string(peer.received(0).size() + peer.received(1).size());
        ASSERT_TRUE(r.out.starts_with(sent + " " + host + " ")) << r.out << " sent " << sent;
        const int port = std::stoi(r.out.substr(r.out.rfind(' ') + 1));
        EXPECT_GT(port, 0);
        EXPECT_LT(port, 65536);
    }
}

// %output{FILE} writes the rest there (anew for each transfer),
// %output{>>FILE} appends; a file that cannot be written gets a warning and
// its text goes to standard output. curl 7.88 has no %output{}.
TEST(HttpgetWriteOutProgram, OutputToFiles)
{
    TempDir dir;
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok11, Ok11}));
    const std::string fresh = dir.path("fresh");
    const std::string log = dir.file("log", "old\n");
    const Outcome r =
        httpget({"-s", "-o", "/dev/null", "-o", "/dev/null", "-w",
                 "a%output{" + fresh + "}%{urlnum}%output{>>" + log + "}<%{urlnum}>\\n%{stdout}b",
                 url(peer, "/1"), url(peer, "/2")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "abab");
    EXPECT_EQ(readFile(fresh), "1");
    EXPECT_EQ(readFile(log), "old\n<0>\n<1>\n");

    ScriptedPeer again(ScriptedPeer::httpReplies({Ok11}));
    const Outcome lost = httpget(
        {"-s", "-o", "/dev/null", "-w", "a%output{" + dir.path("none/f") + "}%{http_code}", url(again)});
    EXPECT_EQ(lost.status, 0);
    EXPECT_EQ(lost.out, "a200");
    EXPECT_NE(lost.err.find("cannot write " + dir.path("none/f")), std::string::npos) << lost.err;
}

} // namespace
