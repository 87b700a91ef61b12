#include "httpget/Compression.h"

#include <algorithm>
#include <cctype>
#include <zlib.h>

struct BodyDecoder::Stream {
    z_stream z{};
    bool open = false;
    ~Stream()
    {
        if (open)
            inflateEnd(&z);
    }
};

namespace
{

std::string trimmedLower(const std::string &text)
{
    std::string out;
    for (const char ch : text)
        if (ch != ' ' && ch != '\t')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

} // namespace

std::unique_ptr<BodyDecoder> BodyDecoder::forEncoding(const std::string &encoding, Sink sink, bool &unknown)
{
    unknown = false;
    const std::string coding = trimmedLower(encoding);
    if (coding.empty() || coding == "identity")
        return nullptr;
    if (coding == "gzip" || coding == "x-gzip")
        return std::unique_ptr<BodyDecoder>(new BodyDecoder(true, std::move(sink)));
    if (coding == "deflate")
        return std::unique_ptr<BodyDecoder>(new BodyDecoder(false, std::move(sink)));
    unknown = true;
    return nullptr;
}

BodyDecoder::BodyDecoder(bool gzip, Sink sink)
    : m_stream(std::make_unique<Stream>()), m_sink(std::move(sink)), m_gzip(gzip)
{
    // 32 + 15: gzip header expected; 15: the zlib wrapper that "deflate" means.
    m_stream->open = inflateInit2(&m_stream->z, gzip ? 15 + 16 : 15) == Z_OK;
    if (!m_stream->open)
        m_error = "cannot start zlib";
}

BodyDecoder::~BodyDecoder() = default;

// Some servers send "deflate" as a bare deflate stream without the zlib
// wrapper, as curl tolerates; tried once, before any output.
bool BodyDecoder::restartAsRawDeflate()
{
    if (m_gzip || m_triedRaw || m_sawOutput)
        return false;
    m_triedRaw = true;
    inflateEnd(&m_stream->z);
    m_stream->z = z_stream{};
    m_stream->open = inflateInit2(&m_stream->z, -15) == Z_OK;
    return m_stream->open;
}

bool BodyDecoder::feed(const char *data, size_t size)
{
    if (!m_stream->open)
        return false;
    const char *const start = data;
    const size_t total = size;
    unsigned char out[65536];
    z_stream &z = m_stream->z;
    while (size > 0 && !m_finished) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = chunk;
        int result = Z_OK;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_DATA_ERROR && restartAsRawDeflate())
                return feed(start, total);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                m_error = z.msg ? z.msg : "bad compressed data";
                return false;
            }
            const size_t produced = sizeof out - z.avail_out;
            if (produced > 0) {
                m_sawOutput = true;
                m_sink(reinterpret_cast<const char *>(out), produced);
            }
            if (result == Z_STREAM_END) {
                m_finished = true;
                break;
            }
        } while (z.avail_out == 0);
        const size_t used = chunk - z.avail_in;
        data += used;
        size -= used;
        if (used == 0 && !m_finished)
            break;
    }
    // Bytes after the end of the stream are ignored, as curl does.
    return true;
}
