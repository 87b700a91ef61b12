// SPDX-License-Identifier: Apache-2.0
// Address globs: the expander in-process with tables (the addresses a
// pattern stands for, its faults, the -o names), how the command line pairs
// a glob with its output, and curl's glob cases run beside curl 7.88 on the
// same scripted peer.
#include "httpget/ExitCodes.h"
#include "httpget/Glob.h"
#include "httpget/Options.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace
{

std::vector<std::string> addresses(const TGlob &glob)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < glob.Count(); ++i)
        out.push_back(glob.Address(i));
    return out;
}

TEST(HttpgetGlob, AddressesInCurlsOrder)
{
    using List = std::vector<std::string>;
    const std::vector<std::pair<std::string, List>> cases = {
        {"h/{a,b,c}", {"h/a", "h/b", "h/c"}},
        {"h/{a}", {"h/a"}},
        {"h/{a,,b}", {"h/a", "h/", "h/b"}},
        {"h/[1-3]", {"h/1", "h/2", "h/3"}},
        {"h/[08-11]", {"h/08", "h/09", "h/10", "h/11"}},
        {"h/[1-03]", {"h/1", "h/2", "h/3"}},
        {"h/[001-10:4]", {"h/001", "h/005", "h/009"}},
        {"h/[1-2:+1]", {"h/1", "h/2"}},
        {"h/[a-e:2]", {"h/a", "h/c", "h/e"}},
        {"h/[X-Z]", {"h/X", "h/Y", "h/Z"}},
        {"h/0[0-1]/x", {"h/00/x", "h/01/x"}},
        {"h/[a-a][1-1][b-b:1][2-2:1]", {"h/a1b2"}},
        // The last glob changes fastest.
        {"{a,b}.h/[1-2]{x,y}",
         {"a.h/1x", "a.h/1y", "a.h/2x", "a.h/2y", "b.h/1x", "b.h/1y", "b.h/2x", "b.h/2y"}},
        // What is not a glob stays, escaped glob characters lose their '\'.
        {"h/we/want/[]/page", {"h/we/want/[]/page"}},
        {"http://[::1]:80/[fe80::1%eth0]", {"http://[::1]:80/[fe80::1%eth0]"}},
        {"h/\\{a\\}\\[1-2\\]", {"h/{a}[1-2]"}},
        {"h/a\\,b\\x", {"h/a\\,b\\x"}},
        {"h/{a\\,b,c\\}d}", {"h/a,b", "h/c}d"}},
    };
    for (const auto &[pattern, want] : cases)
        EXPECT_EQ(addresses(TGlob(pattern)), want) << pattern;
    EXPECT_EQ(addresses(TGlob::literal("h/{a,b}[1-2]")), List{"h/{a,b}[1-2]"});
}

// A huge glob is made address by address, never listed whole.
TEST(HttpgetGlob, LargeGlobsCostNoMemory)
{
    const TGlob glob("h/[1-1000000][1-1000000]{a,b}");
    EXPECT_EQ(glob.Count(), uint64_t{2000000000000});
    EXPECT_EQ(glob.Address(glob.Count() - 1), "h/10000001000000b");
    EXPECT_EQ(glob.Address(3), "h/12b");
}

// Each fault in curl's words, the caret under the glob that holds it.
TEST(HttpgetGlob, FaultsNameTheBadGlob)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"h/{a,b", "unmatched brace in URL position 3:\nh/{a,b\n  ^"},
        {"h/{a\\", "unmatched brace in URL position 3:"},
        {"h/[1-2]{", "unmatched brace in URL position 8:"},
        {"h/{a,{b}}", "nested brace in URL position 6:"},
        {"h/{a[1-2]}", "nested brace in URL position 5:"},
        {"h/{}", "empty string within braces in URL position 3:"},
        {"h/a}b", "unmatched close brace/bracket in URL position 4:"},
        {"h/[1-2]]", "unmatched close brace/bracket in URL position 8:"},
        {"h/[3-1]", "bad range in URL position 3:"},
        {"h/[z-a]", "bad range in URL position 3:"},
        {"h/[1-3", "bad range in URL position 3:"},
        {"h/[1-]", "bad range in URL position 3:"},
        {"h/[a-9]", "bad range in URL position 3:"},
        {"h/[a-Z]", "bad range in URL position 3:"},
        {"h/[aa-b]", "bad range in URL position 3:"},
        {"h/[12]", "bad range in URL position 3:"},
        {"h/[1-3:0]", "bad range in URL position 3:"},
        {"h/[1-3:-1]", "bad range in URL position 3:"},
        {"h/[1-3:2x]", "bad range in URL position 3:"},
        {"h/[1-99999999999999999999]", "bad range in URL position 3:"},
        {"h/[-3]", "bad range specification in URL position 3:"},
        {"h/[ 1-2]", "bad range specification in URL position 3:"},
        {"h/x[", "bad range specification in URL position 4:"},
        // More addresses than a count can hold.
        {"h/[1-100000000][1-100000000][1-100000000]", "range overflow in URL position 29:"},
        // The address is quoted as every address is: no password, no raw control.
        {"http://u:secret@h/\x1b{", "unmatched brace in URL position 20:\nhttp://u:***@h/\\x1B{\n"
                                    "                   ^"},
    };
    for (const auto &[pattern, want] : cases) {
        try {
            TGlob glob(pattern);
            ADD_FAILURE() << pattern << " taken, " << glob.Count() << " addresses";
        } catch (const TFailure &f) {
            EXPECT_EQ(f.Code, ExitMalformedAddress) << pattern;
            EXPECT_TRUE(f.Message.starts_with(want)) << pattern << "\n" << f.Message;
        }
    }
}

