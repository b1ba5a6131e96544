#pragma once

#include "adapters/core/Trace.h"
#include "adapters/player/PageWatchdog.h"
#include "adapters/player/PresentationBridge.h"
#include "adapters/player/PresentationPage.h"
#include "adapters/player/ReloadBackoff.h"

#include <QTimer>

#include <functional>
#include <string>
#include <sys/types.h>

namespace orivance {

// Keeps a movie's page alive: its render process is held to a memory cap, and a page whose
// renderer ends (a crash, the cap) or that stops answering (its renderer is ended) fails. The
// movie is then shown again, after a pause that grows while it keeps failing.
class RendererGuard {
public:
    // The page and the bridge must outlive the guard.
    RendererGuard(PresentationPage& page, PresentationBridge& bridge, Trace& trace);
    RendererGuard(const RendererGuard&) = delete;
    RendererGuard& operator=(const RendererGuard&) = delete;

    // The controller chose a movie: what failed before no longer counts, and no reload is due.
    void reset();
    // The movie's page has just been loaded; from now on it must answer.
    void watch(const std::string& movie);
    // The page being watched has come up (its scripts run).
    void ready() { m_watchdog.ready(); }
    // The page being watched has spoken.
    void answered() { m_watchdog.answered(); }
    // No movie is shown: nothing to watch.
    void stop();

    // The page failed: what it still says is not to be heard. Then the reload is timed.
    std::function<void()> on_failed;
    // The pause after a failure is over: show the movie again (and watch() it).
    std::function<void()> on_reload;

private:
    void rendererGone(QWebEnginePage::RenderProcessTerminationStatus status, int code);
    void hung();
    void failed();
    void capRenderer();

    PresentationPage& m_page;
    Trace& m_trace;
    PageWatchdog m_watchdog;
    ReloadBackoff m_backoff;
    QTimer m_reload;
    std::string m_movie;     // shown, or to be shown again; "" without a movie
    bool m_watching = false; // the page shown is the movie's, and has not failed
    bool m_hung = false;     // the renderer is being ended because its page hung
    ReloadBackoff::Clock::time_point m_shownAt;
    pid_t m_cappedRenderer = 0;
};

} // namespace orivance
