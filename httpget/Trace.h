// SPDX-License-Identifier: Apache-2.0
// --trace and --trace-ascii: what went out and came in, written as curl
// writes it (a hex dump with offsets, or text 64 characters a line).
#pragma once

#include <cstdio>
#include <string>

class TTraceWriter
{
public:
    // "-" is standard output. A file that cannot be opened leaves Ok() false.
    TTraceWriter(const std::string &file, bool ascii);
    ~TTraceWriter();
    TTraceWriter(const TTraceWriter &) = delete;
    TTraceWriter &operator=(const TTraceWriter &) = delete;

    bool Ok() const { return FOut != nullptr; }
    void Info(const std::string &text);
    void SendHeader(const std::string &bytes) { Dump("=> Send header", bytes.data(), bytes.size()); }
    void SendData(const std::string &bytes) { Dump("=> Send data", bytes.data(), bytes.size()); }
    void ReceiveHeader(const std::string &line) { Dump("<= Recv header", line.data(), line.size()); }
    void ReceiveData(const char *data, size_t size) { Dump("<= Recv data", data, size); }

private:
    void Dump(const char *what, const char *data, size_t size);
    FILE *FOut = nullptr;
    bool FAscii;
    bool FOwn = false;
};
