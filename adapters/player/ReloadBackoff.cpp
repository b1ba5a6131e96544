/*
 * Works out each pause from the failures counted before it, then counts the new one.
 */
#include "adapters/player/ReloadBackoff.h"

#include <algorithm>

namespace orivance {

std::chrono::milliseconds ReloadBackoff::failed(Clock::time_point shownAt, Clock::time_point now) {
    if (now - shownAt >= longestPause)
        m_failures = 0;
    std::chrono::milliseconds pause{0};
    // With six failures counted, 10 s << 5 is 320 s, cut to 300 s; limiting the shift to 10
    // prevents overflow.
    if (m_failures > 0)
        pause = std::min<std::chrono::milliseconds>(
            longestPause, firstPause * (1LL << std::min(m_failures - 1, 10)));
    ++m_failures;
    return pause;
}

} // namespace orivance
