/*
 * Turns bytes into UTF-16 text and records the bytes which that text cannot show as they came.
 * sequenceLength is the one judge of UTF-8: the strict check, the marks and the looser guess all
 * step through the bytes by its result. HighControls serves Windows-1252 in both directions, and
 * an entry equal to its own byte value is how an unassigned byte is told. No state outlives a
 * call.
 */
#include "app/Charset.h"

#include <array>

namespace
{

// 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// What starts at p: 1 for ASCII, 2 to 4 for a well-formed UTF-8 sequence, 0
// for a byte that starts none, -1 when the bytes end inside a sequence.
int sequenceLength(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t extra;
    char32_t cp;
    // C0 and C1 could start only overlong pairs, and F5 and up only code points past U+10FFFF. The
    // lead ranges leave them out, so the overlong check below needs no case for extra == 1.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= extra; ++k) {
        // The length is tested before p[k] is read. E2 82 at the end gives -1, E2 41 gives 0, and
        // E2 82 AC builds 0x2, 0x82 and then 0x20AC.
        if (k >= n)
            return -1;
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return static_cast<int>(extra + 1);
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const int length = sequenceLength(p + i, bytes.size() - i);
        // Both 0 and -1 fail, so a sequence cut off at the end is invalid here. Empty input is
        // valid.
        if (length <= 0)
            return false;
        i += static_cast<size_t>(length);
    }
    return true;
}

QString fromWindows1252(std::string_view bytes)
{
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        *out++ = (c >= 0x80 && c < 0xA0) ? QChar(HighControls[c - 0x80]) : QChar(c);
    }
    return text;
}

QString decodeFetched(const std::string &bytes)
{
    // The choice covers the whole text: C3 A9 reads as "é", but a single FF after it turns all
    // three bytes into "Ã©ÿ".
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return fromWindows1252(bytes);
}

QString decodeFetched(const std::string &bytes, TByteMarks &marks)
{
    // Cleared first, so that marks of an earlier reading do not survive when the bytes are valid
    // UTF-8.
    marks.clear();
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    marks = windows1252Marks(bytes);
    return fromWindows1252(bytes);
}

TByteMarks windows1252Marks(std::string_view bytes)
{
    TByteMarks marks;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The byte's index is also the character's, as this reading gives one character per byte.
        // 0x81 maps to 0x0081 and is marked; 0x80 maps to 0x20AC and is not.
        if (c >= 0x80 && c < 0xA0 && HighControls[c - 0x80] == c)
            marks.push_back({static_cast<qsizetype>(i), QByteArray(1, bytes[i]), false});
    }
    return marks;
}

TByteMarks utf8Marks(std::string_view bytes, QStringView text)
{
    TByteMarks marks;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        marks.push_back({0, QByteArray(bytes.data(), 3), true});
        i = 3;
    }
    // Walks bytes and characters side by side; any step where they disagree
    // means text came another way, and no mark is trusted.
    qsizetype at = 0;
    while (i < bytes.size()) {
        const int length = sequenceLength(p + i, bytes.size() - i);
        if (length <= 0) {
            if (at >= text.size() || text[at] != QChar::ReplacementCharacter)
                return {};
            marks.push_back({at, QByteArray(1, bytes[i]), false});
            ++i;
            ++at;
            continue;
        }
        // A four-byte sequence becomes a surrogate pair, two units of the text. Only ASCII is
        // compared by value; longer sequences are checked by their unit count alone.
        const qsizetype units = length == 4 ? 2 : 1;
        if (at + units > text.size() || (length == 1 && text[at] != QChar(p[i])))
            return {};
        i += static_cast<size_t>(length);
        at += units;
    }
    if (at != text.size())
        return {};
    return marks;
}

std::optional<unsigned char> toWindows1252(char16_t ch)
{
    if (ch < 0x80)
        return static_cast<unsigned char>(ch);
    if (ch >= 0xA0 && ch <= 0xFF)
        return static_cast<unsigned char>(ch);
    // U+20AC is entry 0 and gives 0x80, while U+0080 is not in the table and gives none.
    for (size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == ch)
            return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

// A stray byte in a UTF-8 page must not garble every accented letter, while
// Latin-1 text hardly ever forms a UTF-8 sequence at all.
bool looksLikeUtf8(std::string_view bytes, bool complete)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t sequences = 0;
    size_t malformed = 0;
    for (size_t i = 0; i < bytes.size();) {
        const int length = sequenceLength(p + i, bytes.size() - i);
        if (length < 0 && !complete)
            break;
        if (length > 1)
            ++sequences;
        else if (length <= 0)
            ++malformed;
        i += length > 0 ? static_cast<size_t>(length) : 1;
    }
    // A tie counts as UTF-8, so plain ASCII and empty input (0 <= 0) do too. A lone E9 before a
    // space is one malformed byte against no sequence and does not.
    return malformed <= sequences;
}
