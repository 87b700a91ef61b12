// SPDX-License-Identifier: Apache-2.0
// --compressed with every coding curl 7.88 takes (gzip, deflate, br, zstd),
// stacked in one Content-Encoding or over several lines, beside curl on the
// same scripted server; and the decoder's own promise: blocks out of a
// bounded size, whatever a body expands to and however it is cut.
#include "httpget/Compression.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace
{

std::string zlibPacked(const std::string &data, int windowBits)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string gzipped(const std::string &data)
{
    return zlibPacked(data, 15 + 16);
}
std::string deflated(const std::string &data)
{
    return zlibPacked(data, 15);
}

std::string brotli(const std::string &data)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t *>(data.data()), &size,
                                      reinterpret_cast<uint8_t *>(out.data())));
    out.resize(size);
    return out;
}

// windowLog 0 lets zstd choose; otherwise the frame names that window and
// no content size, as a streaming server's would.
std::string zstd(const std::string &data, int windowLog = 0)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    if (windowLog > 0) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
        ZSTD_compressStream2(context, &to, &in, ZSTD_e_continue);
    }
    EXPECT_EQ(ZSTD_compressStream2(context, &to, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(context);
    out.resize(to.pos);
    return out;
}

std::string sampleText()
{
    std::string text;
    for (int i = 0; i < 12000; ++i)
        text += "line " + std::to_string(i) + " of the page\n";
    return text;
}

// A reply with one Content-Encoding line per entry of `codings`.
std::string reply(const std::vector<std::string> &codings, const std::string &body)
{
    std::string head = "HTTP/1.0 200 OK\r\n";
    for (const std::string &coding : codings)
        head += "Content-Encoding: " + coding + "\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string acceptEncoding(const std::string &request)
{
    const size_t at = request.find("\r\nAccept-Encoding:");
    return at == std::string::npos ? std::string()
                                   : request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

// Cases 314, 316, 396, 397 and 230 among them.
TEST(HttpgetCodings, DecodedAsCurl)
{
    const std::string text = sampleText();
    const std::string garbage = "this is not a compressed body at all";
    const std::string br = brotli(text);
    const std::string zs = zstd(text);
    struct Case {
        const char *what;
        std::vector<std::string> codings; // one Content-Encoding line each
        std::string body;
        int status;
        std::optional<int> curlStatus; // where curl differs on purpose
        std::string out;               // what both write; "PREFIX": each a start of the text
        std::string message;           // part of httpget's message on failure
    };
    const std::vector<Case> cases = {
        {"br", {"br"}, br, 0, {}, text, ""},
        {"zstd", {"zstd"}, zs, 0, {}, text, ""},
        {"two zstd frames", {"zstd"}, zs + zs, 0, {}, text + text, ""},
        {"stacked, identity passed over",
         {"deflate, identity, gzip"},
         gzipped(deflated(text)),
         0,
         {},
         text,
         ""},
        {"over several lines", {"br", "GZIP ,  zstd"}, zstd(gzipped(brotli(text))), 0, {}, text, ""},
        {"five, the most taken",
         {"gzip, br", "identity, deflate, zstd"},
         zstd(deflated(brotli(gzipped(text)))),
         0,
         {},
         text,
         ""},
        {"six, identity counted",
         {"identity, identity, identity", "identity, identity, gzip"},
         gzipped(text),
         61,
         {},
         "",
         "more than 5 content encodings"},
        {"unknown within a chain", {"gzip, Compress"}, gzipped(text), 61, {}, "", "'Compress'"},
        {"corrupt br", {"br"}, garbage, 61, {}, "", "does not decode"},
        {"corrupt zstd", {"zstd"}, garbage, 61, {}, "", "does not decode"},
        {"corrupt inner step", {"br, gzip"}, gzipped(garbage), 61, {}, "", "does not decode"},
        // Cut short, each keeps what it gave, as gzip's does; how much that
        // is depends on the decoder's blocks.
        {"br cut short", {"br"}, br.substr(0, br.size() / 2), 0, {}, "PREFIX", ""},
        {"zstd cut short", {"zstd"}, zs.substr(0, zs.size() / 2), 0, {}, "PREFIX", ""},
        {"bytes after zstd", {"zstd"}, zs + "tail", 61, {}, text, "does not decode"},
        // curl fails this one as a write error (23); it is the body's fault.
        {"bytes after br", {"br"}, br + "tail", 61, 23, text, "after the end of the brotli stream"},
        // A window past the 8 MiB that HTTP's zstd allows: curl gives it the
        // memory, httpget refuses.
        {"zstd window of 16 MiB", {"zstd"}, zstd(text, 24), 61, 0, "", "does not decode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = reply(c.codings, c.body);
        ScriptedPeer peer(ScriptedPeer::httpReplies({answer, answer}));
        const std::string address = "http://" + peer.address() + "/";
        const Outcome curl = run({"/usr/bin/curl", "-0", "-sS", "--compressed", address});
        const Outcome ours = httpget({"-sS", "--compressed", address});
        ASSERT_TRUE(peer.waitFinished(2, 5000));
        EXPECT_EQ(curl.status, c.curlStatus.value_or(c.status)) << curl.err;
        EXPECT_EQ(ours.status, c.status) << ours.err;
        if (c.out == "PREFIX") {
            EXPECT_GT(ours.out.size(), 0u);
            EXPECT_TRUE(text.compare(0, ours.out.size(), ours.out) == 0);
            EXPECT_TRUE(text.compare(0, curl.out.size(), curl.out) == 0);
        } else {
            EXPECT_TRUE(ours.out == c.out) << ours.out.size() << " bytes, not " << c.out.size();
            if (c.status == 0 && !c.curlStatus) {
                EXPECT_TRUE(curl.out == c.out) << curl.out.size();
            }
        }
        EXPECT_NE(ours.err.find(c.message), std::string::npos) << ours.err;
        EXPECT_EQ(acceptEncoding(peer.received(1)), acceptEncoding(peer.received(0)));
        EXPECT_EQ(acceptEncoding(peer.received(1)), "Accept-Encoding: deflate, gzip, br, zstd");
    }
}

// Whatever a body expands to, and in whatever pieces it comes, every step
// gives out blocks of a bounded size: nothing holds the whole body.
TEST(HttpgetCodings, DecodesInBoundedBlocksHoweverCut)
{
    const std::string zeros(64u << 20, '\0');
    const std::string text = sampleText();
    struct Case {
        const char *what;
        std::vector<std::string> codings;
        std::string body;
        size_t size; // what it decodes to
        size_t piece;
    };
    const std::vector<Case> cases = {
        {"64 MiB of zeros, stacked",
         {"zstd, br, gzip"},
         gzipped(brotli(zstd(zeros))),
         zeros.size(),
         1u << 20},
        {"byte by byte, stacked", {"deflate", "zstd, br"}, brotli(zstd(deflated(text))), text.size(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t total = 0;
        size_t largest = 0;
        bool same = true;
        const bool zerosOnly = c.size == zeros.size();
        TBodyDecoder::TChoice choice =
            TBodyDecoder::ForEncodings(c.codings, [&](const char *data, size_t size) {
                const std::string_view block(data, size);
                same = same && (zerosOnly ? block.find_first_not_of('\0') == std::string_view::npos
                                          : block == std::string_view(text).substr(total, size));
                total += size;
                largest = std::max(largest, size);
            });
        ASSERT_TRUE(choice.Decoder);
        for (size_t at = 0; at < c.body.size(); at += c.piece)
            ASSERT_TRUE(choice.Decoder->Feed(c.body.data() + at, std::min(c.piece, c.body.size() - at)))
                << choice.Decoder->Error();
        EXPECT_EQ(total, c.size);
        EXPECT_TRUE(same);
        EXPECT_LE(largest, 65536u);
    }
}

} // namespace
