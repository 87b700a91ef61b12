// SPDX-License-Identifier: Apache-2.0
// --max-filesize, --limit-rate and -z beside curl 7.88 on the same scripted
// server, and the size and date forms they read. Where httpget differs on
// purpose, the case says so.
#include "httpget/ExitCodes.h"
#include "httpget/Numbers.h"
#include "httpget/TimeCond.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace
{

struct Side {
    Outcome run;
    std::vector<std::string> requests;
};

// One program's run of args (each "@PEER" the peer's address) against a peer
// that answers each connection with the next reply; both speak HTTP/1.1.
Side runOn(bool curl, const std::vector<std::string> &replies, std::vector<std::string> args,
           const RunOptions &o = {})
{
    ScriptedPeer peer(ScriptedPeer::httpReplies(replies));
    for (std::string &arg : args)
        for (size_t at; (at = arg.find("@PEER")) != std::string::npos;)
            arg.replace(at, 5, peer.address());
    args.insert(args.begin(), {"-A", "agent"});
    Side side;
    if (curl) {
        args.insert(args.begin(), {"/usr/bin/curl"});
        side.run = run(args, o);
    } else {
        side.run = httpget(args, o);
    }
    const size_t n = peer.accepted();
    EXPECT_TRUE(peer.waitFinished(n, 5000));
    for (size_t i = 0; i < n; ++i)
        side.requests.push_back(peer.received(i));
    return side;
}

std::string reply(const std::string &body, const std::string &lines = "")
{
    return "HTTP/1.0 200 OK\r\n" + lines + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::optional<int64_t> size(const std::string &text)
{
    try {
        return readNumber("--max-filesize", text, TNumberForm::Size);
    } catch (const TFailure &f) {
        EXPECT_EQ(f.Code, ExitUsage);
        return std::nullopt;
    }
}

// What curl 7.88 takes for --max-filesize and --limit-rate (checked by hand
// with both options: exit 2 for each refusal here).
TEST(HttpgetLimits, SizesAsCurlReadsThem)
{
    const std::optional<int64_t> no;
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"100", 100},
        {" 5", 5},
        {"00", 0},
        {"1k", 1024},
        {"1K", 1024},
        {"2m", 2 << 20},
        {"1G", int64_t{1} << 30},
        {"7b", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", no},
        {"8589934592g", no}, // 2^63 bytes
        {"8589934591g", int64_t{8589934591} << 30},
        {"1.5k", no},
        {"1t", no},
        {"1kk", no},
        {"10x", no},
        {"k", no},
        {"", no},
        {"-1", no},
        {"0x10", no},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_EQ(size(text), expected);
    }
    // The option refuses as a usage error, naming itself.
    const Outcome bad = httpget({"--limit-rate", "1.5k", "http://127.0.0.1:1/"});
    EXPECT_EQ(bad.status, ExitUsage);
    EXPECT_NE(bad.err.find("--limit-rate"), std::string::npos) << bad.err;
}

// Case 393's check, and what curl 7.88 does with a length above, at and below
// the limit: 63 before any file is made. Beyond curl 7.88: a body without a
// length stops too; a followed redirect's body does not count (curl case 477).
TEST(HttpgetLimits, MaxFilesizeFailsBeforeWritingAsCurlDoes)
{
    const std::string twenty(20, 'x');
    struct Case {
        std::vector<std::string> replies;
        std::string max;
        int code;
        std::optional<int> curlCode; // none where httpget differs on purpose
    };
    const std::vector<Case> cases = {
        {{reply(twenty)}, "19", ExitFileTooLarge, ExitFileTooLarge},
        {{reply(twenty)}, "20", ExitOk, ExitOk},
        {{reply(std::string(2048, 'x'))}, "1k", ExitFileTooLarge, ExitFileTooLarge},
        {{reply(std::string(1024, 'x'))}, "1k", ExitOk, ExitOk},
        {{reply(twenty)}, "0", ExitOk, ExitOk}, // 0: no limit
        {{"HTTP/1.0 200 OK\r\nContent-Length: 36893488147419103232\r\n\r\nabc"},
         "2000000",
         ExitFileTooLarge,
         ExitFileTooLarge},
        {{"HTTP/1.0 200 OK\r\n\r\n" + twenty}, "10", ExitFileTooLarge, std::nullopt},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + twenty + "\r\n0\r\n\r\n"},
         "10",
         ExitFileTooLarge,
         std::nullopt},
        {{"HTTP/1.0 301 Moved\r\nLocation: /b\r\nContent-Length: 26\r\n\r\n" + std::string(26, 'a'),
          reply("hej\n")},
         "5",
         ExitOk,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replies[0].substr(0, 40) + " / " + c.max);
        for (const bool curl : {true, false}) {
            if (curl && !c.curlCode)
                continue;
            TempDir dir("vellumo-limits");
            const Side side =
                runOn(curl, c.replies, {"-sS", "-L", "--max-filesize", c.max, "-o", "out", "http://@PEER/a"},
                      RunOptions::in(dir.path()));
            EXPECT_EQ(side.run.status, curl ? *c.curlCode : c.code) << (curl ? "curl: " : "") << side.run.err;
            const bool made = std::filesystem::exists(dir.path("out"));
            if (side.run.status == ExitFileTooLarge) {
                // Nothing past the limit is written; an announced length makes no file at all.
                if (made) {
                    EXPECT_LE(std::filesystem::file_size(dir.path("out")), 10U);
                }
                if (c.replies[0].find("Content-Length") != std::string::npos) {
                    EXPECT_FALSE(made);
                }
            } else if (!curl && c.replies.size() == 1) {
                EXPECT_EQ(readFile(dir.path("out")).size(),
                          c.replies[0].size() - c.replies[0].find("\r\n\r\n") - 4);
            }
        }
    }
}

