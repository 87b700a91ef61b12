// SPDX-License-Identifier: Apache-2.0
#include "httpget/Resolve.h"

#include "httpget/ExitCodes.h"
#include "httpget/Numbers.h"
#include "text/Shown.h"

#include <cctype>
#include <cstring>

namespace
{

// One host part, cut at the next ':' outside brackets; the brackets go.
// False when a '[' has no ']' before a ':' or the end.
bool takeHost(const std::string &text, size_t &at, std::string &host)
{
    if (at < text.size() && text[at] == '[') {
        const size_t close = text.find(']', at);
        if (close == std::string::npos)
            return false;
        // For "[::1]:80" this takes "::1" and leaves `at` on the ':' after the bracket.
        host = text.substr(at + 1, close - at - 1);
        at = close + 1;
        // Text between the bracket and the next ':' is refused, as in "[::1]x:80".
        return at == text.size() || text[at] == ':';
    }
    // find gives npos, the largest size_t, when no ':' is left, so min turns that into the end of
    // the text.
    const size_t colon = std::min(text.find(':', at), text.size());
    host = text.substr(at, colon - at);
    at = colon;
    return true;
}

// A port of 1 to 65535 in decimal digits only.
bool portNumber(const std::string &text, int32_t &port)
{
    // Five digits at most keep the value at 99999 or less, so the sum below cannot overflow.
    // Leading zeros pass: "00080" is 80.
    if (text.empty() || text.size() > 5)
        return false;
    int32_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    // Written on success alone, so a refused text leaves the caller's port as it was.
    port = value;
    return true;
}

bool addressText(std::string text, ws::address_rec &address)
{
    address = {};
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
        address.family = ws::WS_AF_INET6;
        return ws::inet_pton(ws::WS_AF_INET6, text.c_str(), address.bytes) == 1;
    }
    if (ws::inet_pton(ws::WS_AF_INET, text.c_str(), address.bytes) == 1) {
        address.family = ws::WS_AF_INET;
        return true;
    }
    address.family = ws::WS_AF_INET6;
    return ws::inet_pton(ws::WS_AF_INET6, text.c_str(), address.bytes) == 1;
}

std::string lowered(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Entries take effect one by one: when a bad one throws, the changes of those before it stay in
// `fixed`.
void addFixedAddresses(TFixedAddresses &fixed, const std::vector<std::string> &entries)
{
    for (const std::string &entry : entries) {
        const TFailure bad{ExitOptionSyntax, "could not read the --resolve entry '" + shownText(entry) +
                                                 "' (HOST:PORT:ADDRESS[,ADDRESS...] or -HOST:PORT)"};
        const bool drop = entry.starts_with("-");
        // A leading '+' is skipped and otherwise changes nothing, as a plain entry replaces the
        // key's addresses too.
        size_t at = entry.starts_with("-") || entry.starts_with("+") ? 1 : 0;
        std::string host;
        // `at` has to rest on the ':' before the port; an entry that ends with its host has none.
        if (!takeHost(entry, at, host) || host.empty() || at >= entry.size())
            throw bad;
        const size_t portEnd = std::min(entry.find(':', at + 1), entry.size());
        int32_t port = 0;
        if (!portNumber(entry.substr(at + 1, portEnd - at - 1), port))
            throw bad;
        // The key is the host in lower case and the port written afresh from its number, so
        // "Example.COM:0443" and "example.com:443" meet in one entry.
        std::string key = lowered(host);
        key += ':';
        key += std::to_string(port);
        if (drop) {
            if (portEnd != entry.size())
                throw bad;
            fixed.erase(key);
            continue;
        }
        // Refuses both "host:80" and "host:80:", which name no address.
        if (portEnd + 1 >= entry.size())
            throw bad;
        std::vector<ws::address_rec> addresses;
        // The bound includes entry.size(), so a trailing comma yields one more, empty piece, which
        // addressText refuses. After the last piece, start is size + 1 and the loop ends.
        for (size_t start = portEnd + 1; start <= entry.size();) {
            const size_t comma = std::min(entry.find(',', start), entry.size());
            ws::address_rec address;
            if (!addressText(entry.substr(start, comma - start), address))
                throw bad;
            addresses.push_back(address);
            start = comma + 1;
        }
        // Assigned after the whole list has been read, so a bad address leaves the key's earlier
        // list in place.
        fixed[key] = addresses;
    }
}

std::vector<TConnectTo> readConnectTo(const std::vector<std::string> &entries)
{
    std::vector<TConnectTo> list;
    for (const std::string &entry : entries) {
        const TFailure bad{ExitOptionSyntax, "could not read the --connect-to entry '" + shownText(entry) +
                                                 "' (HOST1:PORT1:HOST2:PORT2, any part empty)"};
        TConnectTo to;
        size_t at = 0;
        std::string port;
        // Leaves `at` on the ':' that ends the port, or at the entry's end. An empty port keeps
        // the field's default. The last port takes all that remains, so a surplus ':' fails as a
        // non-digit.
        const auto takePort = [&](int32_t &into, bool last) {
            const size_t end = last ? entry.size() : entry.find(':', at);
            if (end == std::string::npos)
                throw bad;
            port = entry.substr(at, end - at);
            if (!port.empty() && !portNumber(port, into))
                throw bad;
            at = end;
        };
        // For "a:80:b:8080", `at` stops at 1, 4 and 6, the three colons, and each ++at steps over
        // one. All three must be there even when the parts are empty, so ":::" is the shortest
        // entry accepted.
        if (!takeHost(entry, at, to.FromHost) || at >= entry.size())
            throw bad;
        ++at;
        takePort(to.FromPort, false);
        ++at;
        if (!takeHost(entry, at, to.ToHost) || at >= entry.size())
            throw bad;
        ++at;
        takePort(to.ToPort, true);
        list.push_back(to);
    }
    return list;
}
