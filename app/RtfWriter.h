// Writes a plain-text document as Rich Text Format, piece by piece, handing
// the output to a sink in blocks so a large pane never exists twice in memory.
#pragma once

#include <QStringView>

#include <functional>
#include <string>

class RtfWriter
{
public:
    // The sink takes one block and returns false when it could not keep it;
    // after that nothing more is written and failed() stays true.
    using Sink = std::function<bool(const char *data, size_t size)>;

    explicit RtfWriter(Sink sink, size_t blockSize = 4096);

    // The RTF 1 header: ANSI, the font table with the pane's font, its size.
    void begin(const std::string &fontName, int pointSize);
    void text(QStringView chars);
    void paragraph();
    // The closing brace, then the last block goes out.
    void end();

    bool failed() const { return FFailed; }

private:
    void put(const char *data, size_t size);
    void put(const std::string &s) { put(s.data(), s.size()); }
    void flush();

    Sink FSink;
    size_t FBlockSize;
    std::string FBlock;
    bool FFailed = false;
};
