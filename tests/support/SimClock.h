#pragma once

#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/Timer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orivance {

class SimTimer;

// Simulated time for the controller: advance() fires the due ticks in order, each through the
// dispatch point, one at a time.
class SimClock {
public:
    explicit SimClock(EventDispatch& dispatch) : m_dispatch(dispatch) {}

    int64_t now() const { return m_now; }

    // Moves time on by ms, firing every tick that falls due on the way.
    void advance(int64_t ms);

    // Time spent inside a handler (a long print job); ticks that fall due meanwhile come late.
    void spend(int64_t ms) { m_now += ms; }

    // The program has ended: no more ticks.
    void stop() { m_stopped = true; }

private:
    friend class SimTimer;
    SimTimer* nextDue(int64_t until) const;

    EventDispatch& m_dispatch;
    std::vector<SimTimer*> m_timers;
    int64_t m_now = 0;
    bool m_stopped = false;
};

class SimTimer : public Timer {
public:
    SimTimer(SimClock& clock, std::string name);
    ~SimTimer() override;

    bool Enabled() const override { return m_enabled; }
    void Enabled(bool enabled) override;
    int Interval() const override { return m_interval; }
    void Interval(int milliseconds) override;

    bool counting() const { return m_enabled && m_interval > 0; }

private:
    friend class SimClock;
    void restart() { m_due = m_clock.m_now + m_interval; }

    SimClock& m_clock;
    std::string m_name;
    bool m_enabled = true;
    int m_interval = 0;
    int64_t m_due = 0;
};

} // namespace orivance
