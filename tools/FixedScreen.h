#pragma once

#include "controller/interfaces/Screen.h"

namespace orivance {

// A screen of a set size at 96 dots per inch (15 twips a pixel), where there is no real screen
// to measure: previews and tests.
class FixedScreen : public Screen {
public:
    FixedScreen(int width, int height) : width(width), height(height) {}

    int GetSystemMetrics(int index) const override { return index == SM_CXSCREEN ? width : height; }
    float TwipsPerPixelX() const override { return twipsPerPixel; }
    float TwipsPerPixelY() const override { return twipsPerPixel; }

    int width;
    int height;
    float twipsPerPixel = 15;
};

} // namespace orivance