// A limited transfer completes whole, and a small limit takes time: 300000
// bytes at 100 KiB a second take near 3 s (the wait comes before each read
// after the first block), asserted only to exceed 1 s.
TEST(HttpgetLimits, LimitRatePacesTheBody)
{
    std::string body;
    for (int i = 0; body.size() < 300000; ++i)
        body += std::to_string(i) + "\n";
    const auto started = std::chrono::steady_clock::now();
    const Side slow = runOn(false, {reply(body)}, {"-sS", "--limit-rate", "100k", "http://@PEER/"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(slow.run.status, 0) << slow.run.err;
    EXPECT_TRUE(slow.run.out == body) << slow.run.out.size() << " bytes";
    EXPECT_GT(took, std::chrono::seconds(1));

    const Side fast = runOn(false, {reply(body)}, {"-sS", "--limit-rate", "1g", "http://@PEER/"});
    EXPECT_EQ(fast.run.status, 0) << fast.run.err;
    EXPECT_TRUE(fast.run.out == body) << fast.run.out.size() << " bytes";
}

TEST(HttpgetLimits, DatesInTheFormsCurlReads)
{
    const int64_t dec12 = 945000000; // Sun, 12 Dec 1999 12:00:00 GMT
    EXPECT_EQ(httpDate(dec12), "Sun, 12 Dec 1999 12:00:00 GMT");
    const std::optional<int64_t> no;
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"Sun, 12 Dec 1999 12:00:00 GMT", dec12},   // RFC 1123
        {"Sunday, 12-Dec-99 12:00:00 GMT", dec12},  // RFC 850
        {"Sun Dec 12 12:00:00 1999", dec12},        // asctime
        {"dec 12 12:00:00 1999 GMT", dec12},        // cases 77, 78, 1126-1128
        {"12 December 1999 13:00:00 +0100", dec12}, // an offset
        {"12 dec 1999 07:00:00 EST", dec12},        // a zone name
        {"19991212 12:00:00", dec12},               // YYYYMMDD
        {"1 jan 1989", 599616000},                  // case 139
        {"2020-01-02", no},                         // curl 7.88 takes no ISO date either
        {"31 feb 2020", no},
        {"dec 12 25:00:00 1999", no},
        {"tomorrow", no},
        {"", no},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_EQ(readDate(text), expected);
    }
}

