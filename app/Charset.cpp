#include "app/Charset.h"

#include <array>
#include <cctype>

namespace
{

// 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Browsers look for a <meta> declaration this far into a page.
constexpr size_t MetaScanBytes = 1024;
// A page in a character set with no bound on bytes per character (escape
// sequences can make none at all) is cut here, full pane or not.
constexpr size_t MaxKeptBytes = 16 * 1024 * 1024;

// Labels that browsers read as Windows-1252: servers that say Latin-1 or
// ASCII send its printable 0x80..0x9F (quotes, dashes, the euro sign) too.
constexpr std::array<std::string_view, 17> Windows1252Labels = {
    "windows-1252",   "cp1252",          "x-cp1252",    "iso-8859-1", "iso8859-1", "iso88591",
    "iso_8859-1",     "iso_8859-1:1987", "latin1",      "l1",         "us-ascii",  "ascii",
    "ansi_x3.4-1968", "cp819",           "csisolatin1", "ibm819",     "iso-ir-100"};
constexpr std::array<std::string_view, 6> Utf8Labels = {"utf-8",         "utf8",          "unicode-1-1-utf-8",
                                                        "unicode11utf8", "unicode20utf8", "x-unicode20utf8"};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWithNoCase(std::string_view s, size_t at, std::string_view prefix)
{
    return s.size() - at >= prefix.size() && lowered(s.substr(at, prefix.size())) == prefix;
}

// What starts at p: 1 for ASCII, 2 to 4 for a well-formed UTF-8 sequence, 0
// for a byte that starts none, -1 when the bytes end inside a sequence.
int sequenceLength(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t extra;
    char32_t cp;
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

// A page is taken as UTF-8 when its well-formed multi-byte characters are at
// least as many as its malformed bytes: a stray byte in a UTF-8 page must
// not garble every accented letter, while Latin-1 text hardly ever forms a
// UTF-8 sequence at all. complete: the bytes are the whole body, so a
// sequence cut off at their end is malformed rather than not yet complete.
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
    return malformed <= sequences;
}

// The value of the parameter "charset" in a Content-Type value or in a
// <meta> content attribute: charset=NAME or charset="NAME", spaces allowed
// around the "=".
std::string charsetParameter(std::string_view value)
{
    for (size_t at = 0; at + 7 <= value.size(); ++at) {
        if (!startsWithNoCase(value, at, "charset"))
            continue;
        size_t i = at + 7;
        while (i < value.size() && isSpace(value[i]))
            ++i;
        if (i >= value.size() || value[i] != '=')
            continue;
        ++i;
        while (i < value.size() && isSpace(value[i]))
            ++i;
        if (i < value.size() && (value[i] == '"' || value[i] == '\'')) {
            const size_t close = value.find(value[i], i + 1);
            if (close == std::string_view::npos)
                return {};
            return std::string(trimmed(value.substr(i + 1, close - i - 1)));
        }
        size_t end = i;
        while (end < value.size() && !isSpace(value[end]) && value[end] != ';')
            ++end;
        return std::string(value.substr(i, end - i));
    }
    return {};
}

// One attribute of a tag from i on: its name in lower case and its value;
// i ends behind it. An empty name means the tag ended.
std::pair<std::string, std::string_view> nextAttribute(std::string_view tag, size_t &i)
{
    while (i < tag.size() && (isSpace(tag[i]) || tag[i] == '/'))
        ++i;
    if (i >= tag.size() || tag[i] == '>')
        return {};
    const size_t nameStart = i;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/')
        ++i;
    std::string name = lowered(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && isSpace(tag[i]))
        ++i;
    if (i >= tag.size() || tag[i] != '=')
        return {name, {}};
    ++i;
    while (i < tag.size() && isSpace(tag[i]))
        ++i;
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const size_t close = tag.find(tag[i], i + 1);
        const size_t end = close == std::string_view::npos ? tag.size() : close;
        const std::string_view value = tag.substr(i + 1, end - i - 1);
        i = end + 1;
        return {name, value};
    }
    const size_t valueStart = i;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '>')
        ++i;
    return {name, tag.substr(valueStart, i - valueStart)};
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const int length = sequenceLength(p + i, bytes.size() - i);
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
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return fromWindows1252(bytes);
}

std::optional<unsigned char> toWindows1252(char16_t ch)
{
    if (ch < 0x80)
        return static_cast<unsigned char>(ch);
    if (ch >= 0xA0 && ch <= 0xFF)
        return static_cast<unsigned char>(ch);
    for (size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == ch)
            return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

std::string charsetOfContentType(std::string_view header)
{
    // The last Content-Type line counts, as with any repeated header line.
    std::string charset;
    for (size_t pos = 0; pos < header.size();) {
        size_t end = header.find('\n', pos);
        if (end == std::string_view::npos)
            end = header.size();
        const std::string_view line = header.substr(pos, end - pos);
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || lowered(trimmed(line.substr(0, colon))) != "content-type")
            continue;
        const std::string_view value = line.substr(colon + 1);
        const size_t semicolon = value.find(';');
        charset =
            semicolon == std::string_view::npos ? std::string() : charsetParameter(value.substr(semicolon));
    }
    return charset;
}

