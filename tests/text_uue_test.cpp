#include "text/NMUUE.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::string encodeWith(UUMethods method, const std::string &bytes)
{
    TMemoryStream source;
    source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    TMemoryStream target;
    TNMUUProcessor uu(nullptr);
    uu.Method = method;
    uu.SourceStream = &source;
    uu.TargetStream = &target;
    uu.EncodeStream();
    return target.Data();
}

std::string crlfLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\r\n";
    return text;
}

// The reference inputs the vectors below were made from.
std::string varied100()
{
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>((i * 73 + 41) & 0xFF);
    return bytes;
}

std::string allByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// VARIED100 stands for
//   python3 -c 'import sys; sys.stdout.buffer.write(bytes((i*73+41)&255 for i in range(100)))'
// VARIED50 for its first 50 bytes (| head -c50)
// and ALL256 for
//   python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))'
struct ReferenceVectors {
    const char *name;
    std::string input;
    // One line per 45-byte chunk k, from: <input> | tail -c+$((k*45+1)) | head -c45 | base64
    std::vector<std::string> base64_lines;
    // The body lines (between "begin" and "end") of: <input> | uuencode x
    std::vector<std::string> uuencode_body;
};

std::vector<ReferenceVectors> referenceVectors()
{
    return {
        // One full line and a short one whose last group holds two bytes.
        {"varied50",
         varied100().substr(0, 50),
         {"KXK7BE2W3yhxugNMld4ncLkCS5TdJm+4AUqT3CVutwBJktskbbb/SJHaI2y1", "/keQ2SI="},
         {R"uu(M*7*[!$V6WRAQN@-,E=XG<+D"2Y3=)F^X`4J3W"5NMP!)DMLD;;;_2)':(VRU)uu", R"uu(%_D>0V2(`)uu", "`"}},
        {"varied100",
         varied100(),
         {"KXK7BE2W3yhxugNMld4ncLkCS5TdJm+4AUqT3CVutwBJktskbbb/SJHaI2y1",
          "/keQ2SJrtP1Gj9gharP8RY7XIGmy+0SN1h9osfpDjNUeZ7D5QovUHWav+EGK", "0xxlrvdAidIbZA=="},
         {R"uu(M*7*[!$V6WRAQN@-,E=XG<+D"2Y3=)F^X`4J3W"5NMP!)DMLD;;;_2)':(VRU)uu",
          R"uu(M_D>0V2)KM/U&C]@A:K/\18[7(&FR^T2-UA]HL?I#C-4>9[#Y0HO4'6:O^$&*)uu", R"uu(*TQQEKO=`B=(;9```)uu",
          "`"}},
        {"all256",
         allByteValues(),
         {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss",
          "LS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZ",
          "WltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWG",
          "h4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKz",
          "tLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g",
          "4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="},
         {R"uu(M``$"`P0%!@<("0H+#`T.#Q`1$A,4%187&!D:&QP='A\@(2(C)"4F)R@I*BLL)uu",
          R"uu(M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9)uu",
          R"uu(M6EM<75Y?8&%B8V1E9F=H:6IK;&UN;W!Q<G-T=79W>'EZ>WQ]?G^`@8*#A(6&)uu",
          R"uu(MAXB)BHN,C8Z/D)&2DY25EI>8F9J;G)V>GZ"AHJ.DI::GJ*FJJZRMKJ^PL;*S)uu",
          R"uu(MM+6VM[BYNKN\O;Z_P,'"P\3%QL?(R<K+S,W.S]#1TM/4U=;7V-G:V]S=WM_@)uu",
          R"uu(?X>+CY.7FY^CIZNOL[>[O\/'R\_3U]O?X^?K[_/W^_P``)uu", "`"}},
    };
}

TEST(UUProcessor, StartsAsMimeWithNoStreams)
{
    TComponent owner(nullptr);
    auto *uu = new TNMUUProcessor(&owner);
    EXPECT_EQ(uu->Method, uuMime);
    EXPECT_EQ(uu->SourceStream, nullptr);
    EXPECT_EQ(uu->TargetStream, nullptr);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(static_cast<int>(uuMime), 0);
    EXPECT_EQ(static_cast<int>(uuCode), 1);
}

