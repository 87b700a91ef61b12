// SPDX-License-Identifier: Apache-2.0
// Decodes a chunked body as it arrives: chunk sizes, extensions and the
// trailer are taken out, the data goes on to a receiver. Nothing is
// allocated by a chunk's announced size, and nothing after the last chunk's
// trailer is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class TChunkResult : uint8_t {
    More,               // all taken; the body goes on
    Done,               // the last chunk and its trailer have been read
    Stopped,            // the receiver asked to stop
    BadSize,            // a size line that is no hex number, or one beyond MaxLine
    SizeTooLarge,       // a size beyond any memory
    ChunkTooLong,       // data where the chunk should have ended
    TrailerLineTooLong, // a trailer line beyond MaxLine
    TrailerTooLarge,    // trailer lines beyond the limit given
};

// Receives the trailer lines of a chunked body, each with its line end as
// received, once the body has ended, when there was any.
using TTrailerEvent = std::function<void(const std::string &lines)>;

// The text that tells a reader what went wrong; "" for More, Done and Stopped.
const char *chunkResultText(TChunkResult result);
// Whether result is a broken framing rather than a way of going on or ending.
bool isChunkError(TChunkResult result);

class TChunkDecoder
{
public:
    // Takes a block of decoded data; false stops the decoding.
    using TDataEvent = std::function<bool(const char *data, size_t length)>;
    static constexpr size_t MaxLine = 4096;

    TChunkDecoder(TDataEvent onData, TTrailerEvent onTrailer, size_t maxTrailer);

    // Decodes n more bytes of the body. Bytes after the body's end are not
    // taken; after an error the decoder takes nothing more and gives that
    // error again.
    TChunkResult Feed(const char *data, size_t n);
    bool Done() const { return FState == TState::Done; }
    // Bytes came after the body's end (and were not taken).
    bool Surplus() const { return FSurplus; }
    // Bytes of the body taken so far, framing included.
    uint64_t Taken() const { return FTaken; }

private:
    enum class TState { Size, Data, DataEnd, Trailer, Done, Failed };
    // Sixteen hex digits would pass 2^63; fifteen are already far beyond
    // any memory.
    static constexpr size_t MaxSizeDigits = 15;

    TChunkResult TakeLine(bool cr); // a whole line, its end taken off
    TChunkResult Fail(TChunkResult result);

    TDataEvent FOnData;
    TTrailerEvent FOnTrailer;
    size_t FMaxTrailer;
    TState FState = TState::Size;
    uint64_t FLeft = 0;
    std::string FLine;
    std::string FTrailer;
    TChunkResult FFailure = TChunkResult::More;
    bool FSurplus = false;
    uint64_t FTaken = 0;
};
