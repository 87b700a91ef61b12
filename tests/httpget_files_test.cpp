// SPDX-License-Identifier: Apache-2.0
// What httpget leaves in the files it writes and where it puts them, each
// beside curl on the same scripted replies: -C appends only the rest of the
// file, a retry takes back only its own bytes, -T's name is encoded into the
// address, every gzip member is decoded, and the numbers options take.
#include "support/HttpReplies.h"
#include "support/LoopbackPort.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

namespace
{

const char Curl[] = "/usr/bin/curl";

std::string reply(const std::string &statusAndLines, const std::string &body)
{
    return "HTTP/1.0 " + statusAndLines + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The same arguments to curl (-0) and to httpget, each in turn; OUT in the
// arguments is a file of its own for each, holding `before` first.
struct TBoth {
    Outcome curl, ours;
    std::string curlFile, ourFile;
};

TBoth runBoth(const std::vector<std::string> &args, const std::string &before, const std::string &address)
{
    TBoth both;
    for (const bool curl : {true, false}) {
        TempDir dir;
        const std::string out = dir.file("out", before);
        std::vector<std::string> line;
        if (curl)
            line = {Curl};
        for (const std::string &a : args)
            line.push_back(a == "OUT" ? out : a == "URL" ? address : a);
        (curl ? both.curl : both.ours) = curl ? run(line) : httpget(line);
        (curl ? both.curlFile : both.ourFile) = readFile(out);
    }
    return both;
}

const char Held[] = "01234567890123456789";
const char Page[] = "<html>x</html>";

// -C - with 20 bytes held: only a 206 whose range starts at byte 20 is
// appended; every other reply leaves the file as it was, with curl's exit
// code (33, or 22 under -f; a 416 means the file is complete).
TEST(HttpgetFiles, ResumeAppendsOnlyTheRestOfTheFile)
{
    struct Case {
        std::string status; // and any lines
        std::vector<std::string> options;
        int code;
        bool appended;
    };
    const std::vector<Case> cases = {
        {"404 Not Found", {}, 33, false},
        {"503 Busy", {}, 33, false},
        {"302 Found\r\nLocation: /elsewhere", {}, 33, false},
        {"200 OK", {}, 33, false},
        {"206 Partial", {}, 33, false}, // no Content-Range
        {"206 Partial\r\nContent-Range: bytes 5-18/19", {}, 33, false},
        {"206 Partial\r\nContent-Range: bytes 20-33/34", {}, 0, true},
        {"416 Range Not Satisfiable", {}, 0, false},
        {"404 Not Found", {"-f"}, 22, false},
        {"416 Range Not Satisfiable", {"-f"}, 0, false},
        {"416 Range Not Satisfiable", {"--fail-with-body"}, 22, false},
        {"404 Not Found", {"--fail-with-body"}, 33, false},
        {"206 Partial\r\nContent-Range: bytes 20-33/34", {"-f"}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status + (c.options.empty() ? "" : " " + c.options[0]));
        const std::string answer = reply(c.status, Page);
        ScriptedPeer peer(ScriptedPeer::httpReplies({answer, answer}));
        std::vector<std::string> args = c.options;
        for (const char *a : {"-sS", "-C", "-", "-o", "OUT", "URL"})
            args.push_back(a);
        const TBoth both = runBoth(args, Held, url(peer));
        const std::string want = std::string(Held) + (c.appended ? Page : "");
        EXPECT_EQ(both.curl.status, c.code);
        EXPECT_EQ(both.curlFile, want);
        EXPECT_EQ(both.ours.status, c.code) << both.ours.err;
        EXPECT_EQ(both.ourFile, want);
        ASSERT_TRUE(peer.waitFinished(2));
        EXPECT_NE(peer.received(1).find("\r\nRange: bytes=20-\r\n"), std::string::npos) << peer.received(1);
    }
}

// A try that fails takes back only what it wrote: a try that wrote nothing
// leaves the file alone, -C N gives back its own bytes, -C - keeps them and
// the next try resumes from the new length (curl throws them away there and
// asks for the same range again: the two cases we differ on).
TEST(HttpgetFiles, RetryTakesBackOnlyItsOwnBytes)
{
    const std::string partial =
        "HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-19/20\r\nContent-Length: 10\r\n\r\nabc";
    const PeerScript silent = {PeerStep::readRequest(), PeerStep::readUntilClosed(8000)};
    const PeerScript threeThenSilent = {PeerStep::readRequest(), PeerStep::send(partial),
                                        PeerStep::readUntilClosed(8000)};
    const auto answer = [](const std::string &text) {
        return PeerScript{PeerStep::readRequest(), PeerStep::send(text)};
    };
    const std::string rest = reply("206 Partial\r\nContent-Range: bytes 10-19/20", "abcdefghij");
    const std::string tail = reply("206 Partial\r\nContent-Range: bytes 13-19/20", "defghij");
    const std::string busy = reply("503 Busy", "busy");
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::string before;
        std::vector<PeerScript> scripts; // one try each; none: a refused connection
        int code;
        std::string after;
        int curlCode; // where curl differs on purpose, what it does; -1: as ours
        std::string curlAfter;
    };
    const std::vector<Case> cases = {
        {"refused", {}, "precious\n", {}, 7, "precious\n", -1, ""},
        {"timed out", {"-m", "1"}, "precious\n", {silent, silent}, 28, "precious\n", -1, ""},
        {"-C 10 timed out",
         {"-m", "1", "-C", "10"},
         "0123456789",
         {threeThenSilent, answer(rest)},
         0,
         "0123456789abcdefghij",
         -1,
         ""},
        {"-C - timed out",
         {"-m", "1", "-C", "-"},
         "0123456789",
         {threeThenSilent, answer(tail)},
         0,
         "0123456789abcdefghij",
         33,
         "0123456789"},
        {"-C - timed out, then 503",
         {"-m", "1", "-C", "-"},
         "0123456789",
         {threeThenSilent, answer(busy)},
         33,
         "0123456789abc",
         33,
         "0123456789"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PeerScript> scripts = c.scripts;
        scripts.insert(scripts.end(), c.scripts.begin(), c.scripts.end()); // curl's, then ours
        ScriptedPeer peer(scripts);
        const std::string address =
            c.scripts.empty() ? "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/" : url(peer);
        std::vector<std::string> args = c.options;
        for (const char *a : {"-sS", "--retry", "1", "--retry-delay", "1", "-o", "OUT", "URL"})
            args.push_back(a);
        const TBoth both = runBoth(args, c.before, address);
        EXPECT_EQ(both.curl.status, c.curlCode < 0 ? c.code : c.curlCode) << both.curl.err;
        EXPECT_EQ(both.curlFile, c.curlCode < 0 ? c.after : c.curlAfter);
        EXPECT_EQ(both.ours.status, c.code) << both.ours.err;
        EXPECT_EQ(both.ourFile, c.after);
        if (std::string(c.what) == "-C - timed out") {
            EXPECT_NE(peer.received(c.scripts.size() + 1).find("\r\nRange: bytes=13-\r\n"), std::string::npos)
                << peer.received(c.scripts.size() + 1);
        }
    }
}

// -T FILE to an address ending in '/' names the file in the path, encoded
// as curl encodes it: '#' must not cut the path, '?' start a query, a
// blank be refused.
TEST(HttpgetFiles, UploadNameEncodedAsCurl)
{
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a#b", "a%23b"},
        {"c?admin=1", "c%3fadmin%3d1"},
        {"d e", "d%20e"},
        {"f%g+h~i.j-k_l", "f%25g%2bh~i.j-k_l"},
        {"m;n,o@p!q$r&s", "m%3bn%2co%40p%21q%24r%26s"},
        {"\xc3\xa9", "%c3%a9"},
    };
    for (const auto &[name, encoded] : cases) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name, "x");
        ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
        const TBoth both = runBoth({"-s", "-T", file, "URL"}, "", url(peer, "/up/"));
        EXPECT_EQ(both.curl.status, 0);
        EXPECT_EQ(both.ours.status, 0) << both.ours.err;
        ASSERT_TRUE(peer.waitFinished(2));
        const std::string line = "PUT /up/" + encoded + " HTTP/1.";
        EXPECT_TRUE(peer.received(0).starts_with(line)) << peer.received(0);
        EXPECT_TRUE(peer.received(1).starts_with(line)) << peer.received(1);
    }
}

