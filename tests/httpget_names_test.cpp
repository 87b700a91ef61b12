// SPDX-License-Identifier: Apache-2.0
// -J's file name from Content-Disposition, hostile names above all, and
// --etag-save/--etag-compare, beside curl 7.88 on the same scripted server.
// Where httpget is safer on purpose, the case says so.
#include "httpget/HeaderName.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace
{

std::string reply(const std::string &extraLines, const std::string &body = "hello\n",
                  const std::string &status = "200 OK")
{
    return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraLines +
           "\r\n" + body;
}

// The names of the files in dir, sorted.
std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Side {
    Outcome outcome;
    std::string request;
};

// One program's run in dir against a peer that gives the responses in turn.
Side runIn(bool curl, const std::string &dir, const std::vector<std::string> &responses,
           std::vector<std::string> args)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies(responses));
    for (std::string &arg : args)
        if (arg.starts_with("/"))
            arg = "http://" + peer.address() + arg;
    Side r;
    if (curl) {
        args.insert(args.begin(), {"/usr/bin/curl"});
        r.outcome = run(args, RunOptions::in(dir));
    } else {
        r.outcome = httpget(args, RunOptions::in(dir));
    }
    if (peer.accepted() > 0) {
        EXPECT_TRUE(peer.waitFinished(peer.accepted(), 5000));
        r.request = peer.received(peer.accepted() - 1);
    }
    return r;
}

const std::string LongName(300, 'a');

// Every name a server may offer, and the file that must come of it: never
// a folder part, never outside here, nothing that cannot be a file name.
TEST(HttpgetNames, DispositionNameKeepsTheBaseNameOrNothing)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"filename=plain", "plain"},
        {"attachment; filename=\"q u.txt\"", "q u.txt"},
        {"inline; filename=\"name;weird\"", "name;weird"},
        {"inline; filename='unclosed", "unclosed"},
        {"filename=name; charset=funny", "name"},
        {"attachment; name=x; filename=late", "late"},
        {"filename=x;filename=y", "x"},
        {"filename=\".hidden\"", ".hidden"},
        {"filename=../x", "x"},
        {"filename=../../../../etc/cron.d/evil", "evil"},
        {"filename=/etc/passwd", "passwd"},
        {"filename=a/b", "b"},
        {"filename=log\\server\\name", "name"},
        {"filename=..", std::nullopt},
        {"filename=.", std::nullopt},
        {"filename=a/..", std::nullopt},
        {"filename=", std::nullopt},
        {"filename=\"\"", std::nullopt},
        {"filename=a/", std::nullopt},
        {"filename=\"dir/\"", std::nullopt},
        {"filename=ctl\x01x", std::nullopt},
        {"filename=\"new\nline\"", std::nullopt},
        {"filename=tab\tx", std::nullopt},
        {"filename=del\x7f", std::nullopt},
        {"filename=" + LongName, std::nullopt},
        {"filename=" + std::string(255, 'b'), std::string(255, 'b')},
        {"attachment; filename*=UTF-8''star.txt", std::nullopt},
        {"attachment; filename*=UTF-8''star.txt; filename=plain.txt", "plain.txt"},
        {"attachment; xfilename=other", std::nullopt},
        {"attachment", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[value, name] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(dispositionName(value), name);
    }
}

