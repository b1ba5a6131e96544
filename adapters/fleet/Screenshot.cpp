/*
 * Tries the picture as a PNG at full size, then with both sides halved each time, until one fits
 * the byte limit.
 */
#include "adapters/fleet/Screenshot.h"

#include <QBuffer>

namespace orivance {

QByteArray pngWithin(const QImage& picture, size_t maxBytes) {
    QImage image = picture;
    // A 100x20 picture is tried, but its half, 50x10, is not.
    while (!image.isNull() && image.width() >= 16 && image.height() >= 16) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return {};
        if (static_cast<size_t>(png.size()) <= maxBytes)
            return png;
        image = image.scaled(image.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return {};
}

} // namespace orivance
