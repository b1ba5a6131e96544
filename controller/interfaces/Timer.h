#pragma once

#include <functional>

namespace orivance {

// A window timer. It ticks every Interval() ms while Enabled() is true and Interval() > 0.
// A new timer is enabled with interval 0, so it stays idle until it is given an interval.
class Timer {
public:
    virtual ~Timer() = default;

    virtual bool Enabled() const = 0;
    // Enabling a stopped timer starts a fresh countdown; enabling a running one changes nothing.
    virtual void Enabled(bool enabled) = 0;

    virtual int Interval() const = 0;
    // Writing the interval restarts the countdown, even with the same value.
    virtual void Interval(int milliseconds) = 0;

    // Raised on the window's thread; a late tick is raised once, never in a burst.
    std::function<void()> on_timer;
};

} // namespace orivance
