#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace orivance {

// Tells a hung page from a live one: the page is asked every two seconds whether it still answers,
// and one that has not answered for ten seconds is hung. A pause of the kiosk's own event loop
// (the page's answers could not be taken) starts the count again rather than blaming the page.
// A slow machine is not a hung page: the ten seconds grow to twice the longest a page took to
// come up, or stayed silent and then answered after all (up to two minutes).
class PageWatchdog {
public:
    static constexpr int askEveryMs = 2000;
    static constexpr int hungAfterMs = 10000;
    static constexpr int longestHungAfterMs = 120000;

    PageWatchdog();
    PageWatchdog(const PageWatchdog&) = delete;
    PageWatchdog& operator=(const PageWatchdog&) = delete;

    // A new page: it has hungAfterMs to answer first.
    void watch();
    // The page has come up (its scripts run): how long that took sets the pace.
    void ready();
    void answered();
    void stop() { m_timer.stop(); }
    // The silence after which a page counts as hung on this machine.
    int hungAfter() const;

    std::function<void()> on_ask;
    std::function<void()> on_hung; // once per watch()

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_lastAnswer;
    QElapsedTimer m_lastTick;
    QElapsedTimer m_watched;
    qint64 m_slowest = 0; // the longest wait for a page that then answered after all
};

} // namespace orivance
