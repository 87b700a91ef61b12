// SPDX-License-Identifier: Apache-2.0
// The pure rules of a reply, without a socket: the two line-end rules, the
// status line, the items of a list value, Transfer-Encoding lists and a
// Content-Length item. Input: any text; its LFs part the lines of a
// Transfer-Encoding that spans several header lines.
#include "http/HttpRules.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

void check(bool ok, const char *what)
{
    // A failed rule ends the process here, so code after a check may rely on it, as the indexing
    // in checkStatusLine does.
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

bool isBreak(char ch)
{
    return ch == '\r' || ch == '\n';
}

void checkLineEnds(const std::string &text)
{
    const std::string line = withoutLineEnd(text);
    check(text.starts_with(line), "withoutLineEnd does not keep the start");
    // At most one line end may go: "a\r\n\r\n" can lose its last two characters but not all four.
    check(text.size() - line.size() <= 2, "withoutLineEnd takes more than CR LF");
    check(line.size() == text.size() || text.ends_with('\n'), "withoutLineEnd takes what is no line end");
    const std::string shown = withoutTrailingBreaks(text);
    check(text.starts_with(shown), "withoutTrailingBreaks does not keep the start");
    check(shown.empty() || !isBreak(shown.back()), "withoutTrailingBreaks leaves a break at the end");
    // withoutTrailingBreaks strips every CR and LF at the end, so taking one line end off first
    // must not change its result.
    check(withoutTrailingBreaks(line) == shown, "the two line-end rules disagree on the text before them");
}

void checkStatusLine(const std::string &text)
{
    const std::optional<TStatusFault> fault = statusLineFault(text);
    if (fault) {
        check(!fault->Message.empty() && fault->Reason && *fault->Reason, "a fault without its texts");
        return;
    }
    // The length is checked first because it keeps text[0] and text[4] in range for the next
    // check.
    check(text.size() >= 10, "a good status line too short for version and code");
    check((text[0] == 'H' || text[0] == 'h') && text[4] == '/', "a good status line without HTTP/");
}

void checkLists(const std::string &text)
{
    size_t commas = 0;
    for (char ch : text)
        commas += ch == ',';
    const std::vector<std::string> items = listItems(text);
    // Empty items count too: "a,,b" has two commas and must give three items, and an empty text
    // must give one.
    check(items.size() == commas + 1, "a list of another number of items than its commas part");
    for (const std::string &item : items) {
        check(item.find(',') == std::string::npos, "an item with a comma");
        check(item.empty() ||
                  (item.front() != ' ' && item.front() != '\t' && item.back() != ' ' && item.back() != '\t'),
              "an item not trimmed");
    }
}

void checkCodings(const std::string &text)
{
    bool chunked = false;
    std::string bad;
    // The bound is <= so that an empty text still makes one call, and so does the empty piece
    // after a final LF: "a\n" is passed on as "a" and then "".
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        // chunked and bad carry over from line to line, so a later line is judged with what the
        // earlier ones left.
        takeCodings(text.substr(start, end - start), chunked, bad);
        start = end + 1;
    }
    std::string lower = text;
    for (char &ch : lower)
        ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    check(!chunked || lower.find("chunked") != std::string::npos, "chunked without its name");
    check(bad.find(',') == std::string::npos || bad.starts_with("chunked, "), "a bad coding that is a list");
    check(bad != "identity" && bad != "chunked", "a coding that decodes taken for a bad one");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    checkLineEnds(text);
    checkStatusLine(withoutLineEnd(text));
    checkLists(text);
    checkCodings(text);
    const std::optional<int64_t> length = contentLengthItem(text);
    // LengthTooLarge is let through whatever its sign, since it marks a result and is not a
    // length.
    check(!length || *length >= 0 || *length == LengthTooLarge, "a negative length");
    return 0;
}
