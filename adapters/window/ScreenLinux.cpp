/*
 * Answers size and scale questions from values taken once, at construction; a later change of
 * screen does not show. The QGuiApplication must exist by then.
 */
#include "adapters/window/ScreenLinux.h"

#include "adapters/window/WindowLinux.h"

#include <QGuiApplication>
#include <QScreen>

namespace orivance {

namespace {

// An inch has 1440 twips: at 120 dots per inch a pixel is 12.
float twipsPerPixel(qreal dotsPerInch) { return static_cast<float>(1440 / dotsPerInch); }

} // namespace

ScreenLinux::ScreenLinux(const WindowLinux& window)
    : m_pixels(window.area()),
      m_twipsPerPixelX(twipsPerPixel(QGuiApplication::primaryScreen()->logicalDotsPerInchX())),
      m_twipsPerPixelY(twipsPerPixel(QGuiApplication::primaryScreen()->logicalDotsPerInchY())) {}

int ScreenLinux::GetSystemMetrics(int index) const {
    switch (index) {
    case SM_CXSCREEN:
        return m_pixels.width();
    case SM_CYSCREEN:
        return m_pixels.height();
    default:
        return 0;
    }
}

} // namespace orivance
