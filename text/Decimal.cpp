/*
 * Reads the leading decimal digits of a text into a number no greater than a given limit.
 */
#include "text/Decimal.h"

std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t limit, size_t *digits)
{
    size_t i = 0;
    uint64_t value = 0;
    // With limit 255, 25 followed by 6 fails, as 25 > (255 - 6) / 10 = 24.
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Read on past the limit, so that digits counts them all.
        if (fits && (digit > limit || value > (limit - digit) / 10))
            fits = false;
        if (fits)
            value = value * 10 + digit;
    }
    if (digits)
        *digits = i;
    if (i == 0 || !fits)
        return std::nullopt;
    return value;
}