std::string charsetOfMeta(std::string_view body)
{
    const std::string_view head = body.substr(0, std::min(body.size(), MetaScanBytes));
    for (size_t i = 0; i < head.size(); ++i) {
        if (head.compare(i, 4, "<!--") == 0) {
            // A declaration in a comment is no declaration.
            const size_t close = head.find("-->", i + 4);
            if (close == std::string_view::npos)
                return {};
            i = close + 2;
            continue;
        }
        if (!startsWithNoCase(head, i, "<meta") || i + 5 >= head.size() ||
            !(isSpace(head[i + 5]) || head[i + 5] == '/'))
            continue;
        size_t at = i + 5;
        std::string charset;
        std::string content;
        bool contentType = false;
        for (;;) {
            const auto [name, value] = nextAttribute(head, at);
            if (name.empty())
                break;
            if (name == "charset" && charset.empty())
                charset = std::string(trimmed(value));
            else if (name == "http-equiv")
                contentType = lowered(trimmed(value)) == "content-type";
            else if (name == "content" && content.empty())
                content = std::string(value);
        }
        if (!charset.empty())
            return charset;
        if (contentType && !content.empty()) {
            std::string declared = charsetParameter(content);
            if (!declared.empty())
                return declared;
        }
        i = at;
    }
    return {};
}

TPageText::TPageText(qsizetype capacity) : FCapacity(capacity) {}

void TPageText::Clear()
{
    std::string().swap(FBytes);
    FReading.reset();
    FCounter.reset();
    FCounted = 0;
    FFull = false;
}

TPageText::Reading TPageText::choose(std::string_view header, bool complete) const
{
    std::string label = lowered(trimmed(charsetOfContentType(header)));
    bool fromMeta = false;
    if (label.empty()) {
        label = lowered(trimmed(charsetOfMeta(FBytes)));
        fromMeta = true;
    }
    if (label.empty()) {
        const std::string_view sniffed =
            std::string_view(FBytes).substr(0, static_cast<size_t>(SniffBytes()));
        return {looksLikeUtf8(sniffed, complete) ? Reading::Utf8 : Reading::Windows1252, {}};
    }
    // A page that could be read far enough to find its <meta> is no UTF-16.
    if (fromMeta && label.rfind("utf-16", 0) == 0)
        return {Reading::Utf8, {}};
    for (const std::string_view known : Utf8Labels) {
        if (label == known)
            return {Reading::Utf8, {}};
    }
    for (const std::string_view known : Windows1252Labels) {
        if (label == known)
            return {Reading::Windows1252, {}};
    }
    const QStringDecoder decoder(label.c_str());
    if (!decoder.isValid())
        return {Reading::Windows1252, {}};
    return {Reading::Named, QByteArray(decoder.name())};
}

bool TPageText::Add(std::string_view header, const char *data, size_t size)
{
    if (FFull)
        return false;
    FBytes.append(data, size);
    if (FReading)
        return !(FFull = full(data, size));
    if (FBytes.size() < static_cast<size_t>(SniffBytes()))
        return true;
    FReading = choose(header, false);
    // Neither takes more than four bytes for a unit of the pane, so what is
    // kept already fills it.
    if (FReading->kind != Reading::Named) {
        FFull = true;
        return false;
    }
    FCounter.emplace(FReading->name.constData());
    return !(FFull = full(FBytes.data(), FBytes.size()));
}

bool TPageText::full(const char *data, size_t size)
{
    const QString chars = (*FCounter)(QByteArrayView(data, static_cast<qsizetype>(size)));
    FCounted += chars.size();
    // The pane stops at a zero character: nothing behind it is shown.
    return FCounted > FCapacity || chars.contains(QChar(0)) || FBytes.size() >= MaxKeptBytes;
}

QString TPageText::Text(std::string_view header)
{
    if (!FReading)
        FReading = choose(header, true);
    // A byte order mark is no part of the page, as it never was.
    const auto flags = QStringDecoder::Flag::Stateless;
    const QByteArrayView bytes(FBytes.data(), static_cast<qsizetype>(FBytes.size()));
    switch (FReading->kind) {
    case Reading::Utf8:
        return QStringDecoder(QStringDecoder::Utf8, flags).decode(bytes);
    case Reading::Named:
        return QStringDecoder(FReading->name.constData(), flags).decode(bytes);
    case Reading::Windows1252:
        break;
    }
    return fromWindows1252(FBytes);
}
