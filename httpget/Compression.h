// SPDX-License-Identifier: Apache-2.0
// A reply body in Content-Encoding gzip or deflate, decoded as it streams:
// each block in gives out what it decodes to, so memory stays the same
// whatever the body's size.
#pragma once

#include <functional>
#include <memory>
#include <string>

class BodyDecoder
{
public:
    using Sink = std::function<void(const char *data, size_t size)>;

    // For a Content-Encoding value: a decoder, or none when the body is to be
    // passed on as it is ("identity" or no value). A coding we cannot decode
    // sets `unknown`.
    static std::unique_ptr<BodyDecoder> forEncoding(const std::string &encoding, Sink sink, bool &unknown);

    ~BodyDecoder();
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    // False when the data does not decode; the reason is then in error().
    bool feed(const char *data, size_t size);
    // Whether the compressed stream came to its proper end.
    bool finished() const { return m_finished; }
    const std::string &error() const { return m_error; }

private:
    struct Stream;
    BodyDecoder(bool gzip, Sink sink);
    bool restartAsRawDeflate();

    std::unique_ptr<Stream> m_stream;
    Sink m_sink;
    bool m_gzip;
    bool m_finished = false;
    bool m_triedRaw = false;
    bool m_sawOutput = false;
    std::string m_error;
};
