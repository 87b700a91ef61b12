#include "httpget/Compression.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <cctype>
#include <zlib.h>
#include <zstd.h>

namespace
{

constexpr size_t BlockSize = 65536;

} // namespace

struct TBodyDecoder::TStage {
    // Returns false from Feed when `out` does: a later step failed.
    using TOut = std::function<bool(const char *data, size_t size)>;

    virtual ~TStage() = default;
    virtual bool Feed(const char *data, size_t size, const TOut &out) = 0;

    std::string Error;
    // Each step decodes into its own block, on the heap: a stack of them
    // costs the same whatever the body.
    std::array<unsigned char, BlockSize> Out{};
};

namespace
{

class TZlibStage final : public TBodyDecoder::TStage
{
public:
    explicit TZlibStage(bool gzip) : FGzip(gzip)
    {
        // 15 + 16: a gzip header expected; 15: the zlib wrapper that "deflate" means.
        FOpen = inflateInit2(&FZ, gzip ? 15 + 16 : 15) == Z_OK;
        if (!FOpen)
            Error = "cannot start zlib";
    }
    ~TZlibStage() override
    {
        if (FOpen)
            inflateEnd(&FZ);
    }
    TZlibStage(const TZlibStage &) = delete;
    TZlibStage &operator=(const TZlibStage &) = delete;

    bool Feed(const char *data, size_t size, const TOut &out) override;

private:
    bool RestartAsRawDeflate();
    bool NextMember(const char *&data, size_t &size);

    z_stream FZ{};
    bool FOpen = false;
    bool FGzip;
    bool FFinished = false;
    bool FTriedRaw = false;
    bool FSawOutput = false;
    // gzip: a member has ended; the next one's first bytes are kept here
    // until its magic number tells a member from trailing bytes.
    bool FBetweenMembers = false;
    std::string FMagic;
};

// Some servers send "deflate" as a bare deflate stream without the zlib
// wrapper, as curl tolerates; tried once, before any output.
bool TZlibStage::RestartAsRawDeflate()
{
    if (FGzip || FTriedRaw || FSawOutput)
        return false;
    FTriedRaw = true;
    inflateEnd(&FZ);
    FZ = z_stream{};
    FOpen = inflateInit2(&FZ, -15) == Z_OK;
    return FOpen;
}

// After a gzip member, RFC 1952 allows another, as gzip -d reads them: one
// that opens with the magic number is decoded on; anything else is trailing
// and ignored. False while too few bytes have come to tell.
bool TZlibStage::NextMember(const char *&data, size_t &size)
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
    return inflateReset(&FZ) == Z_OK;
}

bool TZlibStage::Feed(const char *data, size_t size, const TOut &out)
{
    if (!FOpen)
        return false;
    if (FBetweenMembers) {
        if (!NextMember(data, size))
            return true;
        const std::string magic = std::move(FMagic);
        FMagic.clear();
        if (!Feed(magic.data(), magic.size(), out))
            return false;
    }
    const char *const start = data;
    const size_t total = size;
    while (size > 0 && !FFinished) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        FZ.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        FZ.avail_in = chunk;
        int result = Z_OK;
        do {
            FZ.next_out = Out.data();
            FZ.avail_out = static_cast<uInt>(Out.size());
            result = inflate(&FZ, Z_NO_FLUSH);
            if (result == Z_DATA_ERROR && RestartAsRawDeflate())
                return Feed(start, total, out);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                Error = FZ.msg ? FZ.msg : "bad compressed data";
                return false;
            }
            const size_t produced = Out.size() - FZ.avail_out;
            if (produced > 0) {
                FSawOutput = true;
                if (!out(reinterpret_cast<const char *>(Out.data()), produced))
                    return false;
            }
            if (result == Z_STREAM_END) {
                FFinished = true;
                FBetweenMembers = FGzip;
                break;
            }
        } while (FZ.avail_out == 0);
        const size_t used = chunk - FZ.avail_in;
        data += used;
        size -= used;
        if (used == 0 && !FFinished)
            break;
    }
    if (FBetweenMembers && size > 0)
        return Feed(data, size, out);
    // Bytes after the end of a deflate stream, or after a gzip member that
    // no member follows, are ignored, as gzip -d ignores them.
    return true;
}

class TBrotliStage final : public TBodyDecoder::TStage
{
public:
    TBrotliStage() : FState(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
        if (!FState)
            Error = "cannot start the brotli decoder";
    }
    ~TBrotliStage() override
    {
        if (FState)
            BrotliDecoderDestroyInstance(FState);
    }
    TBrotliStage(const TBrotliStage &) = delete;
    TBrotliStage &operator=(const TBrotliStage &) = delete;

