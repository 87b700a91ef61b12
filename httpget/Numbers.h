// SPDX-License-Identifier: Apache-2.0
// The numbers that options take, read one way for every option: what curl
// accepts is accepted, the rest (and what curl accepts to the user's harm)
// refused with the option's name.
#pragma once

#include <cstdint>
#include <string>

enum class TNumberForm {
    Count,        // --retry, --max-redirs: whole, 0 or more; held at INT32_MAX
    Offset,       // -C: whole, 0 or more, written without a leading zero
    WholeSeconds, // --retry-delay, --retry-max-time: whole seconds
    Seconds,      // -m, --connect-timeout: decimal or hexadecimal, with a fraction or an exponent
    Size,         // --max-filesize, --limit-rate: whole bytes, one suffix k, m or g (1024s) or b (bytes)
};

// The number `text` gives to `option` (as typed, "-m"): a count or offset as
// it is, a size in bytes, seconds in milliseconds (0 stays 0, "no limit"; a positive value
// below a millisecond becomes 1). Blanks may lead and one sign may follow
// them, as in curl; nothing may trail. TFailure with ExitUsage otherwise.
int64_t readNumber(const std::string &option, const std::string &text, TNumberForm form);
