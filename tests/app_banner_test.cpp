// SPDX-License-Identifier: Apache-2.0
// The banner picture as it is kept, and its decoding with libjpeg.
#include "app/Banner.h"

#include <QFile>
#include <gtest/gtest.h>

namespace
{

// Checks the stored banner twice, first as raw JPEG bytes and then as the picture decodeJpeg makes
// of them. The bytes are read from the source tree and cut into marker segments, whose frame
// header gives size and sampling. A file that cannot be opened yields empty data, which the size
// checks then report.
QByteArray banner()
{
    QFile f(QStringLiteral(VELLUMO_SOURCE_DIR "/resources/banner.jpg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The data leaves out the marker and the two length bytes, so index 0 is the first payload byte.
struct Segment {
    unsigned char marker;
    QByteArray data;
};

// The marker segments up to the start of the scan.
std::vector<Segment> segmentsOf(const QByteArray &jpeg)
{
    std::vector<Segment> segments;
    auto at = [&](qsizetype i) { return static_cast<unsigned char>(jpeg.at(i)); };
    // The first two bytes are the start-of-image marker, which has no length.
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && at(i) == 0xFF) {
        const unsigned char marker = at(i + 1);
        const int length = (at(i + 2) << 8) | at(i + 3);
        // The length counts its own two bytes: 16 means 14 bytes of data, and the next marker 18
        // bytes on.
        segments.push_back({marker, jpeg.mid(i + 4, length - 2)});
        // Entropy-coded data follows the scan header and carries no segment lengths, so the walk
        // has to end here.
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return segments;
}

} // namespace

TEST(Banner, IsABaselineJfifJpegWithTwoByTwoLuminanceSampling)
{
    const QByteArray jpeg = banner();
    ASSERT_GT(jpeg.size(), 1000);
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    const auto segments = segmentsOf(jpeg);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].marker, 0xE0);
    // The size is given because the identifier includes its closing zero.
    EXPECT_TRUE(segments[0].data.startsWith(QByteArray("JFIF\0", 5)));
    bool sawFrame = false;
    for (const Segment &s : segments) {
        EXPECT_NE(s.marker, 0xC2) << "progressive";
        if (s.marker != 0xC0)
            continue;
        sawFrame = true;
        const auto b = [&](int i) { return static_cast<unsigned char>(s.data.at(i)); };
        EXPECT_EQ(b(0), 8);                 // sample precision
        EXPECT_EQ((b(1) << 8) | b(2), 41);  // height
        EXPECT_EQ((b(3) << 8) | b(4), 489); // width
        ASSERT_EQ(b(5), 3);                 // Y, Cb, Cr
        // Each component takes three bytes from index 6 on, with the sampling second: indexes 7,
        // 10 and 13.
        EXPECT_EQ(b(7), 0x22);              // Y sampled 2 x 2
        EXPECT_EQ(b(10), 0x11);
        EXPECT_EQ(b(13), 0x11);
    }
    EXPECT_TRUE(sawFrame);
}

TEST(Banner, DecodesToRedAndOrangeOnBlack)
{
    const QImage image = decodeJpeg(banner());
    ASSERT_EQ(image.size(), QSize(489, 41));
    int black = 0;
    int warm = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Loose bounds, since JPEG is lossy and black seldom decodes to exact zeros.
            if (c.red() < 40 && c.green() < 40 && c.blue() < 40)
                ++black;
            else if (c.red() > 150 && c.blue() < 100 && c.green() < c.red())
                ++warm;
        }
    }
    // 489 x 41 is 20,049 pixels, so more than 10,024 must be black and more than 400 warm.
    const int all = image.width() * image.height();
    EXPECT_GT(black, all / 2);
    EXPECT_GT(warm, all / 50);
}

TEST(Banner, BrokenDataGivesNoPicture)
{
    EXPECT_TRUE(decodeJpeg(QByteArray()).isNull());
    EXPECT_TRUE(decodeJpeg(QByteArray("not a picture")).isNull());
    EXPECT_TRUE(decodeJpeg(banner().left(20)).isNull()); // ends before the frame header
}
