#pragma once

#include <chrono>

namespace orivance {

// The pause before a movie whose page failed (its renderer ended, or it hung) is shown again: none
// the first time, then 10 s, 20 s, 40 s … up to 5 min while it keeps failing, so that a page that
// always fails never keeps the kiosk spinning. A page that ran for 5 min before it failed starts
// the count afresh.
class ReloadBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds firstPause{10'000};
    static constexpr std::chrono::milliseconds longestPause{300'000};

    // A failure at now of the page shown since shownAt; returns the pause before the next load.
    std::chrono::milliseconds failed(Clock::time_point shownAt, Clock::time_point now);
    // The controller chose a movie: nothing that failed before counts.
    void reset() { m_failures = 0; }

private:
    int m_failures = 0; // in a row, each within longestPause of its load
};

} // namespace orivance