// Cases 77, 78, 1127 and 1239: the condition line as curl sends it, and a
// document outside the condition (a 304, or a Last-Modified that says so)
// writes nothing, exits 0, and -w tells 304.
TEST(HttpgetLimits, TimeConditionAsCurl)
{
    TempDir dir("vellumo-timecond");
    const std::string stamp = dir.file("stamp", "");
    const auto when =
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{981173106}});
    std::filesystem::last_write_time(stamp, when); // Sat, 03 Feb 2001 04:05:06 GMT

    const std::string old = reply("old\n", "Last-Modified: Tue, 13 Jun 1980 12:10:00 GMT\r\n");
    const std::string fresh = reply("new\n", "Last-Modified: Tue, 13 Jun 2006 12:10:00 GMT\r\n");
    struct Case {
        std::string cond;
        std::string reply;
        std::string line; // the condition line sent; empty: none
        std::string out;  // what -w and the body write
    };
    const std::vector<Case> cases = {
        {"dec 12 12:00:00 1999 GMT", old, "If-Modified-Since: Sun, 12 Dec 1999 12:00:00 GMT", "[304]"},
        {"dec 12 12:00:00 1999 GMT", fresh, "If-Modified-Since: Sun, 12 Dec 1999 12:00:00 GMT", "new\n[200]"},
        {"-dec 12 12:00:00 1999 GMT", old, "If-Unmodified-Since: Sun, 12 Dec 1999 12:00:00 GMT",
         "old\n[200]"},
        {"-dec 12 12:00:00 1999 GMT", fresh, "If-Unmodified-Since: Sun, 12 Dec 1999 12:00:00 GMT", "[304]"},
        {"dec 12 12:00:00 1999 GMT", "HTTP/1.0 304 Not Modified\r\n\r\n",
         "If-Modified-Since: Sun, 12 Dec 1999 12:00:00 GMT", "[304]"},
        {stamp, reply("x"), "If-Modified-Since: Sat, 03 Feb 2001 04:05:06 GMT", "x[200]"},
        {dir.path("none"), reply("x"), "", "x[200]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cond + " / " + c.reply.substr(0, 60));
        for (const bool curl : {true, false}) {
            const Side side =
                runOn(curl, {c.reply}, {"-s", "-z", c.cond, "-w", "[%{response_code}]", "http://@PEER/"});
            EXPECT_EQ(side.run.status, 0) << (curl ? "curl: " : "") << side.run.err;
            EXPECT_EQ(side.run.out, c.out) << (curl ? "curl" : "httpget");
            ASSERT_EQ(side.requests.size(), 1U);
            if (c.line.empty())
                EXPECT_EQ(side.requests[0].find("-Since:"), std::string::npos) << side.requests[0];
            else
                EXPECT_NE(side.requests[0].find("\r\n" + c.line + "\r\n"), std::string::npos)
                    << side.requests[0];
        }
    }
    // A 304 makes no output file; neither a date nor a file is warned about.
    const Side none = runOn(false, {"HTTP/1.0 304 Not Modified\r\n\r\n"},
                            {"-z", "dec 12 12:00:00 1999 GMT", "-o", dir.path("out"), "http://@PEER/"});
    EXPECT_EQ(none.run.status, 0) << none.run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out")));
    const Side warned = runOn(false, {reply("x")}, {"-z", "not a date", "http://@PEER/"});
    EXPECT_NE(warned.run.err.find("neither a date nor a file"), std::string::npos) << warned.run.err;
}

} // namespace
