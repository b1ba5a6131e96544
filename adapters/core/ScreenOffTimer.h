#pragma once

#include "adapters/core/ScreenOffWindow.h"

#include <QTimer>

#include <functional>
#include <optional>

namespace orivance {

// Says when the screen-off window begins, by the wall clock: looked at again at least once a
// minute, so that a clock set while the kiosk runs (time synchronisation after boot) is followed.
// Lives on the event thread.
class ScreenOffTimer {
public:
    // No window: it never says. The first look is at the event loop's first turn.
    explicit ScreenOffTimer(std::optional<ScreenOffWindow> window);
    ScreenOffTimer(const ScreenOffTimer&) = delete;
    ScreenOffTimer& operator=(const ScreenOffTimer&) = delete;

    // The window has begun (once).
    std::function<void()> on_begin;

private:
    void look();

    std::optional<ScreenOffWindow> m_window;
    QTimer m_timer;
};

} // namespace orivance
