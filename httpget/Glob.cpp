// SPDX-License-Identifier: Apache-2.0
#include "httpget/Glob.h"

#include "http/Address.h"
#include "httpget/ExitCodes.h"
#include "socket/HostName.h"
#include "text/Shown.h"

#include <cstring>
#include <limits>

namespace
{

// curl's message: the fault, then the address with a caret under the
// character at `pos`. The address is quoted as every address is (controls as
// \xNN, a password as ***), so the caret is placed in the quoted text.
[[noreturn]] void fault(const char *what, const std::string &pattern, size_t pos)
{
    // The caret's column is counted from the end: the quoted tail is taken from the quoted whole,
    // so masking or escaping ahead of the fault shifts both alike. For "a[9-1]" with pos 1, shown
    // unchanged, that is 6 - 5 = 1, told as position 2. A tail that comes out longer than the
    // whole gives column 0, as the unsigned difference would wrap.
    const std::string shown = shownAddress(pattern);
    const size_t tail = shownText(pattern.substr(pos)).size();
    const size_t column = shown.size() >= tail ? shown.size() - tail : 0;
    throw TFailure{ExitMalformedAddress, std::string(what) + " in URL position " +
                                             std::to_string(column + 1) + ":\n" + shown + "\n" +
                                             std::string(column, ' ') + "^"};
}

bool isDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

bool isLower(char ch)
{
    return ch >= 'a' && ch <= 'z';
}

bool isUpper(char ch)
{
    return ch >= 'A' && ch <= 'Z';
}

// "[::1]" and "[fe80::1%eth0]" are an IPv6 host, not a range.
bool isIPv6Literal(const std::string &inside)
{
    // A range with a step, such as "[1-9:2]", also has a colon, so the colon alone does not
    // decide. The zone after '%' is cut off before the address is checked.
    if (inside.find(':') == std::string::npos)
        return false;
    return isIPv6Address(inside.substr(0, inside.find('%')));
}

// Decimal digits at `pos` into `value`; false for none, or for more than 64 bits hold.
bool readDecimal(const std::string &text, size_t &pos, uint64_t &value)
{
    // On success pos stands after the last digit. On failure it may have moved too, so a caller
    // must not go on from it.
    const size_t start = pos;
    value = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos) {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Asked before multiplying, since an unsigned overflow would wrap unnoticed: after
        // 1844674407370955161 a digit 5 still fits, a 6 does not.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return pos > start;
}

} // namespace

std::string TGlob::TPiece::Value(uint64_t k) const
{
    // Needs k below Size: a set is indexed unchecked.
    switch (Kind) {
    case Text:
        return Literal;
    case Set:
        return Values[static_cast<size_t>(k)];
    case Letters:
        return std::string(1, static_cast<char>(First + k * Step));
    case Numbers:
        break;
    }
    // Width only pads and never cuts: "[08-11]" gives 08, 09, 10, 11.
    std::string digits = std::to_string(First + k * Step);
    if (digits.size() < Width)
        digits.insert(0, Width - digits.size(), '0');
    return digits;
}

