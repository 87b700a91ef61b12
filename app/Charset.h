// SPDX-License-Identifier: Apache-2.0
// How fetched bytes become the pane's characters, and back to the exported
// file's ANSI code page: UTF-8 and Windows-1252 one byte at a time.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252 one character
// per byte. Zero bytes are kept: the pane decides what to do with them. The
// reply header and error texts are shown this way.
QString decodeFetched(const std::string &bytes);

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
