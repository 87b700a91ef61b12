/*
 * Decodes a chunked body that arrives in pieces of any size. Feed hands chunk data straight to the
 * data callback and collects everything else in FLine until an LF, when TakeLine judges the line
 * by the current state. The states run from size line to data to the line end after it and back,
 * until a size of zero leads to the trailer and then to Done. All of it lives in members, so a
 * piece may end anywhere, even between CR and LF.
 */
#include "http/ChunkDecoder.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace
{

struct TChunkResultEntry {
    TChunkResult Result;
    const char *Text;
};

const TChunkResultEntry ChunkResultTexts[] = {
    {TChunkResult::More, ""},
    {TChunkResult::Done, ""},
    {TChunkResult::Stopped, ""},
    {TChunkResult::BadSize, "Chunked reply: malformed chunk size"},
    {TChunkResult::SizeTooLarge, "Chunked reply: chunk size too large"},
    {TChunkResult::ChunkTooLong, "Chunked reply: chunk longer than its size"},
    {TChunkResult::TrailerLineTooLong, "Chunked reply: trailer line too long"},
    {TChunkResult::TrailerTooLarge, "Chunked reply: trailer too large"},
};

} // namespace

const char *chunkResultText(TChunkResult result)
{
    for (const auto &entry : ChunkResultTexts)
        if (entry.Result == result)
            return entry.Text;
    // Reached only for a result that has no entry in the table.
    return "";
}

bool isChunkError(TChunkResult result)
{
    // Defined by exclusion: a value added to TChunkResult counts as an error until it is named
    // here.
    return result != TChunkResult::More && result != TChunkResult::Done && result != TChunkResult::Stopped;
}

TChunkDecoder::TChunkDecoder(TDataEvent onData, TTrailerEvent onTrailer, size_t maxTrailer)
    : FOnData(std::move(onData)), FOnTrailer(std::move(onTrailer)), FMaxTrailer(maxTrailer)
{
}

TChunkResult TChunkDecoder::Fail(TChunkResult result)
{
    // A failure is final: Feed answers each later call with this same result and reads nothing
    // more.
    FState = TState::Failed;
    FFailure = result;
    return result;
}

TChunkResult TChunkDecoder::Feed(const char *data, size_t n)
{
    if (FState == TState::Failed)
        return FFailure;
    // Adds the bytes read to FTaken on each way out of Feed. At refers to the moving data pointer,
    // so the destructor sees where reading stopped.
    struct TCount {
        const char *const Start;
        const char *const &At;
        uint64_t &Taken;
        ~TCount() { Taken += static_cast<uint64_t>(At - Start); }
    } count{data, data, FTaken};
    while (n > 0 && FState != TState::Done && FState != TState::Failed) {
        if (FState == TState::Data) {
            // The minimum is taken in 64 bits, so a large FLeft is not cut down where size_t is
            // narrower.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(FLeft, n));
            FLeft -= take;
            if (FLeft == 0)
                FState = TState::DataEnd;
            // FLeft and the state have already moved on here, but data has not, so a block the
            // callback refuses is not counted in FTaken.
            if (!FOnData(data, take))
                return TChunkResult::Stopped;
            data += take;
            n -= take;
            continue;
        }
        const char ch = *data++;
        --n;
        if (ch != '\n') {
            // Bounds what a sender can pile up without an LF. The CR counts towards the limit.
            if (FLine.size() >= MaxLine)
                return Fail(FState == TState::Trailer ? TChunkResult::TrailerLineTooLong
                                                      : TChunkResult::BadSize);
            FLine += ch;
            continue;
        }
        const bool cr = !FLine.empty() && FLine.back() == '\r';
        if (cr)
            FLine.pop_back();
        const TChunkResult result = TakeLine(cr);
        FLine.clear();
        if (isChunkError(result))
            return Fail(result);
    }
    // Bytes after the end of the body are left unread and only flagged.
    if (FState == TState::Done && n > 0)
        FSurplus = true;
    return FState == TState::Done ? TChunkResult::Done : TChunkResult::More;
}

TChunkResult TChunkDecoder::TakeLine(bool cr)
{
    switch (FState) {
    case TState::Size: {
        size_t i = 0;
        uint64_t size = 0;
        // "1a;x=y" reads as 16 + 10 = 26, and the rest is ignored because it starts with ";".
        // Leading zeros count towards MaxSizeDigits, while "5 5" or an empty line is a bad size.
        while (i < FLine.size() && std::isxdigit(static_cast<unsigned char>(FLine[i]))) {
            if (i == MaxSizeDigits)
                return TChunkResult::SizeTooLarge;
            const char d = FLine[i];
            size = size * 16 + static_cast<uint64_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
            ++i;
        }
        const size_t rest = FLine.find_first_not_of(" \t", i);
        if (i == 0 || (rest != std::string::npos && FLine[rest] != ';'))
            return TChunkResult::BadSize;
        FLeft = size;
        // Size zero never enters Data, so the data callback is not called with an empty block.
        FState = size == 0 ? TState::Trailer : TState::Data;
        break;
    }
    case TState::DataEnd:
        // Only the line end may follow the data: with size 3 and "abcd", the "d" is left in the
        // line and fails here.
        if (!FLine.empty())
            return TChunkResult::ChunkTooLong;
        FState = TState::Size;
        break;
    case TState::Trailer:
        if (!FLine.empty()) {
            // Kept as received, for those who show the reply as it came.
            FTrailer += FLine + (cr ? "\r\n" : "\n");
            // Tested after the line is added, so the limit covers the whole trailer with its line
            // ends.
            if (FTrailer.size() > FMaxTrailer)
                return TChunkResult::TrailerTooLarge;
            break;
        }
        FState = TState::Done;
        if (!FTrailer.empty() && FOnTrailer)
            FOnTrailer(FTrailer);
        break;
    // Feed handles Data itself and leaves its loop in the other two states, so no line arrives
    // here in them.
    case TState::Data:
    case TState::Done:
    case TState::Failed:
        break;
    }
    return TChunkResult::More;
}
