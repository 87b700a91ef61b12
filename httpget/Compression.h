// SPDX-License-Identifier: Apache-2.0
// A reply body in the Content-Encoding codings gzip, deflate, br and zstd,
// one or several stacked, decoded as it streams: each block in gives out
// what it decodes to, so memory stays the same whatever the body's size.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TBodyDecoder
{
public:
    using TSink = std::function<void(const char *data, size_t size)>;

    // More codings than this in one reply is refused, so that a hostile
    // header cannot stack decoders without end; as curl's limit.
    static constexpr size_t MaxCodings = 5;

    struct TChoice {
        // None when the body is to be passed on as it is.
        std::unique_ptr<TBodyDecoder> Decoder;
        // The first coding we cannot decode, as the server wrote it.
        std::string Unknown;
        bool TooMany = false;
    };

    // For the values of the reply's Content-Encoding lines, in order: the
    // codings are undone last one first, as they were applied in the order
    // written (RFC 9110, 8.4); "identity" is no step.
    static TChoice ForEncodings(const std::vector<std::string> &values, TSink sink);

    ~TBodyDecoder();
    TBodyDecoder(const TBodyDecoder &) = delete;
    TBodyDecoder &operator=(const TBodyDecoder &) = delete;

    // False when the data does not decode; the reason is then in Error().
    bool Feed(const char *data, size_t size);
    const std::string &Error() const { return FError; }

    // One coding's step; its output goes to the next step or the sink.
    struct TStage;

private:
    explicit TBodyDecoder(TSink sink);
    bool FeedFrom(size_t stage, const char *data, size_t size);

    std::vector<std::unique_ptr<TStage>> FStages; // the last applied first
    TSink FSink;
    std::string FError;
};
