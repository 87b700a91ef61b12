// SPDX-License-Identifier: Apache-2.0
// The forms curl users write in -K files, -H @FILE and -e: -K files named
// inside -K files, every -H shape curl takes or leaves out, -e 'URL;auto'.
// In-process where the reading is pure, then as a program beside curl 7.88
// on the same scripted peer (curl's cases 4, 432, 1067, 1147, 2081).
#include "httpget/ConfigFile.h"
#include "httpget/ExitCodes.h"
#include "httpget/Options.h"
#include "support/HttpReplies.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace
{

using Args = std::vector<std::string>;

bool takesValue(const std::string &name)
{
    return name == "url" || name == "header" || name == "data" || name == "config" || name == "K";
}

TEST(HttpgetConfigFiles, FilesInsideFilesReadInTheirPlace)
{
    const std::map<std::string, std::string> files = {
        {"top", "header = \"a: a\"\nconfig = \"mid\"\ndata = after\n"},
        {"mid", "-K leaf\n--config=leaf\n-Kleaf\n"},
        {"leaf", "url = http://leaf/\n"},
        // A value is a value, even one that looks like -K.
        {"values", "data = -Kleaf\nheader = \"--config=leaf\"\n"},
        {"self", "silent\nconfig = self\n"},
        {"bad", "config = inner\n"},
        {"inner", "silent\nheader \"open\n"},
    };
    const auto read = [&](const std::string &name) { return files.at(name); };
    struct Case {
        std::string file;
        Args want;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"top",
         {"--header", "a: a", "--url", "http://leaf/", "--url", "http://leaf/", "--url", "http://leaf/",
          "--data", "after"},
         ""},
        {"values", {"--data", "-Kleaf", "--header", "--config=leaf"}, ""},
        {"self", {}, "self: -K files nested more than 16 deep (does one name itself?)"},
        // The line at fault is named in the file that holds it.
        {"bad", {"--silent"}, "inner, line 2: unclosed quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        const Args got = expandConfig({"httpget", "-K", c.file}, takesValue, read, error);
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            Args want = {"httpget"};
            want.insert(want.end(), c.want.begin(), c.want.end());
            EXPECT_EQ(got, want);
        }
    }
}

QStringList commandLine(const Args &args)
{
    QStringList line{"httpget"};
    for (const std::string &arg : args)
        line.push_back(QString::fromStdString(arg));
    line.push_back("http://h/");
    return line;
}

