/*
 * Checks that pngWithin returns a PNG no larger than a given number of bytes, shrinking the
 * picture if it must, and returns nothing when that cannot be done.
 */
#include "adapters/fleet/Screenshot.h"

#include <QBuffer>

#include <gtest/gtest.h>
#include <random>

namespace orivance {

namespace {

TEST(Screenshot, APictureTooLargeAsAPngIsHalvedUntilItFitsAndASmallOneIsKeptWhole) {
    // Noise hardly compresses: 1200 x 1200 of it is over 4 MiB as a PNG.
    QImage noise(1200, 1200, QImage::Format_RGB32);
    // A fixed seed gives the same noise on every run.
    std::mt19937 random(20);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = random() | 0xff000000u;
    }
    const size_t limit = 4 * 1024 * 1024;
    const QByteArray png = pngWithin(noise, limit);
    ASSERT_FALSE(png.isEmpty());
    EXPECT_LE(static_cast<size_t>(png.size()), limit);
    const QImage fitted = QImage::fromData(png, "PNG");
    // One halving is enough: 1200 x 1200 pixels of three random bytes are 4,320,000, over the
    // limit of 4,194,304, while 600 x 600 are 1,080,000.
    EXPECT_EQ(fitted.size(), QSize(600, 600));

    QImage plain(800, 600, QImage::Format_RGB32);
    plain.fill(Qt::blue);
    EXPECT_EQ(QImage::fromData(pngWithin(plain, limit), "PNG").size(), plain.size());
    EXPECT_TRUE(pngWithin(noise, 10).isEmpty()); // not even a tiny one fits
    EXPECT_TRUE(pngWithin(QImage(), limit).isEmpty());
}

} // namespace

} // namespace orivance