TEST(HttpgetGlob, OutputNamesTakeEachGlobsText)
{
    const TGlob glob("h/{a,b}/[08-09]/x[c-d]");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"f#1_#2_#3", "fb_09_c"},
        {"#3#3#1", "ccb"},
        // Only #1 to #3 are globs here; every other '#' stays, "#12" whole as in curl.
        {"f#0#4##x#", "f#0#4##x#"},
        {"#12_#1", "#12_b"},
        {"plain", "plain"},
    };
    for (const auto &[name, want] : cases)
        EXPECT_EQ(glob.FillName(name, 6), want) << name;
    EXPECT_EQ(TGlob("h/").FillName("f#1", 0), "f#1");
}

QStringList commandLine(const std::vector<std::string> &args)
{
    QStringList line{"httpget"};
    for (const std::string &arg : args)
        line.push_back(QString::fromStdString(arg));
    return line;
}

// A glob takes one -o for all its addresses; the next address the next -o.
TEST(HttpgetGlob, CommandLinePairsAGlobWithOneOutput)
{
    const TSettings run = parseOptions(
        commandLine({"-o", "d#1/f#2", "http://h/{a,b}[1-2]", "-O", "http://h/x[1-2].txt", "http://h/{c,d}"}));
    ASSERT_EQ(run.Globs.size(), 3u);
    struct Want {
        size_t index;
        uint64_t expansion;
        std::string url;
        bool remote;
        std::string file;
    };
    const std::vector<Want> wants = {
        {0, 0, "http://h/a1", false, "da/f1"},
        {0, 3, "http://h/b2", false, "db/f2"},
        {1, 1, "http://h/x2.txt", true, ""},
        {2, 1, "http://h/d", false, ""},
    };
    for (const Want &w : wants) {
        const TSettings s = settingsFor(run, w.index, w.expansion);
        EXPECT_EQ(s.Url, w.url);
        EXPECT_EQ(s.RemoteName, w.remote) << w.url;
        EXPECT_EQ(s.OutFile, w.file) << w.url;
        // As curl's %{urlnum}: the place of the address the glob was written in.
        EXPECT_EQ(s.UrlIndex, w.index) << w.url;
    }
    EXPECT_EQ(run.Url, "http://h/a1");

    const TSettings off = parseOptions(commandLine({"-g", "-o", "f#1", "http://h/{a,b}[1-2"}));
    EXPECT_EQ(off.Globs[0].Count(), 1u);
    EXPECT_EQ(settingsFor(off, 0).Url, "http://h/{a,b}[1-2");
    EXPECT_EQ(settingsFor(off, 0).OutFile, "f#1");

    // A bad glob anywhere fails before the first address is fetched.
    try {
        parseOptions(commandLine({"http://h/ok", "http://h/[2-1]"}));
        ADD_FAILURE() << "bad range taken";
    } catch (const TFailure &f) {
        EXPECT_EQ(f.Code, ExitMalformedAddress);
        EXPECT_TRUE(f.Message.starts_with("bad range in URL position 10:")) << f.Message;
    }
}

// The first line of each request a peer received, in order.
std::vector<std::string> requestLines(ScriptedPeer &peer, size_t n)
{
    EXPECT_TRUE(peer.waitFinished(n));
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) {
        const std::string got = peer.received(i);
        lines.push_back(got.substr(0, got.find("\r\n")));
    }
    return lines;
}

// Every file under a folder, by its path in the folder, with its content.
std::map<std::string, std::string> filesIn(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), dir).string()] = readFile(entry.path().string());
    return files;
}

