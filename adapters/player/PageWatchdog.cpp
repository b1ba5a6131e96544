#include "adapters/player/PageWatchdog.h"

#include <algorithm>
#include <utility>

namespace orivance {

namespace {

// How late a timer may fire before the kiosk's loop counts as paused.
constexpr qint64 lateMs = 1000;

} // namespace

PageWatchdog::PageWatchdog() {
    m_timer.setInterval(askEveryMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer); // a coarse one may fire half a second early
    QObject::connect(&m_deadline, &QTimer::timeout, [this] {
        if (paused(m_deadlineDue))
            return;
        stop();
        if (on_hung)
            on_hung();
    });
}

void PageWatchdog::watch() {
    m_watched.start();
    m_nextTick = askEveryMs;
    waitForAnswer();
    m_timer.start();
}

void PageWatchdog::answered() {
    if (m_askedAt < 0)
        return;
    m_slowest = std::max(m_slowest, m_watched.elapsed() - std::exchange(m_askedAt, -1));
    m_deadline.stop();
}

void PageWatchdog::stop() {
    m_timer.stop();
    m_deadline.stop();
    m_askedAt = -1;
}

int PageWatchdog::hungAfter() const {
    return static_cast<int>(std::clamp<qint64>(2 * m_slowest, hungAfterMs, longestHungAfterMs));
}

void PageWatchdog::waitForAnswer() {
    m_askedAt = m_watched.elapsed();
    m_deadlineDue = m_askedAt + hungAfter();
    m_deadline.start(hungAfter());
}

bool PageWatchdog::paused(qint64 due) {
    if (m_watched.elapsed() - due <= lateMs)
        return false;
    if (m_askedAt >= 0)
        waitForAnswer(); // we were not listening: the page gets its time again
    return true;
}

void PageWatchdog::tick() {
    paused(std::exchange(m_nextTick, m_watched.elapsed() + askEveryMs));
    if (m_askedAt < 0)
        waitForAnswer();
    if (on_ask)
        on_ask();
}

} // namespace orivance
