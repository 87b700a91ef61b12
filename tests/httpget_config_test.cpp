// SPDX-License-Identifier: Apache-2.0
// -K in-process: a config file's lines as the arguments they stand for, in
// their place on the command line, and the lines refused with where they
// stand. Run as a program beside curl in httpget_curl_test.cpp.
#include "httpget/ConfigFile.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

// The options of this sketch that want a value.
bool takesValue(const std::string &name)
{
    return name == "url" || name == "header" || name == "H" || name == "output" || name == "A" ||
           name == "data" || name == "user-agent" || name == "config" || name == "K";
}

std::vector<std::string> expanded(const std::vector<std::string> &args,
                                  const std::map<std::string, std::string> &files, std::string &error)
{
    return expandConfig(
        args, takesValue, [&](const std::string &name) { return files.at(name); }, error);
}

TEST(HttpgetConfig, LinesBecomeArguments)
{
    using Args = std::vector<std::string>;
    struct Case {
        std::string text;
        Args args;
    };
    const std::vector<Case> cases = {
        {"silent\n", {"--silent"}},
        {"# a comment\n\n   \t\n  # indented comment\n", {}},
        {"url = http://a/\n", {"--url", "http://a/"}},
        {"url=http://a/\nurl:http://b/\n", {"--url", "http://a/", "--url", "http://b/"}},
        {"  output\tout.txt  \r\n", {"--output", "out.txt"}},
        {"header = \"X-A: \\\"b\\\" \\t\\n\\r\\v\\\\ \\q\"\n", {"--header", "X-A: \"b\" \t\n\r\v\\ q"}},
        {"header = \"\"\n", {"--header", ""}},
        // A value ends at a blank unless quoted; what follows it is not read.
        {"data = a b\n", {"--data", "a"}},
        // Dashed names take no '=' or ':' between name and value.
        {"-A agent/1\n--user-agent x=y\n", {"-A", "agent/1", "--user-agent", "x=y"}},
        {"--silent\n-sS\n", {"--silent", "-sS"}},
        {"--url=http://a/\n", {"--url=http://a/"}},
        // A name is read as written; the command line's reader judges it.
        {"bogus\n", {"--bogus"}},
        {"url = http://a/", {"--url", "http://a/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        Args want = {"httpget"};
        want.insert(want.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(expanded({"httpget", "-K", "f"}, {{"f", c.text}}, error), want);
        EXPECT_EQ(error, "");
    }
}

// Each way of naming a file, in its place; a value that only looks like -K stays.
TEST(HttpgetConfig, FilesReadWhereTheyAreNamed)
{
    const std::map<std::string, std::string> files = {
        {"a", "silent\n"}, {"b", "url http://b/\n"}, {"-", "head\n"}};
    std::string error;
    EXPECT_EQ(expanded({"httpget", "-v", "-K", "a", "-Kb", "--config", "-", "--config=a", "x"}, files, error),
              (std::vector<std::string>{"httpget", "-v", "--silent", "--url", "http://b/", "--head",
                                        "--silent", "x"}));
    EXPECT_EQ(error, "");
    // The program's own name is never a file, nor is a -K with nothing after it.
    EXPECT_EQ(expanded({"-Ka", "a", "-K"}, files, error), (std::vector<std::string>{"-Ka", "a", "-K"}));
    EXPECT_EQ(error, "");
}

TEST(HttpgetConfig, UnreadableLinesNamedWithTheirFile)
{
    struct Case {
        std::string file, text, error;
    };
    const std::vector<Case> cases = {
        {"f", "silent\nheader \"X-A: 1\n", "f, line 2: unclosed quote"},
        {"f", "url\n", "f, line 1: --url wants a value"},
        {"f", "# x\n\n-H\n", "f, line 3: -H wants a value"},
        {"f", "url =   \n", "f, line 1: --url wants a value"},
        {"-", "header \"open", "standard input, line 1: unclosed quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        expanded({"httpget", "-K", c.file, "-s"}, {{c.file, c.text}}, error);
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
