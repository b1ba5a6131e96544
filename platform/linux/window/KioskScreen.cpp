/*
 * Takes the window's area and the primary screen's resolution once, at construction, and answers
 * size and twips queries from those copies; later screen changes do not show.
 */
#include "platform/linux/window/KioskScreen.h"

#include "platform/linux/window/KioskWindow.h"

#include <QGuiApplication>
#include <QScreen>

namespace orivance {

namespace {

// An inch is 1440 twips, so 120 dots per inch give 12.
float twipsPerPixel(qreal dotsPerInch) { return static_cast<float>(1440 / dotsPerInch); }

} // namespace

KioskScreen::KioskScreen(const KioskWindow& window)
    : m_pixels(window.area()),
      m_twipsPerPixelX(twipsPerPixel(QGuiApplication::primaryScreen()->logicalDotsPerInchX())),
      m_twipsPerPixelY(twipsPerPixel(QGuiApplication::primaryScreen()->logicalDotsPerInchY())) {}

int KioskScreen::GetSystemMetrics(int index) const {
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
