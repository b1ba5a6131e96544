#pragma once

namespace orivance {

// The kiosk's one window, as its controller sees it.
class Window {
public:
    virtual ~Window() = default;

    // Whether the window takes input; nothing in the kiosk disables it.
    virtual bool Enabled() const = 0;

    // Unloads the window; with it gone, the program ends once the running handler returns.
    virtual void Unload() = 0;
};

} // namespace orivance
