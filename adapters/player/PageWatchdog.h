#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace orivance {

// Tells a hung page from a live one: the page is asked every five seconds whether it still
// answers, and one that leaves an ask unanswered for ten seconds, or a new one that does not come
// up in as long, is hung. Each ask and its answer wake the kiosk, so they come seldom; a deadline
// set with the ask finds the silence at its end. A pause of the kiosk's own event loop (a timer
// more than a second late: the page's answers could not be taken) starts the count again rather
// than blaming the page. A slow machine is not a hung page: the ten seconds grow to twice the
// longest a page took to come up, or to answer an ask after all (up to two minutes). All on the
// thread that made it.
class PageWatchdog {
public:
    static constexpr int askEveryMs = 5000;
    static constexpr int hungAfterMs = 10000;
    static constexpr int longestHungAfterMs = 120000;

    PageWatchdog();
    PageWatchdog(const PageWatchdog&) = delete;
    PageWatchdog& operator=(const PageWatchdog&) = delete;

    // A new page: it has hungAfter() to come up.
    void watch();
    // The page has come up (its scripts run): how long that took sets the pace.
    void ready() { answered(); }
    void answered();
    void stop();
    // The silence after which a page counts as hung on this machine.
    int hungAfter() const;

    std::function<void()> on_ask;
    std::function<void()> on_hung; // once per watch()

private:
    void tick();
    // Waits for an answer from now on, for hungAfter().
    void waitForAnswer();
    // Whether a timer due at `due` (ms of m_watched) fired so late that the loop must have
    // paused; the page is then given its time again.
    bool paused(qint64 due);

    QTimer m_timer;
    QTimer m_deadline;
    QElapsedTimer m_watched;
    qint64 m_nextTick = 0;    // when the ask is due, in ms of m_watched
    qint64 m_askedAt = -1;    // since when an answer is awaited, likewise; -1 while none is
    qint64 m_deadlineDue = 0; // likewise
    qint64 m_slowest = 0;     // the longest a page took to come up, or to answer
};

} // namespace orivance
