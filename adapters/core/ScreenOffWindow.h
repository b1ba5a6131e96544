#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orivance {

// The nightly screen-off window of [display] screen_off=HH:MM-HH:MM, in local time: from its
// start (inside) to its end (outside), crossing midnight where the end comes first.
class ScreenOffWindow {
public:
    using TimeOfDay = std::chrono::seconds; // since local midnight, below 24 h

    // "HH:MM-HH:MM"; empty: no window. Throws std::invalid_argument saying what is wrong, also
    // for a window that ends where it starts (never, or always: leave it empty, or unset it).
    static std::optional<ScreenOffWindow> parse(std::string_view text);

    // The local time of day now.
    static TimeOfDay now();

    bool contains(TimeOfDay time) const;
    // How long from time until the window next starts (zero inside it).
    std::chrono::seconds untilStart(TimeOfDay time) const;
    // The end as HH:MM, for the service manager's calendar.
    std::string endText() const;

private:
    ScreenOffWindow(std::chrono::minutes start, std::chrono::minutes end)
        : m_start(start), m_end(end) {}

    std::chrono::minutes m_start;
    std::chrono::minutes m_end;
};

// The kiosk's exit status when it ends for the screen-off window: the session then leaves the
// screen off until the window's end. (2 is a configuration error, 0 an orderly end.)
constexpr int screenOffExitStatus = 3;

} // namespace orivance
