#pragma once

namespace orivance {

// The screen the window covers.
class Screen {
public:
    virtual ~Screen() = default;

    static constexpr int SM_CXSCREEN = 0;
    static constexpr int SM_CYSCREEN = 1;

    // The screen's width (SM_CXSCREEN) or height (SM_CYSCREEN) in pixels.
    virtual int GetSystemMetrics(int index) const = 0;

    // Twips per screen pixel, horizontally and vertically.
    virtual float TwipsPerPixelX() const = 0;
    virtual float TwipsPerPixelY() const = 0;
};

} // namespace orivance
