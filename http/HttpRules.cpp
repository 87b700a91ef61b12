/*
 * Answers small questions about HTTP text and codes for the client: redirects, bodies, ports,
 * schemes, list values and status lines. The functions work on their arguments alone and keep no
 * state between calls, apart from takeCodings, which adds to what its caller holds. Header values
 * pass through listItems, which cuts at commas and relies on trimmed for each piece.
 */
#include "http/HttpRules.h"

#include "platform/Classes.h"
#include "text/Decimal.h"

#include <algorithm>
#include <cctype>

bool isFollowedRedirect(int code, bool hasLocation)
{
    return code >= 300 && code <= 399 && code != 304 && code != 305 && code != 306 && hasLocation;
}

bool carriesNoBody(bool headRequest, int code)
{
    return headRequest || (code >= 100 && code < 200) || code == 204 || code == 304;
}

// The comparison is exact, so the scheme must come in lower case: "HTTP" would give 0.
int32_t defaultPort(const std::string &scheme)
{
    return scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
}

std::optional<int64_t> contentLengthItem(const std::string &item)
{
    const size_t start = item.starts_with("+") ? 1 : 0;
    size_t digits = 0;
    const auto length = parseDecimal(std::string_view(item).substr(start), INT64_MAX, &digits);
    // The digit count is tested first because an empty result alone cannot tell an item without
    // digits from a number too large to hold.
    if (digits == 0)
        return std::nullopt;
    return length ? static_cast<int64_t>(*length) : LengthTooLarge;
}

bool holdsLineBreak(const std::string &value)
{
    // The length 3 is needed: without it the string would end at the NUL and a NUL in value would
    // go unnoticed.
    return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool isSchemeCharacter(char ch, bool first)
{
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    return letter || (!first && ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.'));
}

size_t schemeEnd(const std::string &address)
{
    if (address.empty() || !isSchemeCharacter(address[0], true))
        return std::string::npos;
    for (size_t i = 1; i < address.size(); ++i) {
        if (address[i] == ':')
            return i;
        if (!isSchemeCharacter(address[i], false))
            return std::string::npos;
    }
    return std::string::npos;
}

std::string withoutLineEnd(std::string line)
{
    // A CR goes only together with an LF: "a\r\r\n" becomes "a\r", and "a\r" stays as it is.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    return line;
}

std::string withoutTrailingBreaks(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string trimmed(const std::string &text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    // The second search cannot fail, since a character other than blank and tab was found above.
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

std::vector<std::string> listItems(const std::string &value)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        // Empty pieces are kept, so "a,,b" gives three items and a comma at the end adds an empty
        // one.
        items.push_back(
            trimmed(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

std::optional<TStatusFault> statusLineFault(const std::string &line)
{
    const char *const notHttp = "a status line that is not HTTP/1.x";
    if (line.size() < 5 || UpperCase(line.substr(0, 5)) != "HTTP/")
        return TStatusFault{"The reply is not HTTP: it has no status line", notHttp};
    // The bounds check lets the steps below look past the line's end and simply get false.
    const auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    size_t i = 5;
    // A dotted version is taken whole, so "HTTP/2.0 200" is refused here while "HTTP/2 200" passes
    // by the next branch.
    if (digit(i) && i + 1 < line.size() && line[i + 1] == '.' && digit(i + 2)) {
        const std::string version = line.substr(i, 3);
        if (version != "1.0" && version != "1.1")
            return TStatusFault{"Unsupported HTTP version " + version + " in the reply", notHttp};
        i += 3;
    } else if (i < line.size() && (line[i] == '2' || line[i] == '3') && !digit(i + 1)) {
        i += 1;
    } else {
        return TStatusFault{"Unsupported HTTP version in the reply", notHttp};
    }
    // The blank must follow at once, which also refuses "HTTP/1.10 200".
    if (i >= line.size() || line[i] != ' ')
        return TStatusFault{"Unsupported HTTP version in the reply", notHttp};
    while (i < line.size() && line[i] == ' ')
        ++i;
    size_t end = i;
    while (digit(end))
        ++end;
    // In "HTTP/1.1 200 OK" the code runs from 9 to 12. Only digits are counted, so the text after
    // them is not checked.
    if (end - i != 3 || line[i] == '0')
        return TStatusFault{"Unsupported status code in the reply", "a status code that is not three digits"};
    return std::nullopt;
}

void takeCodings(const std::string &value, bool &chunked, std::string &bad)
{
    // Both results carry over from earlier calls, so a coding in a later header line still counts
    // as standing after chunked. Even identity is bad there, while "gzip, chunked" sets chunked
    // and leaves bad as "gzip".
    for (const std::string &item : listItems(value)) {
        const std::string coding = LowerCase(trimmed(item.substr(0, item.find(';'))));
        if (coding.empty())
            continue;
        // A repeated chunked names the one framing again; curl reads it so.
        if (chunked && coding != "chunked")
            bad = "chunked, " + coding;
        else if (coding == "chunked")
            chunked = true;
        else if (coding != "identity")
            bad = coding;
    }
}

bool isToken(const std::string &text)
{
    static const std::string Marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        // isalnum is undefined for negative values, which a plain char may hold; the limit of 0x80
        // keeps letters of the locale out.
        const auto byte = static_cast<unsigned char>(ch);
        return (byte < 0x80 && std::isalnum(byte)) || Marks.find(ch) != std::string::npos;
    });
}
