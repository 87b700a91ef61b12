#include "text/Shown.h"

std::string shownText(std::string_view text)
{
    static const char HexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += HexDigits[byte >> 4];
            out += HexDigits[byte & 15];
        } else {
            out += ch;
        }
    }
    return out;
}