// A gzip body of several members decodes to all of them, as gzip -d reads
// it; curl 7.88 stops after the first with exit 23. Bytes after a member that
// are no member are ignored, as before and as gzip -d does (curl: 23 again).
TEST(HttpgetFiles, EveryGzipMemberDecoded)
{
    TempDir dir;
    const std::string one = run({"/bin/gzip", "-c", dir.file("one", "first member\n")}).out;
    const std::string two = run({"/bin/gzip", "-c", dir.file("two", "second member\n")}).out;
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: ";
    const auto sent = [&](const std::vector<std::string> &blocks) {
        size_t length = 0;
        for (const std::string &b : blocks)
            length += b.size();
        PeerScript script = {PeerStep::readRequest(),
                             PeerStep::send(header + std::to_string(length) + "\r\n\r\n")};
        for (const std::string &b : blocks) {
            script.push_back(PeerStep::pause(50)); // each block its own read
            script.push_back(PeerStep::send(b));
        }
        return script;
    };
    struct Case {
        const char *what;
        std::vector<std::string> blocks;
        std::string out;
        int curlCode;
    };
    const std::vector<Case> cases = {
        {"two members", {one + two}, "first member\nsecond member\n", 23},
        // The second magic number split across reads, then its member in pieces.
        {"split",
         {one + two.substr(0, 1), two.substr(1, 5), two.substr(6)},
         "first member\nsecond member\n",
         23},
        {"trailing bytes", {one + "trailing"}, "first member\n", 23},
        {"trailing byte", {one + "\x1f"}, "first member\n", 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer({sent(c.blocks), sent(c.blocks)});
        const TBoth both = runBoth({"-s", "--compressed", "URL"}, "", url(peer));
        EXPECT_EQ(both.curl.status, c.curlCode);
        EXPECT_TRUE(both.curl.out.starts_with("first member\n")) << both.curl.out;
        EXPECT_EQ(both.ours.status, 0) << both.ours.err;
        EXPECT_EQ(both.ours.out, c.out);
    }
}

// Every count and every seconds value is read one way, as curl reads it
// (checked here beside curl), except where curl's reading does harm: those
// are refused with exit 2 and the option's name.
TEST(HttpgetFiles, NumbersAsCurlTakesThem)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/";
    struct Case {
        std::string option, value;
        bool accepted;
        bool curlAccepts; // differs only where curl's reading does harm
    };
    const std::vector<Case> cases = {
        {"--retry", "+0", true, true}, // 0: no retry of the refused connection to wait for
        {"--retry", " 0", true, true},
        {"--retry", "1e3", false, false},
        {"--retry", "0x10", false, false},
        {"--retry", "-1", false, false},
        {"--max-redirs", "+5", true, true},
        {"--max-redirs", " 5", true, true},
        {"--max-redirs", "-1", false, true}, // curl: no limit, so a redirect loop never ends
        {"--max-redirs", std::string(40, '9'), false, false},
        {"-m", "+5", true, true},
        {"-m", "1e3", true, true},
        {"-m", "0x10", true, true},
        {"-m", "nan", false, true}, // curl: a limit that never strikes
        {"-m", "inf", false, false},
        {"-m", "-1", false, false},
        {"-m", "5 ", false, false},
        {"--connect-timeout", " 5", true, true},
        {"--retry-delay", "+1", true, true},
        {"--retry-delay", "1.5", false, false},
        {"--retry-max-time", "1e3", false, false},
        {"-C", "+5", true, true},
        {"-C", " 5", true, true},
        {"-C", "010", false, true},  // curl: octal, byte 8
        {"-C", "0x10", false, true}, // curl: byte 16
        {"-C", "-0", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option + " '" + c.value + "'");
        const Outcome curl = run({Curl, "-s", c.option, c.value, refused});
        const Outcome ours = httpget({"-s", c.option, c.value, refused});
        EXPECT_EQ(curl.status, c.curlAccepts ? 7 : 2);
        EXPECT_EQ(ours.status, c.accepted ? 7 : 2) << ours.err;
        if (!c.accepted) {
            EXPECT_TRUE(ours.err.starts_with("httpget: " + c.option + " wants ")) << ours.err;
        }
    }
}

} // namespace
