/*
 * Shows one movie at a time in a web view and carries variables in and commands out. Movie() opens
 * the file, starts the variables and calls showPackage(), which gives the load a name that is also
 * its host. The page's signals bring that name back, and the handlers compare it with m_load to
 * ignore a page already replaced. When the guard reports a failure, onFailed() readies the
 * variables, and its reload callback shows the same open package under a new name.
 */
#include "adapters/player/PlayerControlLinux.h"

#include "adapters/core/Log.h"
#include "adapters/player/FlashMovie.h"
#include "adapters/player/MoviePackage.h"
#include "controller/interfaces/MovieCodes.h"

#include <algorithm>
#include <utility>

namespace orivance {

PlayerControlLinux::PlayerControlLinux(QWidget& window, const Screen& screen,
                                       const LocalPaths& paths, EventDispatch& dispatch,
                                       std::string handler, Trace& trace)
    : m_screen(screen), m_paths(paths), m_dispatch(dispatch), m_handler(std::move(handler)),
      m_trace(trace), m_view(&window), m_guard(m_engine.page(), m_engine.bridge(), trace),
      m_variables(m_engine.bridge()) {
    PresentationBridge& bridge = m_engine.bridge();
    PresentationPage& page = m_engine.page();
    QObject::connect(&bridge, &PresentationBridge::commandRaised, &page,
                     [this](const QString& load, const QString& command, const QString& args) {
                         onCommand(load, command, args);
                     });
    QObject::connect(&bridge, &PresentationBridge::commandRefused, &page,
                     [this](const QString& load, qsizetype length) {
                         if (load != m_load)
                             return;
                         m_longestRefused = std::max(m_longestRefused, int64_t{length});
                         // The first refusal starts the one-second timer, unless a dropped command
                         // has started it already; both counts go out in the same report.
                         if (m_refused++ == 0 && m_dropped == 0)
                             m_droppedReport.start();
                     });
    QObject::connect(&bridge, &PresentationBridge::pageReady, &page,
                     [this](const QString& load) { onReady(load); });
    // The emulator's failure is asked after with each question of the watchdog, and when the
    // title changes (where the stage also writes it, for people).
    QObject::connect(&bridge, &PresentationBridge::ask, &page, [this] { askStage(); });
    QObject::connect(&page, &QWebEnginePage::titleChanged, &page,
                     [this](const QString& title) { onTitle(title); });
    QObject::connect(&bridge, &PresentationBridge::answered, &page, [this](const QString& load) {
        if (load == m_load)
            m_guard.answered();
    });
    m_guard.on_failed = [this] { onFailed(); };
    m_guard.on_reload = [this] {
        if (m_package)
            showPackage();
    };
    m_droppedReport.setSingleShot(true);
    m_droppedReport.setInterval(1000);
    QObject::connect(&m_droppedReport, &QTimer::timeout, &page, [this] { dropped(); });

    m_view.setPage(&page);
    m_view.setContextMenuPolicy(Qt::NoContextMenu);
    place();
}

PlayerControlLinux::~PlayerControlLinux() {
    // The engine goes after the movie, and may still start requests while it does.
    m_engine.scheme().serve({}, nullptr);
}

void PlayerControlLinux::Left(float twips) {
    m_left = twips;
    place();
}

void PlayerControlLinux::Top(float twips) {
    m_top = twips;
    place();
}

void PlayerControlLinux::Width(float twips) {
    m_width = twips;
    place();
}

void PlayerControlLinux::Height(float twips) {
    m_height = twips;
    place();
}

// The four values arrive one at a time, so the whole rectangle is worked out again after each. At
// 15 twips a pixel, a width of 15360 gives 1024 pixels.
void PlayerControlLinux::place() {
    const float x = m_screen.TwipsPerPixelX();
    const float y = m_screen.TwipsPerPixelY();
    m_view.setGeometry(qRound(m_left / x), qRound(m_top / y), qRound(m_width / x),
                       qRound(m_height / y));
}

void PlayerControlLinux::Movie(const std::string& path) {
    m_movie = path;
    m_guard.reset();
    // The handler holds a plain pointer to the package, so it has to let go before reset()
    // destroys it. m_flash points to the same object and is cleared with it.
    m_engine.scheme().serve({}, nullptr);
    m_package.reset();
    m_flash = nullptr;
    m_failureReported = false;
    // StopPlay() mutes the page, and the page outlives the movie: without this the next one would
    // play in silence.
    m_engine.page().setAudioMuted(false);
    std::string deployed;
    std::string deployedFailure;
    std::string failure;
    try {
        if (path.empty())
            throw MovieError("no movie");
        const auto local = m_paths.resolve(path);
        if (!local)
            throw MovieError("no local folder for " + path);
        m_package = open(*local, deployed, deployedFailure);
    } catch (const MovieError& error) {
        failure = error.what();
    }
    // By now openFile() has set m_flash if this is a Flash movie. The variables start before the
    // page is shown, so that ready() is false when the new page reports in and onReady() does not
    // take it for a repeat.
    m_variables.start(path, m_flash);
    if (m_package) {
        showPackage();
    } else {
        // An empty path gives a black screen without a log line, though the event below still
        // carries "no movie" as the failure.
        if (!path.empty())
            logLine("movie: " + failure + "; the screen stays black");
        showBlack();
    }
    m_trace.events.raise(kioskEvent::MovieLoaded{path, deployed, failure, deployedFailure});
}

std::unique_ptr<MovieFiles> PlayerControlLinux::open(const std::filesystem::path& local,
                                                     std::string& deployedCopy,
                                                     std::string& deployedFailure) {
    // With no deployed movies in use the choice is the local file itself, and the attempt below is
    // skipped.
    const std::filesystem::path deployed = m_deployed ? m_deployed->choose(local) : local;
    if (deployed != local) {
        try {
            auto movie = openFile(deployed);
            deployedCopy = deployed.string();
            return movie;
        } catch (const MovieError& error) {
            // It was checked when it came; the program folder's copy is still there to show.
            deployedFailure = error.what();
            logLine(std::string("movie: deployed ") + error.what() + "; showing " + local.string());
        }
    }
    // Nothing is caught here: a MovieError about the local file goes on to Movie(), which shows
    // black.
    return openFile(local);
}

std::unique_ptr<MovieFiles> PlayerControlLinux::openFile(const std::filesystem::path& file) {
    if (!FlashMovie::isFlashMovie(file))
        return std::make_unique<MoviePackage>(file);
    auto stage = std::make_unique<FlashStage>(file, FlashStage::emulatorFolder());
    // Set only once the stage is built. If its constructor throws, m_flash stays null and open()
    // can still turn to the local file, which may be a package.
    m_flash = stage.get();
    return stage;
}

void PlayerControlLinux::showAgain(const std::string& name) {
    const auto local = m_movie.empty() ? std::nullopt : m_paths.resolve(m_movie);
    // Only the last part of the resolved path is compared: a movie at shows/intro.zip answers to
    // "intro.zip", not to "shows/intro.zip".
    if (!local || local->filename() != name)
        return;
    // As the controller loads a movie: with the music code, never the last code it was handed.
    const std::vector<std::pair<QString, QString>> kept = m_variables.states();
    // Movie() empties the variables through start(), so their states had to be copied out before
    // this call.
    Movie(m_movie);
    if (m_package) {
        for (const auto& [variable, value] : kept)
            m_variables.set(variable, value);
    }
}

// Names each load anew, m1, then m2 and so on, also when the same movie is shown again, so that
// requests and signals of the page before no longer match. The handler has to serve the new host
// before the page is shown, or the request for index.html would be denied.
void PlayerControlLinux::showPackage() {
    m_load = QString("m%1").arg(++m_loads);
    m_engine.scheme().serve(m_load, m_package.get());
    m_budget.refill();
    m_engine.page().show(
        QUrl(QString("%1://%2/index.html").arg(PackageSchemeHandler::scheme, m_load)));
    m_guard.watch(m_movie);
}

// With no movie to watch, the guard is stopped and the load's name cleared, so that refused
// commands of the old page are no longer counted.
void PlayerControlLinux::showBlack() {
    m_guard.stop();
    m_load.clear();
    m_engine.page().show(QUrl("about:blank"));
}

void PlayerControlLinux::StopPlay() {
    m_trace.record("player", "StopPlay");
    // Muted here as well as told to stop, so that the silence does not wait for the page's own
    // scripts. The movie stays loaded.
    m_engine.page().setAudioMuted(true);
    emit m_engine.bridge().stop();
}

void PlayerControlLinux::SetVariable(const std::string& name, const std::string& value) {
    const bool code = name == movieCodes::variable;
    // Raised even when no movie is there to take the variable. The value is looked at only when
    // the name is movieCodes::variable: a card code under another name counts as no bridge. The
    // card test comes first and wins if both would match.
    m_trace.events.raise(
        kioskEvent::VariableSet{name, value,
                                !code                             ? kioskEvent::Bridge::none
                                : movieCodes::isCardCode(value)   ? kioskEvent::Bridge::cardReader
                                : movieCodes::isSerialCode(value) ? kioskEvent::Bridge::serialPort
                                                                  : kioskEvent::Bridge::none});
    if (!m_package)
        return; // no movie to take it
    m_variables.set(QString::fromStdString(name), QString::fromStdString(value));
}

void PlayerControlLinux::onReady(const QString& load) {
    // A page counts as ready once a load. ready() stays true until start() or reload(), so a
    // repeated signal reaches neither the guard nor the variables.
    if (!m_package || load != m_load || m_variables.ready())
        return;
    m_guard.ready();
    m_variables.pageReady();
}

void PlayerControlLinux::onCommand(const QString& load, const QString& command,
                                   const QString& args) {
    if (!m_package || load != m_load)
        return; // from a page that is being replaced
    // Not an answer to the watchdog: a script stuck in a loop can raise commands all the while.
    if (!m_budget.take(CommandBudget::Clock::now())) {
        if (m_dropped++ == 0 && m_refused == 0)
            m_droppedReport.start();
        return;
    }
    const std::string commandText = command.toStdString();
    const std::string argsText = args.toStdString();
    m_trace.events.raise(kioskEvent::MovieCommand{commandText, argsText});
    // The function holds both texts by reference, so Run() has to call it before this method
    // returns.
    m_dispatch.Run(m_handler, [&] {
        if (on_fs_command)
            on_fs_command(commandText, argsText);
    });
}

void PlayerControlLinux::onFailed() {
    m_load.clear(); // what the failed page still says is not heard
    // Puts the variables back to waiting for a page. The package stays open, and on_reload shows
    // it again under the next load's name.
    m_variables.reload();
    if (m_flash)
        m_failureReported = false;
}

void PlayerControlLinux::dropped() {
    if (m_dropped > 0) {
        m_trace.record("player", "dropped", {{"commands", int64_t{m_dropped}}});
        m_engine.page().log().line(QString("presentation raised %1 commands beyond %2 a second; "
                                           "they were dropped")
                                       .arg(m_dropped)
                                       .arg(CommandBudget::perSecond));
    }
    if (m_refused > 0) {
        m_trace.record("player", "refused",
                       {{"commands", int64_t{m_refused}}, {"longest", m_longestRefused}});
        m_engine.page().log().line(QString("presentation raised %1 commands of up to %2 "
                                           "characters, past the %3 a command may carry; they "
                                           "were refused")
                                       .arg(m_refused)
                                       .arg(m_longestRefused)
                                       .arg(PresentationBridge::longestArgs));
    }
    // The counts must go back to zero together: the timer starts only when one of them leaves zero
    // while the other is zero, so a count left standing would keep later reports from coming.
    m_dropped = 0;
    m_refused = 0;
    m_longestRefused = 0;
}

void PlayerControlLinux::onTitle(const QString& title) {
    if (!m_flash)
        return;
    // The stage says so once a load; the movie could say so too, so it goes to the page's log.
    if (title == "Flash movie has its own SetVariable")
        m_engine.page().log().line(QString::fromStdString(
            m_movie + " registers a SetVariable callback of its own; the variables set while it "
                      "plays go to it"));
    // Whatever the title says, it only prompts the question; the reason for a failure is read from
    // stageFailure() in the stage's own world.
    askStage();
}

void PlayerControlLinux::askStage() {
    if (!m_flash || m_failureReported)
        return;
    // The answer comes later, when another load may be showing or an earlier ask may have reported
    // the failure. So the callback keeps the name of the load it asked and checks everything
    // again: an answer for m4 that comes during m5 is dropped. Where stageFailure is not defined,
    // the script gives an empty string, which counts as no failure.
    m_engine.page().runJavaScript(
        "typeof stageFailure === 'function' ? stageFailure() : ''", PlayerEngine::stageWorld,
        [this, load = m_load](const QVariant& answer) {
            const QString failure = answer.toString();
            if (!failure.isEmpty() && load == m_load && m_flash && !m_failureReported)
                stageFailed(failure);
        });
}

void PlayerControlLinux::stageFailed(QString reason) {
    m_failureReported = true;
    // A line break in the reason would start a new line in the log, so each control character
    // becomes a space.
    for (QChar& c : reason) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    // Written straight to the log, since m_failureReported already keeps it to one line a load;
    // the page's log could withhold it after a flood.
    logLine("movie: " + m_movie + " cannot be played by the Flash emulator (" +
            reason.toStdString() + "); the screen stays black");
    m_trace.events.raise(kioskEvent::MovieFailed{m_movie, "the Flash emulator cannot play it: " +
                                                              reason.toStdString()});
}

} // namespace orivance
