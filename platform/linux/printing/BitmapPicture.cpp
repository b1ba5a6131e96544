/*
 * Loads a BMP file as a picture for printing and gives its size in HIMETRIC, hundredths of a
 * millimetre.
 */
#include "platform/linux/printing/BitmapPicture.h"

#include "platform/RuntimeError.h"

#include <QImageReader>

#include <cmath>

namespace orivance {

namespace {

// Pixels at 96 per inch in HIMETRIC, rounded as MulDiv rounds.
int32_t himetric(int pixels) { return static_cast<int32_t>(std::lround(pixels * 2540.0 / 96)); }

} // namespace

// Opens file, while path serves only to name the picture in error messages.
std::unique_ptr<BitmapPicture> BitmapPicture::load(const std::filesystem::path& file,
                                                   const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw RuntimeError(RuntimeError::FileNotFound, "File not found: " + path);
    QImageReader reader(QString::fromStdString(file.string()), "bmp");
    // Together with the fixed "bmp" format this stops Qt from choosing a decoder by content: a PNG
    // renamed to .bmp ends as InvalidPicture.
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull())
        throw RuntimeError(RuntimeError::InvalidPicture,
                           "Invalid picture: " + path + ": " + reader.errorString().toStdString());
    // Raster copies ignore alpha: what the file holds is what prints.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    return std::make_unique<BitmapPicture>(std::move(image));
}

int32_t BitmapPicture::Width() const { return himetric(m_image.width()); }

int32_t BitmapPicture::Height() const { return himetric(m_image.height()); }

} // namespace orivance
