#pragma once

#include <chrono>

namespace orivance {

// How many commands a page may raise: bursts of up to 20, and 10 a second in the long run. A page
// that raises commands in a loop gets the rest dropped, so that the event thread keeps up and no
// queue of receipts builds behind it.
class CommandBudget {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double perSecond = 10;
    static constexpr double burst = 20;

    // True when a command raised at now may go on; false when it is to be dropped.
    bool take(Clock::time_point now);
    // A new page starts with the full burst.
    void refill() { m_tokens = burst; }

private:
    double m_tokens = burst;
    Clock::time_point m_last{};
};

} // namespace orivance
