#pragma once

#include "controller/interfaces/Screen.h"

#include <QSize>

namespace orivance {

class WindowLinux;

// The screen as the kiosk window sees it: the area the window covers, at the primary screen's
// logical resolution (15 twips per pixel at 96 dots per inch).
class ScreenLinux : public Screen {
public:
    explicit ScreenLinux(const WindowLinux& window);

    int GetSystemMetrics(int index) const override;
    float TwipsPerPixelX() const override { return m_twipsPerPixelX; }
    float TwipsPerPixelY() const override { return m_twipsPerPixelY; }

private:
    QSize m_pixels;
    float m_twipsPerPixelX;
    float m_twipsPerPixelY;
};

} // namespace orivance
