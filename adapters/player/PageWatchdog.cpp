#include "adapters/player/PageWatchdog.h"

#include <algorithm>

namespace orivance {

PageWatchdog::PageWatchdog() {
    m_timer.setInterval(askEveryMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

void PageWatchdog::watch() {
    m_lastAnswer.start();
    m_lastTick.start();
    m_watched.start();
    m_timer.start();
}

void PageWatchdog::ready() {
    m_slowest = std::max(m_slowest, m_watched.elapsed());
    answered();
}

void PageWatchdog::answered() { m_slowest = std::max(m_slowest, m_lastAnswer.restart()); }

int PageWatchdog::hungAfter() const {
    return static_cast<int>(std::clamp<qint64>(2 * m_slowest, hungAfterMs, longestHungAfterMs));
}

void PageWatchdog::tick() {
    if (m_lastTick.restart() > 2 * qint64{askEveryMs})
        m_lastAnswer.start(); // we were not listening; the page gets its time again
    if (m_lastAnswer.elapsed() >= hungAfter()) {
        m_timer.stop();
        if (on_hung)
            on_hung();
        return;
    }
    if (on_ask)
        on_ask();
}

} // namespace orivance
