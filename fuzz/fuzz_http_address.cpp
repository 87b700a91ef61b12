// SPDX-License-Identifier: Apache-2.0
// The address parser, and the completion of a redirect's Location into the
// next pass's address, under the original rules and under today's (RFC 3986,
// IPv6 literals, international names). Input: the caller's address, a NUL,
// the Location value of a redirect the server answers with.
#include "CannedHttp.h"
#include "http/Address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct Stop {
};

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// A request is its lines, each ended by CR LF, up to the blank line: no value
// may have slipped in a line break, a bare CR or a NUL of its own.
void checkRequest(const std::string &request)
{
    const size_t end = request.find("\r\n\r\n");
    check(end != std::string::npos, "the request has no blank line");
    const std::string head = request.substr(0, end + 2);
    check(head.find('\0') == std::string::npos, "a NUL in the request header");
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r')
            check(i + 1 < head.size() && head[i + 1] == '\n', "a bare CR in the request header");
        if (head[i] == '\n')
            check(i > 0 && head[i - 1] == '\r', "a bare LF in the request header");
    }
}

void checkAddress(const CannedHttp &http)
{
    check(!http.RequestPath.empty() && http.RequestPath[0] == '/', "the request path does not start with /");
}

// What goes on a request line: printable ASCII without blanks.
void checkSendable(const std::string &text, const char *what)
{
    for (const char ch : text)
        check(ch > ' ' && ch < 0x7f, what);
}

// The parser on its own: what it accepts can be sent, and reading its own
// result again changes nothing.
void checkParser(const std::string &address, const std::string &location)
{
    TAddress a;
    try {
        a = parseAddress(address);
    } catch (const Exception &) {
        return;
    }
    checkSendable(a.Url, "an unsendable byte in the address");
    check(a.Target.starts_with("/") && a.Url.ends_with(a.Target), "the target is not the address's end");
    check(!a.Host.empty(), "an empty host");
    check(parseAddress(a.Url).Url == a.Url, "the address reads differently a second time");
    std::string next;
    try {
        next = resolveAddress(a.Url, location);
    } catch (const Exception &) {
        return;
    }
    checkSendable(next, "an unsendable byte in the resolved address");
    try {
        const TAddress b = parseAddress(next);
        check(parseAddress(b.Url).Url == b.Url, "the resolved address reads differently a second time");
    } catch (const Exception &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', size));
    const std::string address(text, nul ? static_cast<size_t>(nul - text) : size);
    const std::string location = nul ? std::string(nul + 1, static_cast<size_t>(text + size - nul - 1)) : "";

    // One component for every input: making its window, timer and socket
    // would cost more than the transaction.
    static CannedHttp &http = *new CannedHttp(nullptr);
    static int passes = 0;
    http.HeaderInfo()->Cookie.clear();
    http.Reply = "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n";
    http.BeforeConnect = [] {
        checkAddress(http);
        if (++passes > 1) {
            checkRequest(http.LastRequest());
            throw Stop();
        }
    };
    for (const bool modern : {false, true}) {
        passes = 0;
        http.ModernRules = modern;
        try {
            http.Get(address);
        } catch (const Exception &) {
        } catch (const Stop &) {
        }
    }
    checkParser(address, location);
    return 0;
}
