#include "app/PageText.h"

#include "app/Charset.h"

#include <array>
#include <cctype>

namespace
{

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

TPageText::TReading TPageText::Choose(std::string_view header, bool complete) const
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
        return {looksLikeUtf8(sniffed, complete) ? TReading::Utf8 : TReading::Windows1252, {}};
    }
    // A page that could be read far enough to find its <meta> is no UTF-16.
    if (fromMeta && label.rfind("utf-16", 0) == 0)
        return {TReading::Utf8, {}};
    for (const std::string_view known : Utf8Labels) {
        if (label == known)
            return {TReading::Utf8, {}};
    }
    for (const std::string_view known : Windows1252Labels) {
        if (label == known)
            return {TReading::Windows1252, {}};
    }
    const QStringDecoder decoder(label.c_str());
    if (!decoder.isValid())
        return {TReading::Windows1252, {}};
    return {TReading::Named, QByteArray(decoder.name())};
}

bool TPageText::Add(std::string_view header, const char *data, size_t size)
{
    if (FFull)
        return false;
    FBytes.append(data, size);
    if (FReading)
        return !(FFull = Full(data, size));
    if (FBytes.size() < static_cast<size_t>(SniffBytes()))
        return true;
    FReading = Choose(header, false);
    // Neither takes more than four bytes for a unit of the pane, so what is
    // kept already fills it.
    if (FReading->Kind != TReading::Named) {
        FFull = true;
        return false;
    }
    FCounter.emplace(FReading->Name.constData());
    return !(FFull = Full(FBytes.data(), FBytes.size()));
}

bool TPageText::Full(const char *data, size_t size)
{
    const QString chars = (*FCounter)(QByteArrayView(data, static_cast<qsizetype>(size)));
    FCounted += chars.size();
    // The pane stops at a zero character: nothing behind it is shown.
    return FCounted > FCapacity || chars.contains(QChar(0)) || FBytes.size() >= MaxKeptBytes;
}

QString TPageText::Text(std::string_view header)
{
    TByteMarks unused;
    return Text(header, unused);
}

QString TPageText::Text(std::string_view header, TByteMarks &marks)
{
    marks.clear();
    if (!FReading)
        FReading = Choose(header, true);
    // A byte order mark is no part of the page, as it never was.
    const auto flags = QStringDecoder::Flag::Stateless;
    const QByteArrayView bytes(FBytes.data(), static_cast<qsizetype>(FBytes.size()));
    switch (FReading->Kind) {
    case TReading::Utf8: {
        QString text = QStringDecoder(QStringDecoder::Utf8, flags).decode(bytes);
        marks = utf8Marks(FBytes, text);
        return text;
    }
    case TReading::Named:
        return QStringDecoder(FReading->Name.constData(), flags).decode(bytes);
    case TReading::Windows1252:
        break;
    }
    marks = windows1252Marks(FBytes);
    return fromWindows1252(FBytes);
}
