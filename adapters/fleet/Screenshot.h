#pragma once

#include <QByteArray>
#include <QImage>

#include <cstddef>

namespace orivance {

// The picture as a PNG of at most maxBytes, halved in size until it fits; empty when even a
// small one does not.
QByteArray pngWithin(const QImage& picture, size_t maxBytes);

} // namespace orivance
