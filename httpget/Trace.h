// SPDX-License-Identifier: Apache-2.0
// --trace and --trace-ascii: what went out and came in, written as curl
// writes it (a hex dump with offsets, or text 64 characters a line).
#pragma once

#include <cstdio>
#include <string>

class TraceWriter
{
public:
    // "-" is standard output. A file that cannot be opened leaves ok() false.
    TraceWriter(const std::string &file, bool ascii);
    ~TraceWriter();
    TraceWriter(const TraceWriter &) = delete;
    TraceWriter &operator=(const TraceWriter &) = delete;

    bool ok() const { return m_out != nullptr; }
    void info(const std::string &text);
    void sendHeader(const std::string &bytes) { dump("=> Send header", bytes.data(), bytes.size()); }
    void sendData(const std::string &bytes) { dump("=> Send data", bytes.data(), bytes.size()); }
    void receiveHeader(const std::string &line) { dump("<= Recv header", line.data(), line.size()); }
    void receiveData(const char *data, size_t size) { dump("<= Recv data", data, size); }

private:
    void dump(const char *what, const char *data, size_t size);
    FILE *m_out = nullptr;
    bool m_ascii;
    bool m_own = false;
};