// The same names through the program, beside curl: where curl writes the
// name, httpget writes the same file; where curl fails (exit 23) or writes a
// control character into a name, httpget keeps -O's name instead.
TEST(HttpgetNames, ProgramSavesWhereCurlDoesOrSaferWhereItDoesNot)
{
    struct Case {
        std::string disposition;
        std::string curlFile; // empty: curl fails with exit 23
        std::string ourFile;
    };
    const std::vector<Case> cases = {
        {"filename=abc", "abc", "abc"},
        {"inline; filename=\"name1312;weird\"", "name1312;weird", "name1312;weird"},
        {"inline; filename='name1313", "name1313", "name1313"},
        {"filename=log/server/name1584", "name1584", "name1584"},
        {"filename=log\\server\\name1585", "name1585", "name1585"},
        {"filename=../x", "x", "x"},
        {"filename=/etc/passwd", "passwd", "passwd"},
        {"attachment; filename*=UTF-8''star.txt", "urlname", "urlname"},
        {"filename=..", "", "urlname"},
        {"filename=.", "", "urlname"},
        {"filename=", "", "urlname"},
        {"filename=" + LongName, "", "urlname"},
        {"filename=ctl\x01x", "ctl\x01x", "urlname"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disposition);
        const std::string response = reply("Content-Disposition: " + c.disposition + "\r\n");
        for (const bool curl : {true, false}) {
            TempDir dir;
            std::filesystem::create_directory(dir.path("here"));
            const Side r = runIn(curl, dir.path("here"), {response}, {"-J", "-O", "/dir/urlname"});
            const std::string &want = curl ? c.curlFile : c.ourFile;
            if (want.empty()) {
                EXPECT_EQ(r.outcome.status, 23) << r.outcome.err;
                EXPECT_TRUE(filesIn(dir.path()).empty());
            } else {
                EXPECT_EQ(r.outcome.status, 0) << (curl ? "curl: " : "httpget: ") << r.outcome.err;
                EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"here/" + want})
                    << (curl ? "curl" : "httpget");
                EXPECT_EQ(readFile(dir.path("here/" + want)), "hello\n");
            }
        }
    }
}