TEST(UUProcessor, EncodesShortInputs)
{
    const std::string dashes45(45, '-');
    const std::string dashes46(46, '-');
    struct Case {
        UUMethods method;
        std::string input;
        std::string expected;
    };
    // Expected lines come from `printf <input> | base64` and the body of
    // `printf <input> | uuencode x`, except that a short last group carries
    // no filler characters here.
    const Case cases[] = {
        {uuMime, "", ""},
        {uuCode, "", "`\r\n"},
        {uuMime, "Man", "TWFu\r\n"},
        {uuMime, "Ma", "TWE=\r\n"},
        {uuMime, "M", "TQ==\r\n"},
        {uuCode, "Man", "#36%N\r\n`\r\n"},
        {uuCode, "Ma", "\"36$\r\n`\r\n"},
        {uuCode, "M", "!30\r\n`\r\n"},
        {uuMime, "Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {uuMime, dashes45, "LS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0t\r\n"},
        {uuCode, dashes45, "M+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM\r\n`\r\n"},
        {uuMime, dashes46, "LS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0t\r\nLQ==\r\n"},
        {uuCode, dashes46, "M+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM+2TM\r\n!+0\r\n`\r\n"},
        {uuMime, std::string("\0\0\0", 3), "AAAA\r\n"},
        {uuCode, std::string("\0\0\0", 3), "#````\r\n`\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodeWith(c.method, c.input), c.expected)
            << "method " << int(c.method) << ", " << c.input.size() << " bytes";
}

TEST(UUProcessor, MimeLinesMatchBase64OfEachChunk)
{
    for (const auto &v : referenceVectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(encodeWith(uuMime, v.input), crlfLines(v.base64_lines));
    }
}

TEST(UUProcessor, UucodeLinesMatchUuencodeBody)
{
    for (const auto &v : referenceVectors()) {
        SCOPED_TRACE(v.name);
        // uuencode pads a short last group to four characters; this encoder
        // stops after the group's significant characters.
        auto expected = v.uuencode_body;
        const size_t rest = v.input.size() % 45 % 3;
        if (rest != 0) {
            std::string &last_data_line = expected[expected.size() - 2];
            last_data_line.resize(last_data_line.size() - (3 - rest));
        }
        EXPECT_EQ(encodeWith(uuCode, v.input), crlfLines(expected));
    }
}

TEST(UUProcessor, ReadsWholeSourceAndLeavesTargetRewound)
{
    TMemoryStream source;
    source.WriteBuffer("Man", 3); // left at its end: encoding starts from 0 anyway
    TMemoryStream target;
    target.WriteBuffer("kept|", 5); // lines go at the target's position
    TNMUUProcessor uu(nullptr);
    uu.SourceStream = &source;
    uu.TargetStream = &target;
    uu.EncodeStream();

    EXPECT_EQ(source.Position(), 3);
    EXPECT_EQ(target.Position(), 0);
    std::string all(static_cast<size_t>(target.Size()), '\0');
    target.ReadBuffer(all.data(), target.Size());
    EXPECT_EQ(all, "kept|TWFu\r\n");

    // The alphabet is chosen afresh on every call.
    uu.Method = uuCode;
    target.Clear();
    uu.EncodeStream();
    EXPECT_EQ(target.Data(), "#36%N\r\n`\r\n");
    uu.Method = uuMime;
    target.Clear();
    uu.EncodeStream();
    EXPECT_EQ(target.Data(), "TWFu\r\n");
}

TEST(UUProcessor, RaisesBeginAndEndOnceEvenForEmptySource)
{
    TMemoryStream source;
    TMemoryStream target;
    TNMUUProcessor uu(nullptr);
    uu.SourceStream = &source;
    uu.TargetStream = &target;
    std::vector<std::string> events;
    uu.OnBeginEncode = [&](TObject *sender) {
        EXPECT_EQ(sender, &uu);
        events.push_back("begin");
    };
    uu.OnEndEncode = [&](TObject *sender) {
        EXPECT_EQ(sender, &uu);
        events.push_back("end at " + std::to_string(target.Position()) + " of " +
                         std::to_string(target.Size()));
    };
    uu.OnBeginDecode = [&](TObject *) { events.push_back("begin decode"); };
    uu.OnEndDecode = [&](TObject *) { events.push_back("end decode"); };

    uu.EncodeStream();
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end at 0 of 0"}));

    events.clear();
    uu.Method = uuCode;
    uu.EncodeStream();
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end at 0 of 3"}));
}

// A memory stream that can be told to fail its n-th read or write, or to
// hand out nothing although it is not at its end.
class FaultyStream : public TMemoryStream
{
public:
    int reads_until_failure = -1; // -1: never
    int writes_until_failure = -1;
    bool starved = false;

    // Like a pipe: no position, no size, and a failing read returns -1.
    bool unseekable = false;
    size_t pipe_read = 0; // what the reader of the "pipe" has taken

    int64_t Read(void *buffer, int64_t count) override
    {
        if (starved)
            return 0;
        if (reads_until_failure >= 0 && reads_until_failure-- == 0) {
            if (unseekable)
                return -1;
            throw EReadError("Device unplugged");
        }
        if (unseekable) {
            const auto n = std::min(static_cast<size_t>(count), Data().size() - pipe_read);
            std::copy_n(Data().data() + pipe_read, n, static_cast<char *>(buffer));
            pipe_read += n;
            return static_cast<int64_t>(n);
        }
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        return unseekable ? -1 : TMemoryStream::Seek(offset, origin);
    }
    int64_t Size() override { return unseekable ? -1 : TMemoryStream::Size(); }
    int64_t Write(const void *buffer, int64_t count) override
    {
        // A full disk: nothing is taken.
        if (writes_until_failure >= 0 && writes_until_failure-- == 0)
            return 0;
        return TMemoryStream::Write(buffer, count);
    }
};

class UUProcessorFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string bytes = varied100();
        source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        uu.SourceStream = &source;
        uu.TargetStream = &target;
        uu.OnEndEncode = [this](TObject *) {
            ++end_count;
            target_position_at_end = target.Position();
        };
    }

    // The error that left EncodeStream, or "" when none did.
    std::string encodeCatching()
    {
        try {
            uu.EncodeStream();
        } catch (const Exception &e) {
            return e.Message;
        }
        return "";
    }

    FaultyStream source;
    FaultyStream target;
    TNMUUProcessor uu{nullptr};
    int end_count = 0;
    int64_t target_position_at_end = -1;
};

const std::string first_mime_line = "KXK7BE2W3yhxugNMld4ncLkCS5TdJm+4AUqT3CVutwBJktskbbb/SJHaI2y1\r\n";

TEST_F(UUProcessorFailure, WriteErrorPassesOnAfterRewindAndEndEvent)
{
    target.writes_until_failure = 1;
    EXPECT_EQ(encodeCatching(), "Stream write error");
    EXPECT_EQ(end_count, 1);
    EXPECT_EQ(target_position_at_end, 0);
    EXPECT_EQ(target.Data(), first_mime_line);
}

TEST_F(UUProcessorFailure, ReadErrorPassesOnAfterRewindAndEndEvent)
{
    source.reads_until_failure = 1;
    EXPECT_EQ(encodeCatching(), "Device unplugged");
    EXPECT_EQ(end_count, 1);
    EXPECT_EQ(target.Position(), 0);
    EXPECT_EQ(target.Data(), first_mime_line);
}

TEST_F(UUProcessorFailure, FailedEndLineStillRaisesEndEvent)
{
    uu.Method = uuCode;
    target.writes_until_failure = 3; // three data lines go through, the end line does not
    EXPECT_EQ(encodeCatching(), "Stream write error");
    EXPECT_EQ(end_count, 1);
    EXPECT_EQ(target.Position(), 0);
    EXPECT_EQ(std::count(target.Data().begin(), target.Data().end(), '\n'), 3);
}

TEST_F(UUProcessorFailure, SourceThatStopsGivingBytesEndsWithReadError)
{
    source.starved = true;
    EXPECT_EQ(encodeCatching(), "Stream read error");
    EXPECT_EQ(end_count, 1);
    EXPECT_EQ(target.Data(), "");
}

TEST_F(UUProcessorFailure, UnseekableSourceIsReadToItsEndOrFailsLoudly)
{
    // A pipe has no size: every byte is still encoded, and a read error is
    // passed on rather than taken for the end of the data.
    source.unseekable = true;
    EXPECT_EQ(encodeCatching(), "");
    EXPECT_EQ(target.Data(), encodeWith(uuMime, varied100()));

    target.Clear();
    source.pipe_read = 0;
    source.reads_until_failure = 1;
    EXPECT_EQ(encodeCatching(), "Stream read error");
    EXPECT_EQ(target.Data(), first_mime_line);
}

TEST(UUProcessor, EncodesAFileStreamOverAPipe)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string bytes = varied100() + varied100();
    std::thread writer([&] {
        [[maybe_unused]] const auto n = ::write(fds[1], bytes.data(), bytes.size());
        ::close(fds[1]);
    });
    {
        TFileStream source("/dev/fd/" + std::to_string(fds[0]), fmOpenRead);
        TMemoryStream target;
        TNMUUProcessor uu(nullptr);
        uu.SourceStream = &source;
        uu.TargetStream = &target;
        uu.EncodeStream();
        EXPECT_EQ(target.Data(), encodeWith(uuMime, bytes));
    }
    writer.join();
    ::close(fds[0]);
}

TEST_F(UUProcessorFailure, ErrorInBeginEventStopsBeforeEncoding)
{
    target.WriteBuffer("xy", 2);
    uu.OnBeginEncode = [](TObject *) { throw EAbort("stop"); };
    EXPECT_EQ(encodeCatching(), "stop");
    EXPECT_EQ(end_count, 0);
    EXPECT_EQ(target.Data(), "xy");
    EXPECT_EQ(target.Position(), 2);
}

} // namespace
