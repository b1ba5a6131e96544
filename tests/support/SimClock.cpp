/*
 * Runs simulated time by jumping from one due tick to the next instead of waiting. Timers add
 * themselves to the clock when built and leave it when destroyed, so the clock must outlive them.
 */
#include "tests/support/SimClock.h"

#include <algorithm>

namespace orivance {

SimTimer* SimClock::nextDue(int64_t until) const {
    SimTimer* next = nullptr;
    for (SimTimer* timer : m_timers) {
        // The strict comparison lets the timer created first win a tie.
        if (timer->counting() && timer->m_due <= until && (!next || timer->m_due < next->m_due))
            next = timer;
    }
    return next;
}

void SimClock::advance(int64_t ms) {
    const int64_t until = m_now + ms;
    while (!m_stopped) {
        SimTimer* timer = nextDue(until);
        if (!timer)
            break;
        m_now = std::max(m_now, timer->m_due);
        // Set before the handler runs, so a handler's own change of Interval or Enabled prevails.
        // Counting from m_now keeps late ticks from piling up: due at 100 but run at 250 with
        // interval 100, the next is at 350.
        timer->m_due = m_now + timer->m_interval;
        m_dispatch.Run(timer->m_name, [timer] {
            if (timer->on_timer)
                timer->on_timer();
        });
    }
    m_now = std::max(m_now, until);
}

SimTimer::SimTimer(SimClock& clock, std::string name) : m_clock(clock), m_name(std::move(name)) {
    m_clock.m_timers.push_back(this);
}

SimTimer::~SimTimer() { std::erase(m_clock.m_timers, this); }

void SimTimer::Enabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

void SimTimer::Interval(int milliseconds) {
    m_interval = milliseconds;
    restart();
}

} // namespace orivance
