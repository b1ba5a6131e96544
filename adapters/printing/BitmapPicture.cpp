#include "adapters/printing/BitmapPicture.h"

#include "controller/interfaces/RuntimeError.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cmath>
#include <cstdint>

namespace orivance {

namespace {

// Pixels at 96 per inch in HIMETRIC, rounded as MulDiv rounds.
int32_t himetric(int pixels) { return static_cast<int32_t>(std::lround(pixels * 2540.0 / 96)); }

// The most pixels a picture may have: 16 MiB at 32 bits each. A bar code has some ten thousand.
constexpr uint64_t maxPixels = uint64_t{1} << 22;
// A bitmap of maxPixels at 32 bits, with room for its headers and palette.
constexpr qint64 maxFileSize = qint64{4} * maxPixels + 65536;

uint32_t little(const QByteArray& data, qsizetype at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(data[at + i]);
    return value;
}

// What is wrong with the headers of a BMP file, or "" when the file holds all the pixel data they
// describe. The decoder would take a header's size on its word and print whatever memory it had
// for the pixels a cut-short file lacks.
std::string bitmapProblem(const QByteArray& data) {
    constexpr qsizetype fileHeader = 14;
    if (data.size() < fileHeader + 16 || !data.startsWith("BM"))
        return "not a BMP file";
    const uint32_t pixelsAt = little(data, 10, 4);
    const uint32_t headerSize = little(data, 14, 4);
    uint64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, compressedSize = 0, colours = 0, paletteEntry = 4;
    if (headerSize == 12) { // the OS/2 header
        width = little(data, 18, 2);
        height = little(data, 20, 2);
        bits = little(data, 24, 2);
        paletteEntry = 3;
    } else if (headerSize >= 40) {
        if (data.size() < fileHeader + 40)
            return "cut short inside its header";
        const auto signedWidth = static_cast<int32_t>(little(data, 18, 4));
        const auto signedHeight = static_cast<int32_t>(little(data, 22, 4));
        width = signedWidth > 0 ? signedWidth : 0;
        height = signedHeight < 0 ? -int64_t{signedHeight} : signedHeight; // < 0: top-down
        bits = little(data, 28, 2);
        compression = little(data, 30, 4);
        compressedSize = little(data, 34, 4);
        colours = little(data, 46, 4);
    } else {
        return "an unknown kind of BMP header";
    }
    if (width == 0 || height == 0)
        return "no pixels";
    if (width * height > maxPixels)
        return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
               std::to_string(maxPixels) + " a picture may have";
    enum : uint32_t { plain = 0, rle8 = 1, rle4 = 2, bitFields = 3 };
    const bool known = (compression == plain && (bits == 1 || bits == 4 || bits == 8 ||
                                                 bits == 16 || bits == 24 || bits == 32)) ||
                       (compression == rle8 && bits == 8) || (compression == rle4 && bits == 4) ||
                       (compression == bitFields && (bits == 16 || bits == 32));
    if (!known)
        return std::to_string(bits) + " bits per pixel with compression " +
               std::to_string(compression) + ", which is not supported";
    if (bits <= 8 && colours == 0)
        colours = 1u << bits;
    if (colours > 256)
        return "a palette of " + std::to_string(colours) + " colours";
    // Colour masks follow the plain header; later headers hold them.
    const uint64_t masks = compression == bitFields && headerSize == 40 ? 12 : 0;
    const uint64_t palette = fileHeader + headerSize + masks + uint64_t{colours} * paletteEntry;
    const uint64_t pixelBytes = compression == rle8 || compression == rle4
                                    ? compressedSize
                                    : (width * bits + 31) / 32 * 4 * height;
    if (pixelBytes == 0)
        return "compressed pixel data of unknown size";
    const auto size = static_cast<uint64_t>(data.size());
    if (palette > size || pixelsAt < fileHeader + headerSize || pixelsAt + pixelBytes > size)
        return "cut short: its header describes " + std::to_string(pixelsAt + pixelBytes) +
               " bytes, the file holds " + std::to_string(size);
    return "";
}

} // namespace

std::unique_ptr<BitmapPicture> BitmapPicture::load(const std::filesystem::path& file,
                                                   const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw RuntimeError(RuntimeError::FileNotFound, "File not found: " + path);
    const auto invalid = [&](const std::string& why) {
        return RuntimeError(RuntimeError::InvalidPicture, "Invalid picture: " + path + ": " + why);
    };
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        throw invalid(in.errorString().toStdString());
    if (in.size() > maxFileSize)
        throw invalid("larger than the " + std::to_string(maxFileSize) + " bytes a picture may be");
    QByteArray data = in.read(in.size()); // read(n) allocates n bytes at once
    if (const std::string problem = bitmapProblem(data); !problem.empty())
        throw invalid(problem);
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "bmp");
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull())
        throw invalid(reader.errorString().toStdString());
    // Raster copies ignore alpha: what the file holds is what prints.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    return std::make_unique<BitmapPicture>(std::move(image));
}

int32_t BitmapPicture::Width() const { return himetric(m_image.width()); }

int32_t BitmapPicture::Height() const { return himetric(m_image.height()); }

} // namespace orivance
