#include "httpget/Compression.h"

#include <algorithm>
#include <cctype>
#include <zlib.h>

struct TBodyDecoder::TStream {
    z_stream Z{};
    bool Open = false;
    ~TStream()
    {
        if (Open)
            inflateEnd(&Z);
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

std::unique_ptr<TBodyDecoder> TBodyDecoder::ForEncoding(const std::string &encoding, TSink sink,
                                                        bool &unknown)
{
    unknown = false;
    const std::string coding = trimmedLower(encoding);
    // "none" is no coding of the registry, but servers send it to mean identity.
    if (coding.empty() || coding == "identity" || coding == "none")
        return nullptr;
    if (coding == "gzip" || coding == "x-gzip")
        return std::unique_ptr<TBodyDecoder>(new TBodyDecoder(true, std::move(sink)));
    if (coding == "deflate")
        return std::unique_ptr<TBodyDecoder>(new TBodyDecoder(false, std::move(sink)));
    unknown = true;
    return nullptr;
}

TBodyDecoder::TBodyDecoder(bool gzip, TSink sink)
    : FStream(std::make_unique<TStream>()), FSink(std::move(sink)), FGzip(gzip)
{
    // 32 + 15: gzip header expected; 15: the zlib wrapper that "deflate" means.
    FStream->Open = inflateInit2(&FStream->Z, gzip ? 15 + 16 : 15) == Z_OK;
    if (!FStream->Open)
        FError = "cannot start zlib";
}

TBodyDecoder::~TBodyDecoder() = default;

// Some servers send "deflate" as a bare deflate stream without the zlib
// wrapper, as curl tolerates; tried once, before any output.
bool TBodyDecoder::RestartAsRawDeflate()
{
    if (FGzip || FTriedRaw || FSawOutput)
        return false;
    FTriedRaw = true;
    inflateEnd(&FStream->Z);
    FStream->Z = z_stream{};
    FStream->Open = inflateInit2(&FStream->Z, -15) == Z_OK;
    return FStream->Open;
}

// After a gzip member, RFC 1952 allows another, as gzip -d reads them: one
// that opens with the magic number is decoded on; anything else is trailing
// and ignored. False while too few bytes have come to tell.
bool TBodyDecoder::NextMember(const char *&data, size_t &size)
{
    while (FMagic.size() < 2 && size > 0) {
        FMagic += *data++;
        --size;
    }
    if (FMagic.size() < 2)
        return false;
    FBetweenMembers = false;
    if (FMagic != "\x1f\x8b")
        return false;
    FFinished = false;
    return inflateReset(&FStream->Z) == Z_OK;
}

bool TBodyDecoder::Feed(const char *data, size_t size)
{
    if (!FStream->Open)
        return false;
    if (FBetweenMembers) {
        if (!NextMember(data, size))
            return true;
        const std::string magic = std::move(FMagic);
        FMagic.clear();
        if (!Feed(magic.data(), magic.size()))
            return false;
    }
    const char *const start = data;
    const size_t total = size;
    unsigned char out[65536];
    z_stream &z = FStream->Z;
    while (size > 0 && !FFinished) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = chunk;
        int result = Z_OK;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_DATA_ERROR && RestartAsRawDeflate())
                return Feed(start, total);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                FError = z.msg ? z.msg : "bad compressed data";
                return false;
            }
            const size_t produced = sizeof out - z.avail_out;
            if (produced > 0) {
                FSawOutput = true;
                FSink(reinterpret_cast<const char *>(out), produced);
            }
            if (result == Z_STREAM_END) {
                FFinished = true;
                FBetweenMembers = FGzip;
                break;
            }
        } while (z.avail_out == 0);
        const size_t used = chunk - z.avail_in;
        data += used;
        size -= used;
        if (used == 0 && !FFinished)
            break;
    }
    if (FBetweenMembers && size > 0)
        return Feed(data, size);
    // Bytes after the end of a deflate stream, or after a gzip member that
    // no member follows, are ignored, as gzip -d ignores them.
    return true;
}
