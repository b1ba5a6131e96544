/*
 * Keeps a token bucket refilled by elapsed time: emptied, it holds 5 tokens after half a second.
 */
#include "adapters/player/CommandBudget.h"

#include <algorithm>

namespace orivance {

bool CommandBudget::take(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - m_last).count();
    m_tokens = std::min(burst, m_tokens + std::max(0.0, seconds) * perSecond);
    m_last = now;
    if (m_tokens < 1)
        return false;
    m_tokens -= 1;
    return true;
}

} // namespace orivance
