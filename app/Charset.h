// How fetched bytes become the pane's characters, and back to the exported
// file's ANSI code page.
#pragma once

#include <QString>

#include <optional>
#include <string>

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252 one character
// per byte. Zero bytes are kept: the pane decides what to do with them.
QString decodeFetched(const std::string &bytes);

bool isValidUtf8(const std::string &bytes);

// Windows-1252 one character per byte; the five unassigned positions map to
// the C1 control of the same number, as Windows does.
QString fromWindows1252(const std::string &bytes);

// The Windows-1252 byte of a character above 127, or none.
std::optional<unsigned char> toWindows1252(char16_t ch);
