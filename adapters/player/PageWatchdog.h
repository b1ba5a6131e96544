#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace orivance {

// Tells a hung page from a live one: the page is asked every two seconds whether it still answers,
// and one that has not answered for ten seconds is hung. A pause of the kiosk's own event loop
// (the page's answers could not be taken) starts the count again rather than blaming the page.
class PageWatchdog {
public:
    static constexpr int askEveryMs = 2000;
    static constexpr int hungAfterMs = 10000;

    PageWatchdog();
    PageWatchdog(const PageWatchdog&) = delete;
    PageWatchdog& operator=(const PageWatchdog&) = delete;

    // A new page: it has hungAfterMs to answer first.
    void watch();
    void answered() { m_lastAnswer.start(); }
    void stop() { m_timer.stop(); }

    std::function<void()> on_ask;
    std::function<void()> on_hung; // once per watch()

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_lastAnswer;
    QElapsedTimer m_lastTick;
};

} // namespace orivance
