// SPDX-License-Identifier: Apache-2.0
// httpget's one reader of counts, offsets and seconds, called in-process: each
// form of number against what curl 7.88 makes of it, checked by running curl
// with each value (-m '+5', --retry ' 5', ...), where curl is not harmful.
#include "httpget/ExitCodes.h"
#include "httpget/Numbers.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

std::optional<int64_t> read(const std::string &text, TNumberForm form)
{
    try {
        return readNumber("--opt", text, form);
    } catch (const TFailure &f) {
        EXPECT_EQ(f.Code, ExitUsage);
        EXPECT_TRUE(f.Message.starts_with("--opt wants ")) << f.Message;
        return std::nullopt;
    }
}

TEST(HttpgetNumbers, EveryFormAsCurlReadsIt)
{
    const std::optional<int64_t> no;
    const std::string veryLong(40, '9');
    struct Case {
        std::string text;
        std::optional<int64_t> count, offset, wholeSeconds, seconds; // milliseconds for the seconds
    };
    const std::vector<Case> cases = {
        {"5", 5, 5, 5000, 5000},
        {"+5", 5, 5, 5000, 5000},
        {" 5", 5, 5, 5000, 5000},
        {"\t5", 5, 5, 5000, 5000},
        {"5 ", no, no, no, no},
        {"", no, no, no, no},
        {"+", no, no, no, no},
        {"5x", no, no, no, no},
        {"1e3", no, no, no, 1000000},
        {"1.5", no, no, no, 1500},
        {".5", no, no, no, 500},
        {"0.0001", no, no, no, 1}, // a limit, never none
        {"0", 0, 0, 0, 0},         // 0 seconds: no limit, as in curl
        {"-0", 0, no, 0, 0},
        {"-1", no, no, no, no},
        // curl reads -C 0x10 as 16 and -C 010 as octal 8: refused, not guessed.
        {"0x10", no, no, no, 16000},
        {"010", 10, no, 10000, 10000},
        {"05", 5, no, 5000, 5000},
        // curl starts with "-m nan" and then no limit holds: refused.
        {"nan", no, no, no, no},
        {"inf", no, no, no, no},
        {"2147483648", INT32_MAX, 2147483648, 2147483648000, 2147483648000},
        {"9223372036854775807", INT32_MAX, INT64_MAX, no, no},
        {"9223372036854775808", no, no, no, no},
        // curl's ceiling for seconds: their milliseconds fit in 64 bits (as a double for a fraction).
        {"9223372036854775", INT32_MAX, 9223372036854775, 9223372036854775000,
         static_cast<int64_t>(9223372036854775.0 * 1000)},
        {"9223372036854776", INT32_MAX, 9223372036854776, no, INT64_MAX},
        {"1e16", no, no, no, no},
        {veryLong, no, no, no, no},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(read(c.text, TNumberForm::Count), c.count);
        EXPECT_EQ(read(c.text, TNumberForm::Offset), c.offset);
        EXPECT_EQ(read(c.text, TNumberForm::WholeSeconds), c.wholeSeconds);
        EXPECT_EQ(read(c.text, TNumberForm::Seconds), c.seconds);
    }
}

} // namespace
