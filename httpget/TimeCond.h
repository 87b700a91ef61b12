// SPDX-License-Identifier: Apache-2.0
// -z: a date or a file's time that the document must be newer (or, with a
// leading '-', older) than, as a conditional request line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The seconds since 1970 (UTC) that a date gives in one of the forms curl
// reads: RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday,
// 06-Nov-94 08:49:37 GMT"), asctime ("Sun Nov  6 08:49:37 1994") and free
// orders of the same words ("dec 12 12:00:00 1999 GMT", "1 jan 1989",
// "20200102 10:11:12"), with a zone name or a +HHMM offset; UTC when none.
// None for anything else.
std::optional<int64_t> readDate(const std::string &text);

// The line "If-Modified-Since: Sun, 12 Dec 1999 12:00:00 GMT" in HTTP's own date form.
std::string httpDate(int64_t seconds);

struct TTimeCondition {
    bool Older = false; // '-': If-Unmodified-Since
    int64_t Seconds = 0;
};

// What -z's value asks: a date, else the modification time of the file it
// names. None, with `warning` set, when it is neither (curl then goes on
// without a condition, and so does httpget).
std::optional<TTimeCondition> readTimeCondition(const std::string &value, std::string &warning);

// Whether a reply's Last-Modified (empty: none) says that the document is
// outside the condition, so that its body is not wanted.
bool outsideCondition(const TTimeCondition &condition, const std::string &lastModified);
