// SPDX-License-Identifier: Apache-2.0
// The reply-header reader: status line, header lines, the values read from
// their fixed columns, and the header file mode; and today's rules, lenient or
// strict, in HTTP/1.0 or 1.1 with their framing. The first input byte picks
// the mode, the request kind and the rules; the rest is what the server sends.
#include "CannedHttp.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{

std::string headerFile;

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string readFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    EnsureCoreApplication();
    headerFile = "/tmp/fuzz_http_reply." + std::to_string(::getpid()) + ".head";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    // One component for every input: making its window, timer and socket
    // would cost more than the transaction. What a transaction leaves behind
    // that the next one reads is reset here.
    static CannedHttp &http = *new CannedHttp(nullptr);
    http.OutputFileMode = false;
    http.HeaderInfo()->Cookie.clear();
    // Today's rules with the body kept as sent, so that what the framing
    // takes can be found in the reply byte for byte.
    const bool modern = flags & 4;
    http.ModernRules = modern;
    http.RawBody = modern;
    http.StrictReplies = modern && (flags & 8);
    http.Http11 = modern && (flags & 16);
    http.Reply.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    const bool fileMode = flags & 1;
    if (fileMode) {
        http.OutputFileMode = true;
        http.Header = headerFile;
    }
    bool done = false;
    try {
        if (flags & 2)
            http.Head("http://fuzz.invalid/");
        else
            http.Get("http://fuzz.invalid/");
        done = true;
    } catch (const Exception &) {
    }
    if (!done)
        return 0;

    // Nothing read is lost or made up: the header is the reply's start and
    // the body its rest, once a blank line ended the header.
    const std::string header = fileMode ? readFile(headerFile) : http.Header;
    check(startsWith(http.Reply, header), "the header is not the start of the reply");
    const bool blankLineEnded = endsWith(header, "\n\n") || endsWith(header, "\n\r\n");
    if (modern) {
        // The framing may end the body before the reply does (a length, the
        // last chunk, a reply that has none), never elsewhere; a 3xx without
        // a Location is a reply of its own.
        if (blankLineEnded)
            check(http.Reply.compare(header.size(), http.Body.size(), http.Body) == 0,
                  "the body is not what follows the header");
        return 0;
    }
    check(endsWith(http.Reply, http.Body), "the body is not the end of the reply");
    if (blankLineEnded)
        check(header + http.Body == http.Reply, "bytes went missing between header and body");
    check(http.ReplyNumber < 299 || http.ReplyNumber > 399, "a redirect reply ended the transaction");
    return 0;
}
