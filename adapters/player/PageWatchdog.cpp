#include "adapters/player/PageWatchdog.h"

namespace orivance {

PageWatchdog::PageWatchdog() {
    m_timer.setInterval(askEveryMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

void PageWatchdog::watch() {
    m_lastAnswer.start();
    m_lastTick.start();
    m_timer.start();
}

void PageWatchdog::tick() {
    if (m_lastTick.restart() > 2 * qint64{askEveryMs})
        m_lastAnswer.start(); // we were not listening; the page gets its time again
    if (m_lastAnswer.elapsed() >= hungAfterMs) {
        m_timer.stop();
        if (on_hung)
            on_hung();
        return;
    }
    if (on_ask)
        on_ask();
}

} // namespace orivance
