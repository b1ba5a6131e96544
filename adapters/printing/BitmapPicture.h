#pragma once

#include "controller/interfaces/PrinterDevice.h"

#include <QImage>

#include <filesystem>
#include <memory>
#include <string>

namespace orivance {

// A bitmap as LoadPicture returns it. Its size counts the pixels at the screen's logical 96 per
// inch, whatever resolution the file's header claims, as the run time's pictures did; it prints
// at that size.
class BitmapPicture : public Picture {
public:
    static constexpr double pixelsPerMm = 96 / 25.4;

    // Reads a BMP file of 1 to 32 bits per pixel; throws RuntimeError when the file is missing
    // or holds no bitmap. path is the kiosk's name for the file, for the message.
    static std::unique_ptr<BitmapPicture> load(const std::filesystem::path& file,
                                               const std::string& path);

    explicit BitmapPicture(QImage image) : m_image(std::move(image)) {}

    int32_t Width() const override;
    int32_t Height() const override;

    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

} // namespace orivance
