#pragma once

#include "adapters/core/Trace.h"
#include "adapters/files/LocalPaths.h"
#include "adapters/player/CommandBudget.h"
#include "adapters/player/DeployedMovies.h"
#include "adapters/player/FlashStage.h"
#include "adapters/player/MovieFiles.h"
#include "adapters/player/PageVariables.h"
#include "adapters/player/PlayerEngine.h"
#include "adapters/player/RendererGuard.h"
#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/PlayerControl.h"
#include "controller/interfaces/Screen.h"

#include <QTimer>
#include <QWebEngineView>

#include <filesystem>
#include <memory>
#include <string>

namespace orivance {

// The presentation player on Qt WebEngine. A movie is an HTML5 package, or a Flash movie played by
// the bundled emulator, shown from its own private scheme in a profile that keeps nothing and
// reaches nothing else (the engine). The page talks to the player through window.kiosk; commands
// arrive through the dispatch point under the handler's name. A page whose renderer ends, or that
// stops answering, is shown again from its beginning with the variables it had (the renderer
// guard, the page variables).
class PlayerControlLinux : public PlayerControl, public MovieChoice {
public:
    // Before the application object exists: the private scheme, the web engine's switches.
    static void prepareProcess() { PlayerEngine::prepareProcess(); }

    // The player lives in the window, which must outlive it. The movie's commands are run as the
    // handler named.
    PlayerControlLinux(QWidget& window, const Screen& screen, const LocalPaths& paths,
                       EventDispatch& dispatch, std::string handler, Trace& trace);
    ~PlayerControlLinux() override;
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
    void showAgain(const std::string& name) override;

    // The staff's code for leaving the kiosk from the page (kiosk.staffCode); empty: no way out.
    // Before the first movie.
    void staffCode(std::string code) { m_engine.bridge().setStaffCode(std::move(code)); }

    // The page, for tests and benchmarks that watch it.
    QWebEnginePage& page() { return m_engine.page(); }

private:
    void place();
    // The deployed copy of the movie where there is a good one, else the program folder's.
    // deployedCopy: set to the fleet's copy when that is what was opened; deployedFailure: why the
    // fleet's copy could not be opened, when the program folder's was.
    std::unique_ptr<MovieFiles> open(const std::filesystem::path& local, std::string& deployedCopy,
                                     std::string& deployedFailure);
    // The movie file itself: a Flash movie on its stage, or an HTML5 package.
    std::unique_ptr<MovieFiles> openFile(const std::filesystem::path& file);
    void showPackage();
    void showBlack();
    void onReady(const QString& load);
    void onCommand(const QString& load, const QString& command, const QString& args);
    void onTitle(const QString& title);
    // Asks the Flash stage, in its own world, whether the emulator failed; reports it once.
    void askStage();
    void stageFailed(QString reason);
    void onFailed();
    void dropped();

    const Screen& m_screen;
    const LocalPaths& m_paths;
    EventDispatch& m_dispatch;
    const std::string m_handler;
    Trace& m_trace;
    const DeployedMovies* m_deployed = nullptr;

    // In this order, so that the view goes before the engine's page.
    PlayerEngine m_engine;
    QWebEngineView m_view;
    RendererGuard m_guard;
    PageVariables m_variables;
    CommandBudget m_budget;
    QTimer m_droppedReport;
    long m_dropped = 0;           // over the budget, since the last report
    long m_refused = 0;           // too long to take, since the last report
    int64_t m_longestRefused = 0; // characters

    float m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    std::string m_movie;
    std::unique_ptr<MovieFiles> m_package; // an HTML5 package, or a Flash movie's stage
    FlashStage* m_flash = nullptr;         // m_package when it is a Flash movie
    bool m_failureReported = false;        // this load's one line about the emulator failing
    int m_loads = 0;
    QString m_load; // the host of the load being shown
};

} // namespace orivance