// Each -H shape as curl takes it: kept as written for the request to apply,
// left out with a warning where curl sends nothing, refused where curl would
// send a line a server reads as something else.
TEST(HttpgetConfigFiles, HeaderShapesFromTheLineAndFromFiles)
{
    TempDir dir;
    const std::string crlf = dir.file("crlf", "One: 1\r\nTwo: 2\r\n\r\n\nEmpty;\r\nno-colon\nlast: x");
    const std::string lead = dir.file("lead", "One: 1\n\n And A Funny One : wohoo\n");
    struct Case {
        Args args;
        Args headers;
        Args warnings;
        std::string error = {}; // a TFailure's message begins so
        int code = ExitUsage;
    };
    const std::vector<Case> cases = {
        {{"-H", "X-E;", "-H", "X-T: foo; ", "-H", "X-T:", "-H", "X-S:  "},
         {"X-E;", "X-T: foo; ", "X-T:", "X-S:  "},
         {}},
        {{"-H", "X-4;  ", "-H", "X-5;ignored", "-H", "NoColon", "-H", ""},
         {},
         {"-H 'X-4;  ' is neither 'Name: value' nor 'Name;', so it is not sent",
          "-H 'X-5;ignored' is neither 'Name: value' nor 'Name;', so it is not sent",
          "-H 'NoColon' is neither 'Name: value' nor 'Name;', so it is not sent",
          "-H '' is neither 'Name: value' nor 'Name;', so it is not sent"}},
        {{"-H", "@" + crlf, "-H", "After: 1"},
         {"One: 1", "Two: 2", "Empty;", "last: x", "After: 1"},
         {"-H @" + crlf + ", line 6: 'no-colon' is neither 'Name: value' nor 'Name;', so it is not sent"}},
        {{"-H", "@" + lead},
         {},
         {},
         "-H @" + lead + ", line 3: wants 'Name: value', not ' And A Funny One : wohoo'"},
        {{"-H", "A;b: c"}, {}, {}, "-H wants 'Name: value', not 'A;b: c'"},
        {{"-H", "A\x1b b: c"}, {}, {}, "-H wants 'Name: value', not 'A\\x1B b: c'"},
        // curl sends the request without the file's lines; a file that is not there is a fault.
        {{"-H", "@" + dir.path("missing")}, {}, {}, "cannot read " + dir.path("missing"), ExitReadError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        try {
            const TSettings s = parseOptions(commandLine(c.args));
            EXPECT_EQ(c.error, "") << "taken";
            EXPECT_EQ(s.Headers, c.headers);
            EXPECT_EQ(s.Warnings, c.warnings);
        } catch (const TFailure &f) {
            EXPECT_EQ(f.Code, c.code);
            EXPECT_TRUE(!c.error.empty() && f.Message.starts_with(c.error)) << f.Message;
        }
    }
}

TEST(HttpgetConfigFiles, RefererAuto)
{
    struct Case {
        std::string value, referer;
        bool automatic;
    };
    const std::vector<Case> cases = {
        {"first.html;auto", "first.html", true}, {";auto", "", true},     {"http://r/", "http://r/", false},
        {"a;autox", "a;autox", false},           {"auto", "auto", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const TSettings s = parseOptions(commandLine({"-e", c.value}));
        EXPECT_EQ(s.Referer, c.referer);
        EXPECT_EQ(s.AutoReferer, c.automatic);
    }
}

// The request's lines that name no client: Host, User-Agent and the default
// Accept lines go, the others are sorted (where a replaced line stands is
// each client's own).
std::vector<std::string> ownLines(const std::string &request)
{
    std::vector<std::string> lines;
    std::istringstream in(request.substr(0, request.find("\r\n\r\n")));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const bool client = line.starts_with("Host:") || line.starts_with("User-Agent:") ||
                            line == "Accept: */*" || line.starts_with("Accept: www/source") ||
                            line.starts_with("Accept: image/x-rgb");
        if (!client)
            lines.push_back(line);
    }
    std::sort(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
    return lines;
}

std::string withPeer(std::string text, const ScriptedPeer &peer)
{
    for (size_t at; (at = text.find("PEER")) != std::string::npos;)
        text.replace(at, 4, peer.address());
    return text;
}

// curl and httpget on the same peer: the same request lines on every
// connection, and the same exit code.
void expectSameRequests(const Args &args, const std::vector<std::string> &replies,
                        const std::string &input = {}, const std::map<std::string, std::string> &files = {})
{
    std::vector<std::string> both = replies;
    both.insert(both.end(), replies.begin(), replies.end());
    ScriptedPeer peer(ScriptedPeer::httpReplies(both));
    TempDir dir;
    Args line;
    for (std::string arg : args) {
        if (const size_t at = arg.find("FILE:"); at != std::string::npos)
            arg.replace(at, 5, dir.path() + "/");
        line.push_back(withPeer(arg, peer));
    }
    for (const auto &[name, text] : files)
        dir.file(name, withPeer(text, peer));
    RunOptions o = RunOptions::in(dir.path());
    o.input = withPeer(input, peer);
    Args curl = {"/usr/bin/curl", "-s"};
    curl.insert(curl.end(), line.begin(), line.end());
    const Outcome expected = run(curl, o);
    const Outcome got = httpget(line, o);
    EXPECT_EQ(got.status, expected.status) << got.err;
    ASSERT_TRUE(peer.waitFinished(2 * replies.size()));
    for (size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE("connection " + std::to_string(i));
        EXPECT_EQ(ownLines(peer.received(replies.size() + i)), ownLines(peer.received(i)))
            << peer.received(replies.size() + i) << "---\n"
            << peer.received(i);
    }
}

TEST(HttpgetConfigFiles, HeadersAsCurlSendsThem)
{
    const std::string redirect = "HTTP/1.0 301 Moved\r\nLocation: data/20810002.txt?coolsite=yes\r\n"
                                 "Content-Length: 0\r\n\r\n";
    struct Case {
        std::string name;
        Args args;
        std::vector<std::string> replies;
        std::string input = {};
        std::map<std::string, std::string> files = {};
    };
    const std::vector<Case> cases = {
        {"case 4",
         {"-H",
          "extra-header: here",
          "-H",
          "Accept: replaced",
          "-H",
          "X-Custom-Header;",
          "-H",
          "X-Test: foo; ",
          "-H",
          "X-Test:",
          "-H",
          "X-Test2: foo;",
          "-H",
          "X-Test3:  ",
          "-H",
          "X-Test4;  ",
          "-H",
          "X-Test5;ignored",
          "http://PEER/4",
          "http://PEER/4"},
         {Ok, Ok}},
        // Case 1147 without its line that starts with a blank, which httpget refuses.
        {"case 1147",
         {"http://PEER/1147", "-H", "@FILE:heads"},
         {Ok},
         "",
         {{"heads", "One: 1\nTwo: 2\nno-colon\n\nUser-Agent:\r\nX-Crlf: 3\r\n"}}},
        {"-H @-", {"-H", "@-", "http://PEER/in"}, {Ok}, "A: 1\r\n\r\nB;\n"},
        // Case 432's files, without --next: a -K file's url, header, data and its own -K file.
        {"case 432",
         {"-K", "FILE:config"},
         {Ok},
         "",
         {{"config", "url = PEER/4320001\nheader = \"a: a\"\ndata = \"a\"\nconfig = \"config-c\"\n"},
          {"config-c", "header = \"c: c\"\n"}}},
        {"case 1067", {"http://PEER/want/1067", "-L", "--referer", "firstone.html;auto"}, {redirect, Ok}},
        {"case 2081", {"http://user:pass@PEER/we/want/our/2081#anchor", "-L", "-e", ";auto"}, {redirect, Ok}},
        {"-e ;auto unfollowed", {"http://PEER/no", "-e", ";auto"}, {redirect}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameRequests(c.args, c.replies, c.input, c.files);
    }
}

// What httpget refuses of what curl takes, with the place named.
TEST(HttpgetConfigFiles, RefusedWhereCurlSendsAContinuationLine)
{
    TempDir dir;
    const std::string heads = dir.file("heads", "One: 1\n And A Funny One : wohoo\n");
    const Outcome r = httpget({"-H", "@" + heads, "http://127.0.0.1:9/"});
    EXPECT_EQ(r.status, ExitUsage);
    EXPECT_NE(r.err.find("-H @" + heads + ", line 2: wants 'Name: value'"), std::string::npos) << r.err;
    // Warnings go with -s, as curl's do.
    ScriptedPeer peer(ScriptedPeer::httpReplies({Ok, Ok}));
    EXPECT_NE(httpget({"-H", "X;y", url(peer)}).err.find("warning: -H 'X;y' is neither"), std::string::npos);
    EXPECT_EQ(httpget({"-s", "-H", "X;y", url(peer)}).err, "");
}

} // namespace
