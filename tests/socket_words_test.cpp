/*
 * Checks three text helpers against tables of cases: one cuts out a field by number, one finds a
 * character's nth occurrence, one reads a leading decimal number. The first two count from 1 and
 * answer a number out of range with a plain value, an empty string or the length plus one. The
 * loops use EXPECT, so a failing row leaves the rest to run, and each failure names its input.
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
    // Empty fields count: "a,,b" splits into "a", "" and "b", so field 4 is past the end. The row
    // with a NUL passes a length of 3, or the string would stop after its first letter.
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
        const auto pos = static_cast<size_t>(FindOccurrence(url, '/', 3));
        EXPECT_EQ(url.substr(pos - 1), url == "web://host" ? "" : "/path");
    }
}

TEST(parseDecimal, ReadsTheOpeningDigitsUpToALimit)
{
    struct Case {
        std::string text;
        uint64_t limit;
        std::optional<uint64_t> value;
        size_t digits;
    };
    // The digit count covers the whole run even when the value is over the limit: 65536 against
    // 65535 gives no value but 5 digits.
    const Case cases[] = {
        {"200 OK", 999, 200, 3},
        {"0042x", 100, 42, 4},
        {"", 10, std::nullopt, 0},
        {" 1", 10, std::nullopt, 0},
        {"+1", 10, std::nullopt, 0},
        {"65535", 65535, 65535, 5},
        {"65536", 65535, std::nullopt, 5},
        {"9", 5, std::nullopt, 1},
        {"0", 0, 0, 1},
        {"9223372036854775807", INT64_MAX, INT64_MAX, 19},
        {"9223372036854775808", INT64_MAX, std::nullopt, 19},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX, 20},
        {"184467440737095516150", UINT64_MAX, std::nullopt, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // No case has 99 digits, so a count left unwritten shows.
        size_t digits = 99;
        EXPECT_EQ(parseDecimal(c.text, c.limit, &digits), c.value);
        EXPECT_EQ(digits, c.digits);
    }
}

} // namespace
