// SPDX-License-Identifier: Apache-2.0
// Writes a plain-text document as Rich Text Format, piece by piece, handing
// the output to a sink in blocks so a large pane never exists twice in memory.
#pragma once

#include <QStringView>

#include <functional>
#include <string>

class TRtfWriter
{
public:
    // The sink takes one block and returns false when it could not keep it;
    // after that nothing more is written and Failed() stays true.
    using Sink = std::function<bool(const char *data, size_t size)>;

    explicit TRtfWriter(Sink sink, size_t blockSize = 4096);

    // The RTF 1 header: ANSI, the font table with the pane's font, its size.
    void Begin(const std::string &fontName, int pointSize);
    void Text(QStringView chars);
    void Paragraph();
    // The closing brace, then the last block goes out.
    void End();

    bool Failed() const { return FFailed; }

private:
    void Put(const char *data, size_t size);
    void Put(const std::string &s) { Put(s.data(), s.size()); }
    void Flush();

    Sink FSink;
    size_t FBlockSize;
    std::string FBlock;
    bool FFailed = false;
};
