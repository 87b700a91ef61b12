/*
 * Formats traffic as labelled blocks on a stdio stream, either hex with text or text alone. The
 * constructor picks the stream, and without one Info and Dump do nothing. Only a file opened here
 * is closed; standard output is just flushed.
 */
#include "httpget/Trace.h"

TTraceWriter::TTraceWriter(const std::string &file, bool ascii) : FAscii(ascii)
{
    if (file == "-") {
        FOut = stdout;
    } else {
        FOut = std::fopen(file.c_str(), "we");
        FOwn = FOut != nullptr;
    }
}

TTraceWriter::~TTraceWriter()
{
    if (FOwn)
        std::fclose(FOut);
    else if (FOut)
        std::fflush(FOut);
}

void TTraceWriter::Info(const std::string &text)
{
    if (FOut)
        std::fprintf(FOut, "== Info: %s\n", text.c_str());
}

void TTraceWriter::Dump(const char *what, const char *data, size_t size)
{
    if (!FOut)
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const size_t width = FAscii ? 0x40 : 0x10;
    std::fprintf(FOut, "%s, %zu bytes (0x%zx)\n", what, size, size);
    for (size_t i = 0; i < size; i += width) {
        std::fprintf(FOut, "%04zx: ", i);
        if (!FAscii)
            for (size_t c = 0; c < width; ++c) {
                // A short last row is padded so that its text column still lines up.
                if (i + c < size)
                    std::fprintf(FOut, "%02x ", bytes[i + c]);
                else
                    std::fputs("   ", FOut);
            }
        for (size_t c = 0; c < width && i + c < size; ++c) {
            // In text, a CR LF ends the output line and is not shown.
            if (FAscii && i + c + 1 < size && bytes[i + c] == 0x0D && bytes[i + c + 1] == 0x0A) {
                // The loop's own step adds width again, so the next row starts just past the CR
                // LF: from i = 10 and c = 0 it starts at 12. The unsigned wrap in between cancels
                // out.
                i += c + 2 - width;
                break;
            }
            std::fputc(bytes[i + c] >= 0x20 && bytes[i + c] < 0x7F ? bytes[i + c] : '.', FOut);
            // Looking ahead keeps a CR LF after a full row of 64 from showing as an extra empty
            // row.
            if (FAscii && i + c + 2 < size && bytes[i + c + 1] == 0x0D && bytes[i + c + 2] == 0x0A) {
                i += c + 3 - width;
                break;
            }
        }
        std::fputc('\n', FOut);
    }
}