// curl's cases 18, 74, 86, 1240, 1283 and 1290, and -O and --create-dirs
// with globs: the same requests, output and files from curl and httpget.
TEST(HttpgetGlob, CasesBesideCurl)
{
    struct Case {
        std::vector<std::string> args; // "@" is the peer's address, without the '/'
        std::vector<std::string> paths;
        // Where httpget's request line differs on purpose (the client
        // percent-encodes the brackets RFC 3986 leaves out of a path).
        std::vector<std::string> ownPaths = {};
    };
    const std::vector<Case> cases = {
        {{"@/{18,180002,180003}"}, {"/18", "/180002", "/180003"}},
        {{"@/{74,740001}", "-o", "dumpit#1.dump"}, {"/74", "/740001"}},
        {{"@/[860001-860003]", "-o", "dumpit#1.dump"}, {"/860001", "/860002", "/860003"}},
        {{"@/0[0-1]/1240"}, {"/00/1240", "/01/1240"}},
        {{"@/[a-a][1-1][b-b:1][2-2:1]/1283", "-o", "outfile1283_#1#2#3#4.dump"}, {"/a1b2/1283"}},
        {{"@/we/want/[]/page/1290"}, {"/we/want/[]/page/1290"}, {"/we/want/%5b%5d/page/1290"}},
        {{"-O", "@/f[1-3:2].txt", "-o", "x", "@/{p,q}"}, {"/f1.txt", "/f3.txt", "/p", "/q"}},
        {{"--create-dirs", "-o", "d#1/[#2]", "@/{a,b}/[08-09]"}, {"/a/08", "/a/09", "/b/08", "/b/09"}},
        {{"-g", "@/\\{x\\}"}, {"/\\{x\\}"}, {"/%5c%7bx%5c%7d"}},
        {{"@/\\{x\\}\\[1\\]"}, {"/{x}[1]"}, {"/%7bx%7d%5b1%5d"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> replies;
        for (size_t i = 0; i < c.paths.size(); ++i)
            replies.push_back("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nr" + std::to_string(i) + "!\n");
        ScriptedPeer curlPeer(ScriptedPeer::httpReplies(replies));
        ScriptedPeer ourPeer(ScriptedPeer::httpReplies(replies));
        TempDir curlDir;
        TempDir ourDir;
        const auto line = [&](const ScriptedPeer &peer) {
            std::vector<std::string> args;
            for (const std::string &arg : c.args)
                args.push_back(arg.starts_with("@") ? "http://" + peer.address() + arg.substr(1) : arg);
            return args;
        };
        std::vector<std::string> curlArgs = {"/usr/bin/curl", "-s"};
        for (const std::string &arg : line(curlPeer))
            curlArgs.push_back(arg);
        const Outcome expected = run(curlArgs, RunOptions::in(curlDir.path()));
        const Outcome got = httpget(line(ourPeer), RunOptions::in(ourDir.path()));
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.status, 0) << got.err;
        std::vector<std::string> want;
        for (const std::string &path : c.paths)
            want.push_back("GET " + path + " HTTP/1.1");
        EXPECT_EQ(requestLines(curlPeer, c.paths.size()), want);
        if (!c.ownPaths.empty()) {
            want.clear();
            for (const std::string &path : c.ownPaths)
                want.push_back("GET " + path + " HTTP/1.1");
        }
        EXPECT_EQ(requestLines(ourPeer, c.paths.size()), want);
        EXPECT_EQ(ourPeer.accepted(), c.paths.size());
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(filesIn(ourDir.path()), filesIn(curlDir.path()));
    }
}

// A bad glob: exit 3 and curl's words for the fault, and, as in no curl,
// nothing sent for the good address before it.
TEST(HttpgetGlob, BadGlobsBesideCurl)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/{a,b", "unmatched brace"},
        {"/[3-1]", "bad range"},
        {"/a}", "unmatched close brace/bracket"},
        {"/{a,{b}}", "nested brace"},
        {"/[-1]", "bad range specification"},
    };
    for (const auto &[path, words] : cases) {
        SCOPED_TRACE(path);
        ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}));
        const Outcome expected = run({"/usr/bin/curl", "-s", "-S", url(peer, path)});
        const Outcome got = httpget({"-sS", url(peer, "/first"), url(peer, path)});
        EXPECT_EQ(expected.status, 3);
        EXPECT_EQ(got.status, 3);
        EXPECT_NE(expected.err.find("curl: (3) " + words + " in URL position"), std::string::npos)
            << expected.err;
        EXPECT_TRUE(got.err.starts_with("httpget: " + words + " in URL position")) << got.err;
        EXPECT_EQ(peer.accepted(), 0u);
    }
}

} // namespace
