#include "app/RtfWriter.h"

#include "app/Charset.h"

#include <cstdio>

TRtfWriter::TRtfWriter(Sink sink, size_t blockSize) : FSink(std::move(sink)), FBlockSize(blockSize)
{
    FBlock.reserve(FBlockSize);
}

void TRtfWriter::Begin(const std::string &fontName, int pointSize)
{
    // Font names may not carry the table's delimiters; ours never do.
    Put("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 " + fontName +
        ";}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs" + std::to_string(pointSize * 2) + " ");
}

void TRtfWriter::Text(QStringView chars)
{
    char escape[16];
    for (const QChar qc : chars) {
        const char16_t ch = qc.unicode();
        if (ch == '\\' || ch == '{' || ch == '}') {
            const char pair[2] = {'\\', static_cast<char>(ch)};
            Put(pair, 2);
        } else if (ch == '\t') {
            Put("\\tab ");
        } else if (ch >= 0x20 && ch < 0x80) {
            const char c = static_cast<char>(ch);
            Put(&c, 1);
        } else if (const auto ansi = toWindows1252(ch)) {
            // Control characters and the code page's upper half as hex escapes.
            std::snprintf(escape, sizeof escape, "\\'%02x", *ansi);
            Put(escape, 4);
        } else {
            // \uc1: one '?' follows for readers without Unicode; RTF takes the
            // UTF-16 unit as a signed 16-bit number, surrogates included.
            const int n = std::snprintf(escape, sizeof escape, "\\u%d?", static_cast<int16_t>(ch));
            Put(escape, static_cast<size_t>(n));
        }
    }
}

void TRtfWriter::Paragraph()
{
    Put("\\par\r\n");
}

void TRtfWriter::End()
{
    Put("}\r\n");
    Flush();
}

void TRtfWriter::Put(const char *data, size_t size)
{
    if (FFailed)
        return;
    FBlock.append(data, size);
    if (FBlock.size() >= FBlockSize)
        Flush();
}

void TRtfWriter::Flush()
{
    if (FFailed || FBlock.empty())
        return;
    if (!FSink(FBlock.data(), FBlock.size()))
        FFailed = true;
    FBlock.clear();
}