TGlob::TGlob(const std::string &pattern)
{
    const size_t n = pattern.size();
    // Neighbouring plain characters, escapes and literal brackets gather in one Text piece; a new
    // one starts only after a glob.
    const auto text = [this](const std::string &more) {
        if (FPieces.empty() || FPieces.back().Kind != TPiece::Text)
            FPieces.push_back({});
        FPieces.back().Literal += more;
    };
    const auto add = [&](TPiece piece, size_t open) {
        // Tested by division, as the product itself would wrap. The caret goes under the glob's
        // opening character.
        if (FCount > std::numeric_limits<uint64_t>::max() / piece.Size)
            fault("range overflow", pattern, open);
        FCount *= piece.Size;
        FPieces.push_back(std::move(piece));
    };

    for (size_t pos = 0; pos < n;) {
        const char ch = pattern[pos];
        // Outside a set a backslash escapes only braces and brackets; before another character it
        // stays in the address.
        if (ch == '\\' && pos + 1 < n && std::strchr("{}[]", pattern[pos + 1])) {
            text(std::string(1, pattern[pos + 1]));
            pos += 2;
        } else if (ch == '}' || ch == ']') {
            // Sets and ranges consume their own closing character, so one met here was never
            // opened.
            fault("unmatched close brace/bracket", pattern, pos);
        } else if (ch == '{') {
            TPiece set;
            set.Kind = TPiece::Set;
            std::string value;
            size_t i = pos + 1;
            for (;; ++i) {
                if (i >= n)
                    fault("unmatched brace", pattern, pos);
                if (pattern[i] == '{' || pattern[i] == '[')
                    fault("nested brace", pattern, i);
                // Within a set a backslash takes whatever follows it literally, commas and braces
                // included: "{a\,b,c}" has the values "a,b" and "c".
                if (pattern[i] == '\\' && i + 1 < n) {
                    value += pattern[++i];
                } else if (pattern[i] == ',' || pattern[i] == '}') {
                    // Empty values are kept, so "{,a}" stands for two addresses; only "{}" is
                    // refused below.
                    set.Values.push_back(value);
                    value.clear();
                    if (pattern[i] == '}')
                        break;
                } else {
                    value += pattern[i];
                }
            }
            if (set.Values.size() == 1 && set.Values[0].empty())
                fault("empty string within braces", pattern, pos);
            set.Size = set.Values.size();
            add(std::move(set), pos);
            pos = i + 1;
        } else if (ch == '[') {
            const size_t close = pattern.find(']', pos);
            const std::string inside =
                close == std::string::npos ? std::string() : pattern.substr(pos + 1, close - pos - 1);
            // curl sends "[]" and an IPv6 host as they are.
            if (close != std::string::npos && (inside.empty() || isIPv6Literal(inside))) {
                text(pattern.substr(pos, close - pos + 1));
                pos = close + 1;
                continue;
            }
            size_t i = pos + 1;
            // The first character decides the kind of range, and both ends must be of that kind.
            if (i >= n || !(isDigit(pattern[i]) || isLower(pattern[i]) || isUpper(pattern[i])))
                fault("bad range specification", pattern, pos);
            TPiece range;
            uint64_t last = 0;
            if (isDigit(pattern[i])) {
                range.Kind = TPiece::Numbers;
                const size_t start = i;
                if (!readDecimal(pattern, i, range.First))
                    fault("bad range", pattern, pos);
                // "[01-10]": the first value's leading zero asks for its width.
                if (pattern[start] == '0' && i - start > 1)
                    range.Width = i - start;
                if (i >= n || pattern[i] != '-' || !readDecimal(pattern, ++i, last))
                    fault("bad range", pattern, pos);
            } else {
                range.Kind = TPiece::Letters;
                const bool lower = isLower(pattern[i]);
                range.First = static_cast<unsigned char>(pattern[i]);
                // The length is tested first, so that the end letter can be read. Both letters
                // must have the same case: "[a-Z]" is refused.
                if (i + 2 >= n || pattern[i + 1] != '-' ||
                    !(lower ? isLower(pattern[i + 2]) : isUpper(pattern[i + 2])))
                    fault("bad range", pattern, pos);
                last = static_cast<unsigned char>(pattern[i + 2]);
                i += 3;
            }
            if (i < n && pattern[i] == ':') {
                ++i;
                if (i < n && pattern[i] == '+')
                    ++i;
                // A step of 0 is refused because the size is found by dividing by it.
                if (!readDecimal(pattern, i, range.Step) || range.Step == 0)
                    fault("bad range", pattern, pos);
            }
            // A descending range is refused here, before the unsigned subtraction below could
            // wrap. Equal ends pass and give one value.
            if (i >= n || pattern[i] != ']' || last < range.First)
                fault("bad range", pattern, pos);
            // Rounded down, so the end need not be hit: "[1-10:4]" has 9 / 4 + 1 = 3 values, 1, 5
            // and 9.
            range.Size = (last - range.First) / range.Step + 1;
            add(std::move(range), pos);
            pos = i + 1;
        } else {
            text(std::string(1, ch));
            ++pos;
        }
    }
}

TGlob TGlob::literal(const std::string &address)
{
    // The private default constructor parses nothing, so backslashes stay too, and the count keeps
    // its initial 1.
    TGlob glob;
    glob.FPieces.push_back({});
    glob.FPieces.back().Literal = address;
    return glob;
}

std::vector<std::string> TGlob::Choices(uint64_t index) const
{
    // The index is read as a number whose digits are the globs, each with its own size as base,
    // lowest digit last. For "{a,b}[1-3]" index 4 gives 4 % 3 = 1, "2", then 4 / 3 = 1, "b": the
    // address ends up as "b2". Inserting at the front restores the pattern's order.
    std::vector<std::string> choices;
    for (auto piece = FPieces.rbegin(); piece != FPieces.rend(); ++piece) {
        if (piece->Kind == TPiece::Text)
            continue;
        choices.insert(choices.begin(), piece->Value(index % piece->Size));
        index /= piece->Size;
    }
    return choices;
}

std::string TGlob::Address(uint64_t index) const
{
    const std::vector<std::string> choices = Choices(index);
    std::string address;
    // Choices holds one entry per piece that is not Text, in piece order, so a single counter
    // keeps the two in step.
    size_t next = 0;
    for (const TPiece &piece : FPieces)
        address += piece.Kind == TPiece::Text ? piece.Literal : choices[next++];
    return address;
}

std::string TGlob::FillName(const std::string &name, uint64_t index) const
{
    const std::vector<std::string> choices = Choices(index);
    std::string out;
    for (size_t pos = 0; pos < name.size();) {
        // All digits after '#' are read as one number, so with two globs "#12" stays as it is
        // rather than becoming "#1" and a 2. For "{a,b}[1-3]" and index 4, "out#2_#1#3" becomes
        // "out2_b#3".
        size_t end = pos + 1;
        uint64_t number = 0;
        if (name[pos] == '#' && readDecimal(name, end, number) && number >= 1 && number <= choices.size()) {
            // The inserted text goes straight to the result and is not searched for '#' again.
            out += choices[static_cast<size_t>(number - 1)];
            pos = end;
        } else {
            out += name[pos++];
        }
    }
    return out;
}
