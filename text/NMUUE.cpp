#include "text/NMUUE.h"

#include <cstring>
#include <string>

namespace
{

constexpr char MimeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// uuencode writes value 0 as the backquote rather than a blank, so no line
// ends in a space that a mail transport might strip.
constexpr char UuAlphabet[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
static_assert(sizeof MimeAlphabet == 65 && sizeof UuAlphabet == 65);

// 45 source bytes make 60 characters: one line of either method.
constexpr int64_t ChunkSize = 45;

} // namespace

TNMUUProcessor::TNMUUProcessor(TComponent *AOwner) : TComponent(AOwner) {}

void TNMUUProcessor::EncodeStream()
{
    SourceStream->SetPosition(0);
    if (OnBeginEncode)
        OnBeginEncode(this);

    // Whatever ends the encoding, the target is rewound for its reader and
    // OnEndEncode is raised; the error itself still goes to the caller.
    auto finish = [this] {
        TargetStream->SetPosition(0);
        if (OnEndEncode)
            OnEndEncode(this);
    };
    try {
        std::memcpy(Alphabet, Method == uuCode ? UuAlphabet : MimeAlphabet, sizeof Alphabet);
        const bool mime = Method != uuCode;
        unsigned char chunk[ChunkSize];
        std::string line;
        // A source that cannot seek (a pipe) has no size: it is read until
        // its end instead, so that none of its bytes go missing.
        const int64_t size = SourceStream->Size();
        const bool sized = size >= 0 && SourceStream->Position() >= 0;
        for (;;) {
            if (sized && SourceStream->Position() >= size)
                break;
            const int64_t count = SourceStream->Read(chunk, ChunkSize);
            if (!sized && count == 0)
                break;
            // A stream that claims more bytes than it hands out would keep
            // this loop going forever.
            if (count <= 0)
                throw EReadError("Stream read error");
            line.clear();
            if (!mime)
                line += Alphabet[count];
            int64_t i = 0;
            for (; i + 3 <= count; i += 3) {
                const unsigned b0 = chunk[i], b1 = chunk[i + 1], b2 = chunk[i + 2];
                line += Alphabet[b0 >> 2];
                line += Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
                line += Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
                line += Alphabet[b2 & 0x3F];
            }
            if (count - i == 1) {
                const unsigned b0 = chunk[i];
                line += Alphabet[b0 >> 2];
                line += Alphabet[(b0 & 0x03) << 4];
                if (mime)
                    line += "==";
            } else if (count - i == 2) {
                const unsigned b0 = chunk[i], b1 = chunk[i + 1];
                line += Alphabet[b0 >> 2];
                line += Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
                line += Alphabet[(b1 & 0x0F) << 2];
                if (mime)
                    line += '=';
            }
            line += "\r\n";
            TargetStream->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
        }
        if (!mime) {
            // The empty line (length character 0) marks the end of the data.
            const char endLine[] = {Alphabet[0], '\r', '\n'};
            TargetStream->WriteBuffer(endLine, sizeof endLine);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}
