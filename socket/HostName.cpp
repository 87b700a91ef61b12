/*
 * Turns a typed host name into the ASCII form used for lookups, and converts between address bytes
 * and text. A name with non-ASCII bytes goes through libidn2 first; both kinds then pass the same
 * character check, and a name refused at either step throws EInvalidHostName. The address helpers
 * rest on the sockets layer and report failure by their result instead.
 */
#include "socket/HostName.h"

#include "platform/WinSock.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace
{

bool isAscii(const std::string &name)
{
    return std::all_of(name.begin(), name.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Letters, digits, '-', '_' and the dots between labels: anything else (a
// blank, '/', '%', '@', a control character) would change what is looked up
// or what the Host line says.
bool isHostCharacter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '_' || ch == '.';
}

} // namespace

std::string asciiHostName(const std::string &name)
{
    std::string ascii = name;
    if (!isAscii(name)) {
        char *out = nullptr;
        const int rc =
            idn2_lookup_u8(reinterpret_cast<const uint8_t *>(name.c_str()),
                           reinterpret_cast<uint8_t **>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        // Owns the library's buffer before the result is checked, so the throw below frees it as
        // well.
        const std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
        if (rc != IDN2_OK || !out)
            throw EInvalidHostName("the host name '" + name + "' has no ASCII form: " + idn2_strerror(rc));
        ascii = out;
    }
    // Runs on the converted text: "bücher.de" is checked as "xn--bcher-kva.de".
    if (ascii.empty() || !std::all_of(ascii.begin(), ascii.end(), isHostCharacter))
        throw EInvalidHostName("'" + name + "' is not a host name");
    return ascii;
}

std::string addressText(const unsigned char *bytes, size_t size)
{
    if (size == 4)
        return ws::inet_ntop(ws::WS_AF_INET, bytes);
    if (size == 16)
        return ws::inet_ntop(ws::WS_AF_INET6, bytes);
    return {};
}

bool isIPv6Address(const std::string &text)
{
    unsigned char parsed[16];
    return ws::inet_pton(ws::WS_AF_INET6, text.c_str(), parsed) == 1;
}