// Neither program overwrites a file the server named; both do with -O's own
// name, and -J means nothing without -O and cannot go with -i.
TEST(HttpgetNames, ServerNameNeverOverwritesAndJNeedsO)
{
    const std::string named = reply("Content-Disposition: filename=abc\r\n");
    for (const bool curl : {true, false}) {
        SCOPED_TRACE(curl ? "curl" : "httpget");
        TempDir dir;
        const std::string old = dir.file("abc", "old\n");
        const Side refused = runIn(curl, dir.path(), {named}, {"-J", "-O", "/urlname"});
        EXPECT_EQ(refused.outcome.status, 23);
        EXPECT_EQ(readFile(old), "old\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path("urlname")));
        // A symbolic link in the name's place is refused too, the file it points at untouched.
        std::filesystem::remove(old);
        const std::string target = dir.file("target", "kept\n");
        std::filesystem::create_symlink(target, dir.path("abc"));
        EXPECT_EQ(runIn(curl, dir.path(), {named}, {"-J", "-O", "/urlname"}).outcome.status, 23);
        EXPECT_EQ(readFile(target), "kept\n");

        // Cases 1340, 1487, 1641: -w tells the name; a reply not followed names
        // its own file, and after -L the last reply does.
        std::filesystem::remove(dir.path("abc"));
        const Side told =
            runIn(curl, dir.path(), {named}, {"-J", "-O", "-w", "%{filename_effective}", "/urlname"});
        EXPECT_EQ(told.outcome.out, "abc");
        const std::string moved = "HTTP/1.0 301 Moved\r\nLocation: /other\r\nContent-Length: 0\r\n"
                                  "Content-Disposition: filename=first\r\n\r\n";
        EXPECT_EQ(runIn(curl, dir.path(), {moved}, {"-J", "-O", "/urlname"}).outcome.status, 0);
        EXPECT_TRUE(std::filesystem::exists(dir.path("first")));
        // A redirect that is followed names nothing (curl 7.88 takes a name the 301
        // offers even then; httpget names the file after the reply it holds).
        const std::string plainMove = "HTTP/1.0 301 Moved\r\nLocation: /other\r\nContent-Length: 0\r\n\r\n";
        const std::string last = reply("Content-Disposition: filename=last\r\n");
        EXPECT_EQ(runIn(curl, dir.path(), {plainMove, last}, {"-L", "-J", "-O", "/urlname"}).outcome.status,
                  0);
        EXPECT_EQ(readFile(dir.path("last")), "hello\n");
        if (!curl) {
            EXPECT_EQ(runIn(curl, dir.path(), {moved, reply("Content-Disposition: filename=final\r\n")},
                            {"-L", "-J", "-O", "/urlname"})
                          .outcome.status,
                      0);
            EXPECT_EQ(readFile(dir.path("final")), "hello\n");
        }

        dir.file("urlname", "old\n");
        EXPECT_EQ(runIn(curl, dir.path(), {reply("")}, {"-J", "-O", "/urlname"}).outcome.status, 0);
        EXPECT_EQ(readFile(dir.path("urlname")), "hello\n");

        const Side withO = runIn(curl, dir.path(), {named}, {"-J", "-o", "out", "/urlname"});
        EXPECT_EQ(withO.outcome.status, 0);
        EXPECT_EQ(readFile(dir.path("out")), "hello\n");
        EXPECT_EQ(runIn(curl, dir.path(), {named}, {"-J", "-O", "-i", "/urlname"}).outcome.status, 2);
    }
}

// Cases 339, 347, 342, 344, 1566, 370: what --etag-save writes, what
// --etag-compare sends, and a 304 that leaves the copy alone.
TEST(HttpgetNames, EtagSaveAndCompareAsCurl)
{
    struct Case {
        std::string name;
        std::string etagFile; // nullopt-like: "-" means no file before the run
        std::string response;
        std::vector<std::string> args;
        int status;
        std::string saved;       // the etag file after the run
        std::string ifNoneMatch; // the line sent, or empty for none
    };
    const std::vector<Case> cases = {
        {"save", "-", reply("ETag: \"abc\"  \r\n"), {"--etag-save", "etag", "/x"}, 0, "\"abc\"\n", ""},
        {"save weak, two lines",
         "-",
         reply("ETag: W/\"w1\"\r\netag:  \"second\"\r\n"),
         {"--etag-save", "etag", "/x"},
         0,
         "W/\"w1\"\n\"second\"\n",
         ""},
        {"save none empties", "old\n", reply(""), {"--etag-save", "etag", "/x"}, 0, "", ""},
        {"compare",
         "\"123\"\n",
         reply(""),
         {"--etag-compare", "etag", "/x"},
         0,
         "\"123\"\n",
         "If-None-Match: \"123\"\r\n"},
        {"compare lines join",
         "\"l1\"\n\"l2\"\n",
         reply(""),
         {"--etag-compare", "etag", "/x"},
         0,
         "\"l1\"\n\"l2\"\n",
         "If-None-Match: \"l1\"\"l2\"\r\n"},
        {"compare missing, save makes it",
         "-",
         reply("ETag: \"new\"\r\n"),
         {"--etag-compare", "etag", "--etag-save", "etag", "/x"},
         0,
         "\"new\"\n",
         "If-None-Match: \"\"\r\n"},
        {"compare and save one file",
         "\"old\"\n",
         reply("ETag: \"new\"\r\n"),
         {"--etag-compare", "etag", "--etag-save", "etag", "/x"},
         0,
         "\"new\"\n",
         "If-None-Match: \"old\"\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool curl : {true, false}) {
            TempDir dir;
            if (c.etagFile != "-")
                dir.file("etag", c.etagFile);
            std::vector<std::string> args = {"-s", "-o", "body"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Side r = runIn(curl, dir.path(), {c.response}, args);
            EXPECT_EQ(r.outcome.status, c.status) << (curl ? "curl" : "httpget") << r.outcome.err;
            EXPECT_EQ(readFile(dir.path("etag")), c.saved) << (curl ? "curl" : "httpget");
            const size_t at = r.request.find("If-None-Match:");
            EXPECT_EQ(at == std::string::npos ? "" : r.request.substr(at, r.request.find('\n', at) + 1 - at),
                      c.ifNoneMatch)
                << (curl ? "curl" : "httpget");
        }
    }
    for (const bool curl : {true, false}) {
        SCOPED_TRACE(curl ? "curl" : "httpget");
        TempDir dir;
        // A missing file to compare with, or one that cannot be saved, is exit 26 before anything is sent.
        EXPECT_EQ(runIn(curl, dir.path(), {reply("")}, {"-s", "--etag-compare", "none", "/x"}).outcome.status,
                  26);
        const Side unsaved =
            runIn(curl, dir.path(), {reply("")}, {"-s", "--etag-save", "no/such/etag", "/x"});
        EXPECT_EQ(unsaved.outcome.status, 26);
        EXPECT_TRUE(unsaved.request.empty());
        // 304: the copy held stays as it was.
        dir.file("etag", "\"123456\"\n");
        const std::string copy = dir.file("output", "downloaded already\n");
        const Side same = runIn(curl, dir.path(), {"HTTP/1.0 304 Not Modified\r\nETag: \"123456\"\r\n\r\n"},
                                {"-s", "-o", "output", "--etag-compare", "etag", "/x"});
        EXPECT_EQ(same.outcome.status, 0);
        EXPECT_EQ(readFile(copy), "downloaded already\n");
    }
}

} // namespace
