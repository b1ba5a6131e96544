#pragma once

#include "adapters/core/Trace.h"
#include "adapters/files/LocalPaths.h"
#include "adapters/player/CommandBudget.h"
#include "adapters/player/DeployedMovies.h"
#include "adapters/player/FlashStage.h"
#include "adapters/player/MoviePackage.h"
#include "adapters/player/PackageOnlyInterceptor.h"
#include "adapters/player/PackageSchemeHandler.h"
#include "adapters/player/PageWatchdog.h"
#include "adapters/player/PresentationBridge.h"
#include "adapters/player/PresentationPage.h"
#include "adapters/player/ReloadBackoff.h"
#include "adapters/player/ZoomGuard.h"
#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/PlayerControl.h"
#include "controller/interfaces/Screen.h"

#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orivance {

// The presentation player on Qt WebEngine. A movie is an HTML5 package, or a Flash movie played by
// the bundled emulator, shown from its own private scheme in a profile that keeps nothing and
// reaches nothing else. The page talks to the player through window.kiosk; commands arrive
// through the dispatch point. A page whose renderer ends, or that stops answering, is shown again
// from its beginning with the variables it had, after a pause that grows while it keeps failing.
class PlayerControlLinux : public PlayerControl, public MovieChoice {
public:
    // Before the application object exists: the private scheme, the web engine's switches.
    static void prepareProcess();

    // The player lives in the window, which must outlive it.
    PlayerControlLinux(QWidget& window, const Screen& screen, const LocalPaths& paths,
                       EventDispatch& dispatch, Trace& trace);
    PlayerControlLinux(const PlayerControlLinux&) = delete;
    PlayerControlLinux& operator=(const PlayerControlLinux&) = delete;

    void Left(float twips) override;
    void Top(float twips) override;
    void Width(float twips) override;
    void Height(float twips) override;
    // A file that cannot be shown leaves a black screen and a log line; it is not an error.
    void Movie(const std::string& path) override;
    std::string Movie() const override { return m_movie; }
    void StopPlay() override;
    void SetVariable(const std::string& name, const std::string& value) override;

    void useDeployedMovies(const DeployedMovies* movies) override { m_deployed = movies; }

    // The page, for tests and benchmarks that watch it.
    QWebEnginePage& page() { return m_page; }

private:
    struct Variable {
        QString name;
        QString value;
    };

    void place();
    // The deployed copy of the movie where there is a good one, else the program folder's.
    // deployedCopy: set to the fleet's copy when that is what was opened.
    std::unique_ptr<MovieFiles> open(const std::filesystem::path& local, std::string& deployedCopy);
    // The movie file itself: a Flash movie on its stage, or an HTML5 package.
    std::unique_ptr<MovieFiles> openFile(const std::filesystem::path& file);
    void showPackage();
    void showBlack();
    void onReady(const QString& load);
    void onCommand(const QString& load, const QString& command, const QString& args);
    void onRendererGone(QWebEnginePage::RenderProcessTerminationStatus status, int code);
    void onTitle(const QString& title);
    void onHung();
    // Shows the movie again once the pause for its failures is over.
    void recover();
    void capRenderer();
    void dropped();

    const Screen& m_screen;
    const LocalPaths& m_paths;
    EventDispatch& m_dispatch;
    Trace& m_trace;
    const DeployedMovies* m_deployed = nullptr;

    // In this order, so that the view goes before its page and the page before its profile.
    PackageSchemeHandler m_scheme;
    PackageOnlyInterceptor m_interceptor;
    ZoomGuard m_zoomGuard;
    PresentationBridge m_bridge;
    QWebChannel m_channel;
    QWebEngineProfile m_profile;
    PresentationPage m_page;
    QWebEngineView m_view;
    PageWatchdog m_watchdog;
    ReloadBackoff m_backoff;
    QTimer m_reload;
    CommandBudget m_budget;
    QTimer m_droppedReport;
    long m_dropped = 0;

    float m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    std::string m_movie;
    std::unique_ptr<MovieFiles> m_package; // an HTML5 package, or a Flash movie's stage
    FlashStage* m_flash = nullptr;         // m_package when it is a Flash movie
    bool m_dropReported = false;           // this load's one line about a variable it missed
    bool m_failureReported = false;        // this load's one line about the emulator failing
    int m_loads = 0;
    QString m_load; // the host of the load being shown
    ReloadBackoff::Clock::time_point m_shownAt;
    bool m_hung = false; // the renderer is being ended because its page hung
    pid_t m_cappedRenderer = 0;
    bool m_ready = false;           // the page has taken its early variables
    std::vector<Variable> m_early;  // set before the page was ready, in order
    std::vector<Variable> m_latest; // each variable's last value, for a reload
};

} // namespace orivance
