/*
 * Checks TExStringList as a list of "Name: value" header lines, first unsorted and then sorted.
 * The tests fill a list through Add or SetFieldValue, then look at the index found for a name or
 * at the whole list copied out by linesOf(). Unsorted lists must give the first match, while
 * sorted ones are searched by halves and so depend on the order of their lines.
 */
#include "text/NMExtstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

void fill(TExStringList &list, const std::vector<std::string> &lines)
{
    for (const auto &line : lines)
        list.Add(line);
}

std::vector<std::string> linesOf(const TExStringList &list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list[i]);
    return lines;
}

// The third line has no colon and therefore no field name, which several cases below rely on.
// Tests copy these lines into their own lists and leave the vector as it is.
const std::vector<std::string> request_lines = {"Host: a", "Accept: x", "NoColon"};

TEST(ExStringList, FindsFieldNamesIgnoringCase)
{
    TExStringList list;
    fill(list, request_lines);
    // "Hos" and "Hosts" rule out matching by prefix in either direction, "Accept " shows that the
    // wanted name is not trimmed, and "x" is a value, not a name.
    const std::pair<std::string, int> cases[] = {
        {"host", 0}, {"ACCEPT", 1}, {"Accept", 1}, {"Accept ", -1}, {"NoColon", -1},
        {"Hos", -1}, {"Hosts", -1}, {"", -1},      {"Host: a", -1}, {"x", -1},
    };
    for (const auto &[name, index] : cases)
        EXPECT_EQ(list.IndexOfFieldName(name), index) << "'" << name << "'";

    EXPECT_EQ(TExStringList().IndexOfFieldName("Host"), -1);
}

// The name ends at the first colon, so the colons in the date's time belong to the value. Spaces
// before the colon stay part of the name: "Host " is found and "Host" is not. A line that starts
// with a colon has the empty name.
TEST(ExStringList, FieldNameIsTextBeforeFirstColonUntrimmed)
{
    TExStringList list;
    fill(list, {"Host : spaced", "Date: Mon, 01 Jan 2024 10:00:00 GMT", "X-A: 1", "x-a: 2", ": anonymous"});
    EXPECT_EQ(list.IndexOfFieldName("Host"), -1);
    EXPECT_EQ(list.IndexOfFieldName("Host "), 0);
    EXPECT_EQ(list.IndexOfFieldName("Date"), 1);
    EXPECT_EQ(list.IndexOfFieldName("Date: Mon, 01 Jan 2024 10"), -1);
    EXPECT_EQ(list.IndexOfFieldName("x-A"), 2); // the first match wins
    EXPECT_EQ(list.IndexOfFieldName(""), 4);
}

// A match is replaced in place and takes the spelling of the name passed in, a missing name is
// appended, and an empty value deletes the line or does nothing when there is none. "NoColon"
// never matches the colonless line, so setting it to "y" adds a fourth line.
TEST(ExStringList, SetFieldValueReplacesAppendsAndDeletes)
{
    struct Step {
        std::string name;
        std::string value;
        std::vector<std::string> lines_after;
    };
    // Each step starts again from request_lines.
    const Step steps[] = {
        {"Host", "b", {"Host: b", "Accept: x", "NoColon"}},
        {"HOST", "c", {"HOST: c", "Accept: x", "NoColon"}},
        {"accept", "*/*", {"Host: a", "accept: */*", "NoColon"}},
        {"Referer", "r", {"Host: a", "Accept: x", "NoColon", "Referer: r"}},
        {"Cookie", "", {"Host: a", "Accept: x", "NoColon"}},
        {"host", "", {"Accept: x", "NoColon"}},
        {"NoColon", "", {"Host: a", "Accept: x", "NoColon"}},
        {"NoColon", "y", {"Host: a", "Accept: x", "NoColon", "NoColon: y"}},
        {"a:b", "v", {"Host: a", "Accept: x", "NoColon", "a:b: v"}},
    };
    for (const auto &s : steps) {
        TExStringList list;
        fill(list, request_lines);
        list.SetFieldValue(s.name, s.value);
        EXPECT_EQ(linesOf(list), s.lines_after) << "'" << s.name << "' = '" << s.value << "'";
    }
}

