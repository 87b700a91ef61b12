// SPDX-License-Identifier: Apache-2.0
// A reply body in Content-Encoding gzip or deflate, decoded as it streams:
// each block in gives out what it decodes to, so memory stays the same
// whatever the body's size.
#pragma once

#include <functional>
#include <memory>
#include <string>

class TBodyDecoder
{
public:
    using TSink = std::function<void(const char *data, size_t size)>;

    // For a Content-Encoding value: a decoder, or none when the body is to be
    // passed on as it is ("identity" or no value). A coding we cannot decode
    // sets `unknown`.
    static std::unique_ptr<TBodyDecoder> ForEncoding(const std::string &encoding, TSink sink, bool &unknown);

    ~TBodyDecoder();
    TBodyDecoder(const TBodyDecoder &) = delete;
    TBodyDecoder &operator=(const TBodyDecoder &) = delete;

    // False when the data does not decode; the reason is then in Error().
    bool Feed(const char *data, size_t size);
    const std::string &Error() const { return FError; }

private:
    struct TStream;
    TBodyDecoder(bool gzip, TSink sink);
    bool RestartAsRawDeflate();
    bool NextMember(const char *&data, size_t &size);

    std::unique_ptr<TStream> FStream;
    TSink FSink;
    bool FGzip;
    bool FFinished = false;
    bool FTriedRaw = false;
    bool FSawOutput = false;
    // gzip: a member has ended; the next one's first bytes are kept here
    // until its magic number tells a member from trailing bytes.
    bool FBetweenMembers = false;
    std::string FMagic;
    std::string FError;
};
