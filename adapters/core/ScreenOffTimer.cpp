/*
 * Re-arms a single-shot timer until the window has started, then calls on_begin and arms it no
 * more.
 */
#include "adapters/core/ScreenOffTimer.h"

#include <algorithm>

namespace orivance {

ScreenOffTimer::ScreenOffTimer(std::optional<ScreenOffWindow> window) : m_window(window) {
    if (!m_window)
        return;
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
    m_timer.start(0);
}

void ScreenOffTimer::look() {
    const auto until = m_window->untilStart(ScreenOffWindow::now());
    if (until.count() == 0) {
        if (on_begin)
            on_begin();
        return;
    }
    // Three hours before the start this waits 60 s, 20 seconds before it 20 s.
    m_timer.start(
        std::chrono::milliseconds(std::min<std::chrono::seconds>(until, std::chrono::minutes(1))));
}

} // namespace orivance
