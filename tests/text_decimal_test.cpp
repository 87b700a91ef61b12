// SPDX-License-Identifier: Apache-2.0
#include "text/Decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace
{

// The digit count covers the whole run of digits even when the value is over the limit: "9" with
// limit 5 gives no value but one digit. Leading zeros count too, so "0042x" gives 42 and four
// digits, while a blank or a sign ends the run at once.
TEST(parseDecimal, ReadsTheOpeningDigitsUpToALimit)
{
    struct Case {
        std::string text;
        uint64_t limit;
        std::optional<uint64_t> value;
        size_t digits;
    };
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
        // No row expects 99, so a call that leaves digits unwritten fails.
        size_t digits = 99;
        EXPECT_EQ(parseDecimal(c.text, c.limit, &digits), c.value);
        EXPECT_EQ(digits, c.digits);
    }
}

} // namespace
