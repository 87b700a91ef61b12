// SPDX-License-Identifier: Apache-2.0
// The RTF writer: whatever characters the pane holds, the document must stay
// well formed (balanced groups, seven-bit, every escape complete) and a
// reader must get the same characters back. Input: one byte for the block
// size, then UTF-16 code units (any, lone surrogates too); U+000A ends a
// paragraph as a line of the pane does.
#include "app/RtfWriter.h"

#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    check(false, "not a hex digit after \\'");
    return 0;
}

// The character an RTF reader takes from a \'xx byte of code page 1252.
QChar fromAnsi(unsigned char byte)
{
    static QStringDecoder decoder("windows-1252");
    const char raw = static_cast<char>(byte);
    const QString decoded = decoder.decode(QByteArrayView(&raw, 1));
    // Positions the code page leaves unassigned come back as the C1 control
    // of the same number, as Windows reads them.
    if (!decoder.isValid() || decoded.size() != 1 || decoded[0] == QChar::ReplacementCharacter)
        return QChar(byte);
    return decoded[0];
}

// Reads the document the way an RTF reader does and returns the text of the
// body group, paragraphs as U+000A.
QString read(const std::string &rtf)
{
    check(rtf.rfind("{\\rtf1", 0) == 0, "no RTF header");
    QString text;
    int depth = 0;
    size_t i = 0;
    bool closed = false;
    while (i < rtf.size()) {
        const char c = rtf[i];
        check(static_cast<unsigned char>(c) < 0x80, "an eight-bit byte in the document");
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        check(!closed, "bytes after the closing brace");
        if (c == '{') {
            ++depth;
            ++i;
        } else if (c == '}') {
            check(depth > 0, "a closing brace without its group");
            closed = --depth == 0;
            ++i;
        } else if (c == '\\') {
            check(i + 1 < rtf.size(), "a backslash at the end");
            const char next = rtf[i + 1];
            if (next == '\\' || next == '{' || next == '}') {
                if (depth == 1)
                    text += QChar(next);
                i += 2;
            } else if (next == '\'') {
                check(i + 3 < rtf.size(), "a cut-off \\' escape");
                const int byte = hexValue(rtf[i + 2]) * 16 + hexValue(rtf[i + 3]);
                if (depth == 1)
                    text += fromAnsi(static_cast<unsigned char>(byte));
                i += 4;
            } else {
                check(isLetter(next), "an unknown control symbol");
                size_t end = i + 1;
                while (end < rtf.size() && isLetter(rtf[end]))
                    ++end;
                const std::string word = rtf.substr(i + 1, end - i - 1);
                size_t numberStart = end;
                if (end < rtf.size() && rtf[end] == '-')
                    ++end;
                while (end < rtf.size() && isDigit(rtf[end]))
                    ++end;
                const std::string number = rtf.substr(numberStart, end - numberStart);
                if (end < rtf.size() && rtf[end] == ' ')
                    ++end; // the delimiter belongs to the word
                i = end;
                if (depth != 1)
                    continue;
                if (word == "par") {
                    text += QChar('\n');
                } else if (word == "tab") {
                    text += QChar('\t');
                } else if (word == "u") {
                    check(!number.empty() && number != "-", "\\u without its number");
                    const long n = std::stol(number);
                    check(n >= -32768 && n <= 32767, "\\u out of the signed 16-bit range");
                    text += QChar(static_cast<char16_t>(static_cast<uint16_t>(static_cast<int16_t>(n))));
                    // \uc1: exactly one fallback character follows.
                    check(i < rtf.size() && rtf[i] != '\\' && rtf[i] != '{' && rtf[i] != '}',
                          "\\u without its fallback character");
                    ++i;
                }
            }
        } else {
            check(static_cast<unsigned char>(c) >= 0x20, "a raw control character");
            if (depth == 1)
                text += QChar(c);
            ++i;
        }
    }
    check(closed, "the document's group is not closed");
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t blockSize = 1 + data[0] % 64;
    QString chars;
    for (size_t i = 1; i + 1 < size; i += 2)
        chars += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    std::string rtf;
    TRtfWriter writer(
        [&](const char *block, size_t length) {
            check(length > 0, "an empty block");
            rtf.append(block, length);
            return true;
        },
        blockSize);
    writer.Begin("DejaVu Sans Mono", 10);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = chars.indexOf(QChar('\n'), start);
        writer.Text(QStringView(chars).mid(start, end < 0 ? chars.size() - start : end - start));
        if (end < 0)
            break;
        writer.Paragraph();
        start = end + 1;
    }
    writer.End();
    check(!writer.Failed(), "the writer failed with a sink that takes everything");
    check(read(rtf) == chars, "the document does not read back as the text");
    return 0;
}
