#include "text/NMURL.h"

#include <exception>

TNMURL::TNMURL(TComponent *AOwner) : TComponent(AOwner) {}

std::string TNMURL::EncodeText(const std::string &text)
{
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    try {
        // Sized by the text itself, not by a 16-bit count: the HTTP client
        // hands over its whole post data, however long.
        std::string encoded;
        encoded.reserve(text.size());
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= 'a' && byte <= 'z')) {
                encoded += c;
            } else if (byte == ' ') {
                encoded += '+';
            } else {
                encoded += '%';
                encoded += HexDigits[byte >> 4];
                encoded += HexDigits[byte & 0x0F];
            }
        }
        return encoded;
    } catch (const std::exception &e) {
        if (OnError)
            OnError(this, "Error during encode", e.what());
    }
    // The encoder reports through its event only; the caller gets the text
    // as it came.
    return text;
}
