#include "adapters/core/TimerLinux.h"

#include "controller/interfaces/RuntimeError.h"

namespace orivance {

TimerLinux::TimerLinux(EventDispatch& dispatch, std::string name)
    : m_dispatch(dispatch), m_name(std::move(name)) {
    // Precise, so that "half a second" is half a second; Qt reschedules a late timer from now, so
    // a tick held up by a long handler comes once, not in a burst.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (on_timer)
            m_dispatch.Run(m_name, on_timer);
    });
}

void TimerLinux::Enabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

void TimerLinux::Interval(int milliseconds) {
    if (milliseconds < 0 || milliseconds > 65535)
        throw RuntimeError(RuntimeError::InvalidPropertyValue, "Invalid property value");
    m_interval = milliseconds;
    restart();
}

void TimerLinux::restart() {
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

} // namespace orivance
