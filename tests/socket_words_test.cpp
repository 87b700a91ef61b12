/*
 * Checks two text helpers against tables: one cuts the n-th separated field out of a string, the
 * other finds the n-th occurrence of a character. Both count from one, and the tables fix the
 * answers for counts below one, counts past the end and empty text. A last loop shows how a found
 * position splits a URL.
 */
#include "socket/Psock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace
{

TEST(ExtractField, CutsAtSeparator)
{
    struct Case {
        std::string text;
        char sep;
        int32_t n;
        std::string field;
    };
    // Separators side by side are not merged. A field that is empty and one that does not exist
    // both give an empty string, so fields 2 and 4 of "a,,b" look the same.
    const Case cases[] = {
        {"HTTP/1.0 200 OK", ' ', 1, "HTTP/1.0"},
        {"HTTP/1.0 200 OK", ' ', 2, "200"},
        {"HTTP/1.0 200 OK", ' ', 3, "OK"},
        {"HTTP/1.0 200 OK", ' ', 4, ""},
        {"HTTP/1.0 200 OK\r\n", ' ', 3, "OK\r\n"},
        {"HTTP/1.0 404 Not Found", ' ', 3, "Not"},
        {"Content-Type: text/html", ' ', 1, "Content-Type:"},
        {"web://host:8080/p", ':', 1, "web"},
        {"web://host:8080/p", ':', 3, "8080/p"},
        {"web://host:8080/p", '/', 3, "host:8080"},
        {"a,,b", ',', 1, "a"},
        {"a,,b", ',', 2, ""},
        {"a,,b", ',', 3, "b"},
        {"a,,b", ',', 4, ""},
        {",a", ',', 1, ""},
        {",a", ',', 2, "a"},
        {"a,", ',', 2, ""},
        {"abc", ',', 1, "abc"},
        {"abc", ',', 2, ""},
        {"abc", ',', 0, ""},
        {"a,b", ',', 0, ""},
        {"a,b", ',', -1, ""},
        {"a,b", ',', INT32_MIN, ""},
        {"", ',', 1, ""},
        {"", ',', 0, ""},
        {"", ',', -5, ""},
        {" a b ", ',', 1, " a b "},
        {"aXbxc", 'x', 1, "aXb"}, // bytes compare exactly: case matters
        {std::string("a\0b", 3), '\0', 2, "b"},
        {"\xE9|\xFF", '|', 2, "\xFF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtractField(c.text, c.sep, c.n), c.field)
            << "'" << c.text << "' at '" << c.sep << "', N = " << c.n;
}

TEST(FindOccurrence, GivesPositionOrLengthPlusOne)
{
    struct Case {
        std::string text;
        char ch;
        int32_t n;
        int32_t position;
    };
    const Case cases[] = {
        {"web://host/path", '/', 3, 11},
        {"web://host", '/', 3, 11},
        {"web://host/", '/', 3, 11},
        {"web://host/path", '/', 1, 5},
        {"web://host/path", '/', 4, 16},
        {"/", '/', 1, 1},
        {"abc", 'a', 1, 1},
        {"aAaA", 'A', 2, 4},
        {"aAaA", 'a', 3, 5},
        {"abc", 'a', 0, 4},
        {"abc", 'a', -1, 4},
        {"", '/', 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindOccurrence(c.text, c.ch, c.n), c.position)
            << "'" << c.text << "' '" << c.ch << "' N = " << c.n;

    // The rest from the result is the path, or empty when there is none.
    for (const std::string url : {"web://host/path", "web://host"}) {
        // Position 11 becomes offset 10: the slash in the first URL, the very end in the second,
        // where substr still returns an empty string instead of throwing.
        const auto pos = static_cast<size_t>(FindOccurrence(url, '/', 3));
        EXPECT_EQ(url.substr(pos - 1), url == "web://host" ? "" : "/path");
    }
}

} // namespace
