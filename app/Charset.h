// SPDX-License-Identifier: Apache-2.0
// How fetched bytes become the pane's characters, and back to the exported
// file's ANSI code page: UTF-8 and Windows-1252 one byte at a time.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Bytes that a reading does not hold as they came: a malformed byte that
// became U+FFFD, an unassigned byte that became a control, or bytes left out
// altogether (a byte order mark). Kept beside the text so that the pane can
// show what was really sent without the text itself changing.
struct TByteMark {
    qsizetype At = 0; // index of the character in the text, or where left-out bytes stood
    QByteArray Bytes;
    bool LeftOut = false;
};
using TByteMarks = std::vector<TByteMark>;

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252 one character
// per byte. Zero bytes are kept: the pane decides what to do with them. The
// reply header and error texts are shown this way.
QString decodeFetched(const std::string &bytes);
// The same, with the bytes a Windows-1252 reading could not assign.
QString decodeFetched(const std::string &bytes, TByteMarks &marks);

bool isValidUtf8(std::string_view bytes);

// Windows-1252 one character per byte; the five unassigned positions map to
// the C1 control of the same number, as Windows does.
QString fromWindows1252(std::string_view bytes);

// The Windows-1252 byte of a character above 127, or none.
std::optional<unsigned char> toWindows1252(char16_t ch);

// Whether bytes read as UTF-8 rather than Windows-1252: their well-formed
// multi-byte characters are at least as many as their malformed bytes.
// complete: the bytes are the whole text, so a sequence cut off at their end
// is malformed rather than not yet complete.
bool looksLikeUtf8(std::string_view bytes, bool complete);

// The byte behind each U+FFFD that Qt's UTF-8 reading of bytes made, one a
// malformed byte, and the byte order mark it left out in front. Empty when
// text is not that reading of bytes, so a mark never lands on the wrong one.
TByteMarks utf8Marks(std::string_view bytes, QStringView text);
// The five bytes Windows-1252 leaves unassigned, each at its character.
TByteMarks windows1252Marks(std::string_view bytes);
