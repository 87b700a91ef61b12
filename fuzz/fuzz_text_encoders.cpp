// SPDX-License-Identifier: Apache-2.0
// The URL encoder and the Base64 / uuencode encoder, each checked against a
// decoder that shares no code with it: Qt's percent and Base64 decoders, and a
// small uudecoder written here from the format.
#include "text/NMURL.h"
#include "text/NMUUE.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Aborting, rather than returning an error, is what makes the fuzzer record the current input as a
// crash.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

bool isAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Walks the encoded text first, allowing only ASCII letters, digits, "+" and complete upper-case
// escapes, then decodes it and compares with the input.
void checkUrlEncoder(const std::string &input)
{
    TNMURL url(nullptr);
    url.InputString = input;
    const std::string encoded = url.EncodedString();
    for (size_t i = 0; i < encoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 < 2
            // fails.
            check(i + 2 < encoded.size(), "a cut-off percent escape");
            for (size_t k = i + 1; k <= i + 2; ++k) {
                const char h = encoded[k];
                check((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'), "not two upper-case hex digits");
            }
            i += 2;
        } else {
            check(c == '+' || isAlnum(c), "a character left unencoded");
        }
    }
    // The plus signs turn into blanks before the percent decoding, which leaves "+" alone. In the
    // other order a "+" decoded from "%2B" would become a blank too, and a correct encoding would
    // fail the comparison.
    QByteArray plus = QByteArray::fromStdString(encoded);
    plus.replace('+', ' ');
    check(QByteArray::fromPercentEncoding(plus).toStdString() == input, "URL encoding does not decode back");
}

std::string encode(const std::string &input, UUMethods method)
{
    TMemoryStream source;
    TMemoryStream target;
    source.WriteBuffer(input.data(), static_cast<int64_t>(input.size()));
    TNMUUProcessor encoder(nullptr);
    encoder.Method = method;
    encoder.SourceStream = &source;
    encoder.TargetStream = &target;
    encoder.EncodeStream();
    check(target.Position() == 0, "the target is not left at its start");
    return target.Data();
}

// Splits at CR LF; every line must end with one.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        check(end != std::string::npos, "a line without CR LF");
        result.push_back(text.substr(start, end - start));
        // Steps over both CR and LF, so text that ends in CR LF adds no empty last line, and empty
        // text gives no lines.
        start = end + 2;
    }
    return result;
}

void checkBase64(const std::string &input)
{
    const std::vector<std::string> encoded = lines(encode(input, uuMime));
    // Division rounded up: 0 bytes give 0 lines, 45 give 1 and 46 give 2.
    check(encoded.size() == (input.size() + 44) / 45, "not one line per 45 bytes");
    std::string decoded;
    for (const std::string &line : encoded) {
        check(line.size() % 4 == 0 && line.size() <= 60, "a Base64 line of the wrong length");
        // Each line is decoded on its own, and the abort option turns a stray character into an
        // error instead of skipping it.
        const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(line),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        check(result.decodingStatus == QByteArray::Base64DecodingStatus::Ok, "not valid Base64");
        decoded += result.decoded.toStdString();
    }
    check(decoded == input, "Base64 does not decode back");
}

int uuValue(char c)
{
    check(c >= 0x21 && c <= 0x60, "a character outside the uuencode alphabet");
    // The mask folds the backquote to zero: 0x60 - 0x20 is 0x40, and its low six bits are 0. A
    // blank would give zero as well but is refused above.
    return (c - 0x20) & 0x3F;
}

void checkUuencode(const std::string &input)
{
    const std::vector<std::string> encoded = lines(encode(input, uuCode));
    // The backquote line is a line with count zero. Empty input yields it alone, and the loop
    // below stops before it.
    check(!encoded.empty() && encoded.back() == "`", "no end line");
    check(encoded.size() == (input.size() + 44) / 45 + 1, "not one line per 45 bytes");
    std::string decoded;
    for (size_t n = 0; n + 1 < encoded.size(); ++n) {
        const std::string &line = encoded[n];
        // An empty line fails here as well: its line[0] reads as NUL, which uuValue refuses.
        const int count = uuValue(line[0]);
        check(count >= 1 && count <= 45, "a line count out of range");
        // Only the characters the count needs: no filler after the last group.
        check(line.size() == 1 + static_cast<size_t>((count * 4 + 2) / 3),
              "a uuencode line of the wrong length");
        std::string chunk;
        unsigned bits = 0;
        int held = 0;
        for (size_t i = 1; i < line.size(); ++i) {
            // Bits already used stay above the held ones and are masked off on output. For "00"
            // both values are 16: after the second, bits is 1040 and held is 12, then 4, and 1040
            // >> 4 is 65, the letter A. The 4 bits left are dropped.
            bits = (bits << 6) | static_cast<unsigned>(uuValue(line[i]));
            held += 6;
            if (held >= 8) {
                held -= 8;
                chunk.push_back(static_cast<char>((bits >> held) & 0xFF));
            }
        }
        check(chunk.size() == static_cast<size_t>(count), "the count does not match the data");
        decoded += chunk;
    }
    check(decoded == input, "uuencode does not decode back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The first byte only picks the encoder, so an input of one byte tests it with empty text.
    switch (data[0] % 3) {
    case 0:
        checkUrlEncoder(input);
        break;
    case 1:
        checkBase64(input);
        break;
    default:
        checkUuencode(input);
        break;
    }
    return 0;
}
