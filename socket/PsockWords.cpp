// SPDX-License-Identifier: Apache-2.0
// The text splitters the HTTP client uses on URLs, status lines and header
// lines. Characters compare byte for byte: case matters here.
#include "socket/Psock.h"

std::string ExtractField(const std::string &text, char sep, int32_t N)
{
    // No field is numbered below 1; returning here also keeps N - 1 from
    // overflowing for the most negative N.
    if (N < 1)
        return {};
    std::string field;
    int32_t seen = 0;
    for (const char c : text) {
        if (c == sep) {
            ++seen;
            if (seen >= N)
                break;
        } else if (seen == N - 1) {
            field += c;
        }
    }
    return field;
}

int32_t FindOccurrence(const std::string &text, char ch, int32_t N)
{
    // Too few occurrences (or N below 1, which no caller passes) give
    // length + 1, so copying the rest from the result yields the empty text.
    const auto pastEnd = static_cast<int32_t>(text.size()) + 1;
    if (N < 1)
        return pastEnd;
    int32_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ch && ++seen == N)
            return static_cast<int32_t>(i) + 1;
    return pastEnd;
}
