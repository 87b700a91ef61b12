// SPDX-License-Identifier: Apache-2.0
// The chunked-body decoder on its own: framing, extensions, the trailer, the
// limits, and that each broken framing ends with its own result, whether the
// body comes whole or a byte at a time.
#include "http/ChunkDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Runs encoded bodies through the decoder and checks three things: the bytes passed to the data
// callback, the last result and the trailer text. A helper builds a decoder for each body and
// collects all three in one record, feeding until the result is no longer More. Text tables drive
// the framing checks, while the sticky error state is tested on a decoder fed directly, since the
// helper would stop at the first error.
struct Decoded {
    std::string data;
    TChunkResult result = TChunkResult::More;
    std::string trailer;
};

// Feeds body in pieces of step bytes until the decoder stops taking more.
Decoded decode(const std::string &body, size_t step, size_t maxTrailer = 1024, size_t stopAfter = SIZE_MAX)
{
    Decoded out;
    // Both callbacks write into out by reference, so out has to be declared before the decoder and
    // outlive it.
    TChunkDecoder decoder(
        [&](const char *data, size_t n) {
            out.data.append(data, n);
            // False asks the decoder to stop once stopAfter bytes are in; the default SIZE_MAX is
            // out of reach.
            return out.data.size() < stopAfter;
        },
        [&](const std::string &lines) { out.trailer = lines; }, maxTrailer);
    // The last piece is cut to what remains: 5 bytes with step 2 go in as 2, 2 and 1. A step of 0
    // would never advance on a body that is not empty.
    for (size_t at = 0; at < body.size() && out.result == TChunkResult::More; at += step)
        out.result = decoder.Feed(body.data() + at, std::min(step, body.size() - at));
    return out;
}

TEST(HttpChunks, DecodesOrRefusesTheFraming)
{
    struct Case {
        const char *name;
        std::string body;
        std::string data;
        TChunkResult result;
        std::string trailer;
    };
    // The size limit lies between fifteen f digits, accepted, and a 1 with fifteen zeros, refused
    // although 2^60 would fit in 64 bits. In the last case each 600-byte line passes alone, but
    // two exceed the 1024 bytes allowed, and no partial trailer is handed over.
    const std::vector<Case> cases = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", TChunkResult::Done, ""},
        {"bare LF and extensions", "3;ext=\"a b\"\nabc\n2 ; x\nde\n0\n\n", "abcde", TChunkResult::Done, ""},
        {"upper-case hex, blanks", "A \t\r\n0123456789\r\n0\r\n\r\n", "0123456789", TChunkResult::Done, ""},
        {"trailer kept as received", "1\r\nx\r\n0\r\nX-A: 1\r\nX-B: 2\n\r\n", "x", TChunkResult::Done,
         "X-A: 1\r\nX-B: 2\n"},
        {"nothing after the end", "1\r\nx\r\n0\r\n\r\n1\r\ny\r\n", "x", TChunkResult::Done, ""},
        {"body still arriving", "5\r\nhel", "hel", TChunkResult::More, ""},
        {"fifteen hex digits", "fffffffffffffff\r\nab", "ab", TChunkResult::More, ""},
        {"sixteen hex digits", "1000000000000000\r\n", "", TChunkResult::SizeTooLarge, ""},
        {"no size", "\r\nabc\r\n", "", TChunkResult::BadSize, ""},
        {"size not hex", "zz\r\n", "", TChunkResult::BadSize, ""},
        {"text after the size", "5 x\r\nhello\r\n", "", TChunkResult::BadSize, ""},
        {"negative size", "-1\r\n", "", TChunkResult::BadSize, ""},
        {"size line too long", "1;" + std::string(TChunkDecoder::MaxLine, 'e') + "\r\n", "",
         TChunkResult::BadSize, ""},
        {"chunk longer than its size", "2\r\nabc\r\n", "ab", TChunkResult::ChunkTooLong, ""},
        {"trailer line too long", "0\r\n" + std::string(TChunkDecoder::MaxLine + 1, 'x'), "",
         TChunkResult::TrailerLineTooLong, ""},
        {"trailer too large", "0\r\n" + std::string(600, 'x') + "\r\n" + std::string(600, 'y') + "\r\n\r\n",
         "", TChunkResult::TrailerTooLarge, ""},
    };
    for (const Case &c : cases) {
        // Single bytes split sizes and line ends across Feed calls, so the decoder must keep its
        // state between them. The whole body in one call checks that a chunk after the end is
        // ignored, since the helper's loop cannot cut it off there.
        for (const size_t step : {c.body.size(), size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (step == 1 ? ", byte by byte" : ", whole"));
            const Decoded d = decode(c.body, step);
            EXPECT_EQ(d.data, c.data);
            EXPECT_EQ(d.result, c.result);
            EXPECT_EQ(d.trailer, c.trailer);
        }
    }
}

TEST(HttpChunks, StopsWhenTheReceiverDoesAndAfterAnError)
{
    // The 21 bytes fit in one piece of 64, so the decoder itself has to hold back the second chunk
    // after the refusal.
    const Decoded stopped = decode("3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 64, 1024, 3);
    EXPECT_EQ(stopped.data, "abc");
    EXPECT_EQ(stopped.result, TChunkResult::Stopped);

    std::string taken;
    TChunkDecoder decoder(
        [&](const char *data, size_t n) {
            taken.append(data, n);
            return true;
        },
        nullptr, 1024);
    // The size says 1, so a is delivered before b turns up where the line end belongs.
    const std::string broken = "1\r\nab\r\n";
    EXPECT_EQ(decoder.Feed(broken.data(), broken.size()), TChunkResult::ChunkTooLong);
    const std::string more = "1\r\nc\r\n0\r\n\r\n";
    // An error is final: even a well-formed body gets the same result again and delivers nothing.
    EXPECT_EQ(decoder.Feed(more.data(), more.size()), TChunkResult::ChunkTooLong);
    EXPECT_EQ(taken, "a");
    EXPECT_FALSE(decoder.Done());
}

TEST(HttpChunks, EachErrorHasItsText)
{
    const std::vector<std::pair<TChunkResult, std::string>> errors = {
        {TChunkResult::BadSize, "Chunked reply: malformed chunk size"},
        {TChunkResult::SizeTooLarge, "Chunked reply: chunk size too large"},
        {TChunkResult::ChunkTooLong, "Chunked reply: chunk longer than its size"},
        {TChunkResult::TrailerLineTooLong, "Chunked reply: trailer line too long"},
        {TChunkResult::TrailerTooLarge, "Chunked reply: trailer too large"},
    };
    for (const auto &[result, text] : errors) {
        EXPECT_TRUE(isChunkError(result));
        EXPECT_EQ(chunkResultText(result), text);
    }
    for (const TChunkResult result : {TChunkResult::More, TChunkResult::Done, TChunkResult::Stopped}) {
        EXPECT_FALSE(isChunkError(result));
        // EXPECT_STREQ tells a null pointer from an empty string, so the text must be empty, not
        // null.
        EXPECT_STREQ(chunkResultText(result), "");
    }
}

} // namespace