    bool Feed(const char *data, size_t size, const TOut &out) override
    {
        if (!FState)
            return false;
        auto next = reinterpret_cast<const uint8_t *>(data);
        size_t left = size;
        // A brotli stream has no room for a second one: bytes after its
        // end are a fault, as curl finds too.
        while (!FFinished || left > 0) {
            if (FFinished) {
                Error = "bytes after the end of the brotli stream";
                return false;
            }
            uint8_t *to = Out.data();
            size_t room = Out.size();
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(FState, &left, &next, &room, &to, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR) {
                Error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(FState));
                return false;
            }
            const size_t produced = Out.size() - room;
            if (produced > 0 && !out(reinterpret_cast<const char *>(Out.data()), produced))
                return false;
            if (result == BROTLI_DECODER_RESULT_SUCCESS)
                FFinished = true;
            else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                break;
        }
        return true;
    }

private:
    BrotliDecoderState *FState;
    bool FFinished = false;
};

class TZstdStage final : public TBodyDecoder::TStage
{
public:
    TZstdStage() : FContext(ZSTD_createDCtx())
    {
        // A frame's window is what the decoder holds; HTTP's zstd coding
        // keeps it within 8 MiB (RFC 9659), so a frame asking for more is
        // refused rather than given the memory.
        if (!FContext || ZSTD_isError(ZSTD_DCtx_setParameter(FContext, ZSTD_d_windowLogMax, 23)))
            Error = "cannot start the zstd decoder";
    }
    ~TZstdStage() override { ZSTD_freeDCtx(FContext); }
    TZstdStage(const TZstdStage &) = delete;
    TZstdStage &operator=(const TZstdStage &) = delete;

    bool Feed(const char *data, size_t size, const TOut &out) override
    {
        if (!Error.empty())
            return false;
        // Frames one after another are one body, as zstd -d reads them.
        ZSTD_inBuffer in{data, size, 0};
        for (;;) {
            ZSTD_outBuffer to{Out.data(), Out.size(), 0};
            const size_t result = ZSTD_decompressStream(FContext, &to, &in);
            if (ZSTD_isError(result)) {
                Error = ZSTD_getErrorName(result);
                return false;
            }
            if (to.pos > 0 && !out(reinterpret_cast<const char *>(Out.data()), to.pos))
                return false;
            // A block not filled: all that this input gives is out.
            if (in.pos == in.size && to.pos < to.size)
                return true;
        }
    }

private:
    ZSTD_DCtx *FContext;
};

std::string trimmedLower(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    std::string out;
    for (const char ch : text.substr(first, last - first + 1))
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

std::unique_ptr<TBodyDecoder::TStage> stageFor(const std::string &coding)
{
    if (coding == "gzip" || coding == "x-gzip")
        return std::make_unique<TZlibStage>(true);
    if (coding == "deflate")
        return std::make_unique<TZlibStage>(false);
    if (coding == "br")
        return std::make_unique<TBrotliStage>();
    if (coding == "zstd")
        return std::make_unique<TZstdStage>();
    return nullptr;
}

} // namespace

TBodyDecoder::TChoice TBodyDecoder::ForEncodings(const std::vector<std::string> &values, TSink sink)
{
    TChoice choice;
    std::vector<std::unique_ptr<TStage>> stages;
    size_t named = 0;
    for (const std::string &value : values) {
        size_t start = 0;
        while (start <= value.size()) {
            size_t end = value.find(',', start);
            if (end == std::string::npos)
                end = value.size();
            const std::string original = value.substr(start, end - start);
            const std::string coding = trimmedLower(original);
            start = end + 1;
            if (coding.empty())
                continue;
            // identity counts against the limit too, as in curl: a list of
            // them is no less a list.
            if (++named > MaxCodings) {
                choice.TooMany = true;
                return choice;
            }
            // "none" is no coding of the registry, but servers send it to mean identity.
            if (coding == "identity" || coding == "none")
                continue;
            std::unique_ptr<TStage> stage = stageFor(coding);
            if (!stage) {
                choice.Unknown = original.substr(original.find_first_not_of(" \t"));
                choice.Unknown.erase(choice.Unknown.find_last_not_of(" \t") + 1);
                return choice;
            }
            stages.push_back(std::move(stage));
        }
    }
    if (stages.empty())
        return choice;
    std::reverse(stages.begin(), stages.end());
    choice.Decoder = std::unique_ptr<TBodyDecoder>(new TBodyDecoder(std::move(sink)));
    choice.Decoder->FStages = std::move(stages);
    return choice;
}

TBodyDecoder::TBodyDecoder(TSink sink) : FSink(std::move(sink)) {}

// Defined here, where TStream is complete, as unique_ptr needs that to delete it.
TBodyDecoder::~TBodyDecoder() = default;

bool TBodyDecoder::FeedFrom(size_t stage, const char *data, size_t size)
{
    if (stage == FStages.size()) {
        FSink(data, size);
        return true;
    }
    return FStages[stage]->Feed(data, size,
                                [this, stage](const char *d, size_t n) { return FeedFrom(stage + 1, d, n); });
}

bool TBodyDecoder::Feed(const char *data, size_t size)
{
    if (FeedFrom(0, data, size))
        return true;
    for (const auto &stage : FStages)
        if (!stage->Error.empty()) {
            FError = stage->Error;
            break;
        }
    if (FError.empty())
        FError = "bad compressed data";
    return false;
}
