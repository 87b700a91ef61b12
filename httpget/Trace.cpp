#include "httpget/Trace.h"

TraceWriter::TraceWriter(const std::string &file, bool ascii) : m_ascii(ascii)
{
    if (file == "-") {
        m_out = stdout;
    } else {
        m_out = std::fopen(file.c_str(), "we");
        m_own = m_out != nullptr;
    }
}

TraceWriter::~TraceWriter()
{
    if (m_own)
        std::fclose(m_out);
    else if (m_out)
        std::fflush(m_out);
}

void TraceWriter::info(const std::string &text)
{
    if (m_out)
        std::fprintf(m_out, "== Info: %s\n", text.c_str());
}

void TraceWriter::dump(const char *what, const char *data, size_t size)
{
    if (!m_out)
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const size_t width = m_ascii ? 0x40 : 0x10;
    std::fprintf(m_out, "%s, %zu bytes (0x%zx)\n", what, size, size);
    for (size_t i = 0; i < size; i += width) {
        std::fprintf(m_out, "%04zx: ", i);
        if (!m_ascii)
            for (size_t c = 0; c < width; ++c) {
                if (i + c < size)
                    std::fprintf(m_out, "%02x ", bytes[i + c]);
                else
                    std::fputs("   ", m_out);
            }
        for (size_t c = 0; c < width && i + c < size; ++c) {
            // In text, a CR LF ends the output line and is not shown.
            if (m_ascii && i + c + 1 < size && bytes[i + c] == 0x0D && bytes[i + c + 1] == 0x0A) {
                i += c + 2 - width;
                break;
            }
            std::fputc(bytes[i + c] >= 0x20 && bytes[i + c] < 0x7F ? bytes[i + c] : '.', m_out);
            if (m_ascii && i + c + 2 < size && bytes[i + c + 1] == 0x0D && bytes[i + c + 2] == 0x0A) {
                i += c + 3 - width;
                break;
            }
        }
        std::fputc('\n', m_out);
    }
}