// The stored line "a:b: v" reads back as name "a", since the first colon ends the name. The second
// call therefore finds no "a:b" to replace and appends another line.
TEST(ExStringList, NameHoldingColonIsNeverFoundAgain)
{
    TExStringList list;
    list.SetFieldValue("a:b", "v");
    list.SetFieldValue("a:b", "w");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a:b: v", "a:b: w"}));
    EXPECT_EQ(list.IndexOfFieldName("a:b"), -1);
    EXPECT_EQ(list.IndexOfFieldName("a"), 0);
}

// The empty Cookie adds nothing, "accept" replaces the second line where it stands, and the last
// call removes User-Agent again. Two lines are left, each ended by CR LF, the last one included.
TEST(ExStringList, ComposesRequestHeaderText)
{
    TExStringList list;
    list.SetFieldValue("Host", "example.test");
    list.SetFieldValue("Accept", "*/*");
    list.SetFieldValue("Cookie", "");
    list.SetFieldValue("User-Agent", "Vellumo");
    list.SetFieldValue("accept", "text/html");
    list.SetFieldValue("User-Agent", "");
    EXPECT_EQ(list.Text(), "Host: example.test\r\naccept: text/html\r\n");
}

TEST(ExStringListSorted, BinarySearchFindsEveryKeyAtEverySize)
{
    // Every second letter, already in order: key i lands at index i, and the letters left out give
    // absent names that fall between two keys.
    const std::string keys = "BDFHJLNPRTVXZ";
    // Sizes 0 to 13 cover the empty list, a single line, and odd and even counts, where a search
    // by halves tends to go wrong at the ends.
    for (size_t n = 0; n <= keys.size(); ++n) {
        TExStringList list;
        list.SetSorted(true);
        for (size_t i = 0; i < n; ++i)
            list.Add(std::string(1, keys[i]) + ": " + std::to_string(i));
        SCOPED_TRACE(n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(list.IndexOfFieldName(std::string(1, keys[i])), static_cast<int>(i));
            // Adding 32 turns an ASCII capital into its small letter, so the sorted search must
            // ignore case too.
            EXPECT_EQ(list.IndexOfFieldName(std::string(1, static_cast<char>(keys[i] + 32))),
                      static_cast<int>(i));
        }
        // Names falling before, between and after the keys.
        for (const char *absent : {"A", "C", "M", "Y", "ZZ", "b "})
            EXPECT_EQ(list.IndexOfFieldName(absent), -1) << absent;
    }
}

TEST(ExStringListSorted, TrustsLineOrderAndGivesColonlessLinesEmptyKey)
{
    TExStringList list;
    list.SetSorted(true);
    // ':' sorts after '-', so the lines' order disagrees with their names':
    // the search goes the wrong way and misses a line that is there.
    fill(list, {"Host: a", "Host-X: b"});
    // Add has put the second line first: lines are ordered by their whole text, not by their
    // names.
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"Host-X: b", "Host: a"}));
    EXPECT_EQ(list.IndexOfFieldName("Host"), -1);
    EXPECT_EQ(list.IndexOfFieldName("Host-X"), 0);

    TExStringList colonless;
    colonless.SetSorted(true);
    fill(colonless, {"A: 1", "NoColon", "Z: 2"});
    // The colonless line sorts by its text, between A and Z, but is compared in the search by its
    // empty name.
    EXPECT_EQ(colonless.IndexOfFieldName(""), 1);
    EXPECT_EQ(colonless.IndexOfFieldName("NoColon"), -1);
}

// Lines added out of order must come out sorted, replacing "Accept" with "ACCEPT" must leave a
// single line in the same place, and deleting must keep the order of the rest.
TEST(ExStringListSorted, SetFieldValueKeepsOrder)
{
    TExStringList list;
    list.SetSorted(true);
    list.SetFieldValue("Pragma", "no-cache");
    list.SetFieldValue("Accept", "x");
    list.SetFieldValue("Host", "a");
    list.SetFieldValue("ACCEPT", "y");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"ACCEPT: y", "Host: a", "Pragma: no-cache"}));
    list.SetFieldValue("host", "");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"ACCEPT: y", "Pragma: no-cache"}));
}

} // namespace
