/*
 * Shows one movie at a time in a web view placed by twip coordinates. Movie() opens the file, and
 * showPackage() serves it under a new host name, kept in m_load. The page's reports carry that
 * name, so onReady() and onCommand() can drop those of another load. Variables set before an HTML5
 * page is ready wait in m_early, while m_latest holds the values to restore when the renderer
 * process ends. prepareProcess() has to run before the application object exists, as Qt requires
 * of scheme registration and of the shared context attribute.
 */
#include "platform/linux/player/WebPlayer.h"

#include "platform/linux/core/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace orivance {

namespace {

QString resourceText(const QString& name) {
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// window.kiosk and the web channel client it speaks through, in the page's own world so that the
// presentation sees it without including anything.
QWebEngineScript kioskScript() {
    QWebEngineScript script;
    script.setName("kiosk");
    // The web channel client comes first because kiosk.js builds on it. Both run at document
    // creation, before the page's own scripts, so those find window.kiosk in place.
    script.setSourceCode(resourceText(":/qtwebchannel/qwebchannel.js") +
                         resourceText(":/player/kiosk.js"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

void WebPlayer::prepareProcess() {
    QWebEngineUrlScheme scheme(PackageSchemeHandler::scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure like https: a presentation has the APIs of a secure context (AudioWorklet, for one).
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine's report of its graphics set-up, at every start, is not for the journal.
    QLoggingCategory::setFilterRules("qt.webenginecontext.info=false");
    // The renderer's sandbox cannot start as root; anyone else keeps it, whatever the
    // environment asks for.
    const bool root = ::geteuid() == 0;
    if (root)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    else
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // No developer tools either.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    QByteArrayList flags;
    // Splitting an unset variable or doubled spaces yields empty parts, which are dropped. For a
    // user other than root, "--disable-gpu-sandbox" is removed too, while "--disable-gpu" stays.
    for (const QByteArray& flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ')) {
        const bool unsandboxing =
            flag == "--no-sandbox" || (flag.startsWith("--disable-") && flag.endsWith("-sandbox"));
        if (!flag.isEmpty() && (root || !unsandboxing))
            flags << flag;
    }
    flags << "--disable-pinch"
          << "--overscroll-history-navigation=0";
    // Written back to the environment because the engine reads its switches there when it starts.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(' '));
}

WebPlayer::WebPlayer(QWidget& window, const Screen& screen, const LocalPaths& paths,
                     EventDispatch& dispatch, Trace& trace)
    : m_screen(screen), m_paths(paths), m_dispatch(dispatch), m_trace(trace), m_page(&m_profile),
      m_view(&window) {
    // The HTTP cache stays in memory and cookies are not written to disk, so neither carries over
    // to the next start.
    m_profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile.setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile.setSpellCheckEnabled(false);
    m_profile.setUrlRequestInterceptor(&m_interceptor);
    m_profile.installUrlSchemeHandler(PackageSchemeHandler::scheme, &m_scheme);
    QObject::connect(&m_profile, &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    m_channel.registerObject("kiosk", &m_bridge);
    m_page.setWebChannel(&m_channel);
    m_page.scripts().insert(kioskScript());
    // With m_page as the context object, these connections end when the page is destroyed.
    QObject::connect(&m_bridge, &PresentationBridge::commandRaised, &m_page,
                     [this](const QString& load, const QString& command, const QString& args) {
                         onCommand(load, command, args);
                     });
    QObject::connect(&m_bridge, &PresentationBridge::pageReady, &m_page,
                     [this](const QString& load) { onReady(load); });
    QObject::connect(&m_page, &QWebEnginePage::titleChanged, &m_page,
                     [this](const QString& title) { onTitle(title); });
    QObject::connect(&m_page, &QWebEnginePage::renderProcessTerminated, &m_page,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         onRendererGone(status, code);
                     });

    m_view.setPage(&m_page);
    m_view.setContextMenuPolicy(Qt::NoContextMenu);
    // Installed on the application, the filter sees events before their receivers do, including
    // those for widgets the web view creates inside itself.
    QCoreApplication::instance()->installEventFilter(&m_zoomGuard);
    place();
}

void WebPlayer::Left(float twips) {
    m_left = twips;
    place();
}

void WebPlayer::Top(float twips) {
    m_top = twips;
    place();
}

void WebPlayer::Width(float twips) {
    m_width = twips;
    place();
}

void WebPlayer::Height(float twips) {
    m_height = twips;
    place();
}

// Each setter stores its value and places the view again from all four. Where a pixel is 15 twips,
// a width of 9600 becomes 640 pixels; the two axes have their own scale.
void WebPlayer::place() {
    const float x = m_screen.TwipsPerPixelX();
    const float y = m_screen.TwipsPerPixelY();
    m_view.setGeometry(qRound(m_left / x), qRound(m_top / y), qRound(m_width / x),
                       qRound(m_height / y));
}

void WebPlayer::Movie(const std::string& path) {
    m_trace.record("player", "Movie", {{"path", path}});
    m_movie = path;
    // The scheme handler and m_flash point into m_package without owning it. The handler is
    // detached before the package is destroyed, and m_flash is cleared before anything can use it
    // again.
    m_scheme.serve({}, nullptr);
    m_package.reset();
    m_flash = nullptr;
    m_dropReported = false;
    m_failureReported = false;
    m_ready = false;
    m_early.clear();
    m_latest.clear();
    // Undoes the muting by StopPlay(), which otherwise lasts.
    m_page.setAudioMuted(false);
    if (path.empty()) {
        showBlack();
        return;
    }
    try {
        const auto local = m_paths.resolve(path);
        if (!local)
            throw MovieError("no local folder for " + path);
        m_package = open(*local);
    } catch (const MovieError& error) {
        logLine(std::string("movie: ") + error.what() + "; the screen stays black");
        showBlack();
        return;
    }
    showPackage();
}

// Tries the deployed copy first and falls back to the local file if that one cannot be opened. A
// MovieError from the local file goes on to Movie(), which then shows black.
std::unique_ptr<MovieFiles> WebPlayer::open(const std::filesystem::path& local) {
    const std::filesystem::path deployed = m_deployed ? m_deployed->choose(local) : local;
    if (deployed != local) {
        try {
            auto movie = openFile(deployed);
            m_trace.record("player", "deployed", {{"file", deployed.string()}});
            return movie;
        } catch (const MovieError& error) {
            // It was checked when it came; the program folder's copy is still there to show.
            logLine(std::string("movie: deployed ") + error.what() + "; showing " + local.string());
        }
    }
    return openFile(local);
}

std::unique_ptr<MovieFiles> WebPlayer::openFile(const std::filesystem::path& file) {
    if (!FlashMovie::isFlashMovie(file))
        return std::make_unique<MoviePackage>(file);
    auto stage = std::make_unique<FlashStage>(file, FlashStage::emulatorFolder());
    // Observes the stage that the returned pointer owns. A non-null m_flash is how the other
    // methods know that a Flash movie is showing.
    m_flash = stage.get();
    return stage;
}

void WebPlayer::showPackage() {
    m_load = QString("m%1").arg(++m_loads);
    m_scheme.serve(m_load, m_package.get());
    m_page.show(QUrl(QString("%1://%2/index.html").arg(PackageSchemeHandler::scheme, m_load)));
}

void WebPlayer::showBlack() {
    m_load.clear();
    m_page.show(QUrl("about:blank"));
}

void WebPlayer::StopPlay() {
    m_trace.record("player", "StopPlay");
    m_page.setAudioMuted(true);
    emit m_bridge.stop();
}

void WebPlayer::SetVariable(const std::string& name, const std::string& value) {
    m_trace.record("player", "SetVariable", {{"name", name}, {"value", value}});
    if (!m_package)
        return; // no movie to take it
    const Variable variable{QString::fromStdString(name), QString::fromStdString(value)};
    // Removing the old entry before appending leaves one value per name, in the order last set:
    // a=1, b=2, a=3 leaves b=2, a=3. m_early, by contrast, keeps all three.
    std::erase_if(m_latest, [&](const Variable& v) { return v.name == variable.name; });
    m_latest.push_back(variable);
    if (m_flash) {
        // set() tells whether the stage could still take the variable. The first refusal is logged
        // and later ones are not, until another movie or a restart clears the mark.
        if (!m_flash->set(variable.name, variable.value) && !m_dropReported) {
            m_dropReported = true;
            logLine("movie: " + m_movie + " is a Flash movie, which takes variables only as it " +
                    "starts: " + name +
                    " and those set after it do not reach it before its next load");
        }
        return;
    }
    if (m_ready)
        emit m_bridge.variable(variable.name, variable.value);
    else
        m_early.push_back(variable);
}

// Delivers the waiting variables in the order they were set. A second ready report from the same
// load is ignored, so nothing is sent twice.
void WebPlayer::onReady(const QString& load) {
    if (!m_package || load != m_load || m_ready)
        return;
    m_ready = true;
    for (const Variable& variable : m_early)
        emit m_bridge.variable(variable.name, variable.value);
    m_early.clear();
}

void WebPlayer::onCommand(const QString& load, const QString& command, const QString& args) {
    if (!m_package || load != m_load)
        return; // from a page that is being replaced
    const std::string commandText = command.toStdString();
    const std::string argsText = args.toStdString();
    m_trace.record("player", "FSCommand", {{"command", commandText}, {"args", argsText}});
    // The lambda refers to the two local strings, so it must have finished by the time Run()
    // returns.
    m_dispatch.Run("ShockwaveFlash1_FSCommand", [&] {
        if (on_fs_command)
            on_fs_command(commandText, argsText);
    });
}

void WebPlayer::onRendererGone(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
    logLine("presentation renderer ended (status " + std::to_string(status) + ", code " +
            std::to_string(code) + ")" + (m_package ? "; showing " + m_movie + " again" : ""));
    if (!m_package)
        return;
    // The new page knows nothing of earlier variables. A Flash stage takes the latest values as it
    // restarts; for a package they go back into m_early, to be sent when the page reports ready.
    m_ready = false;
    if (m_flash) {
        QJsonObject variables;
        for (const Variable& variable : m_latest)
            variables.insert(variable.name, variable.value);
        m_flash->restart(variables);
        m_dropReported = false;
        m_failureReported = false;
    } else {
        m_early = m_latest;
    }
    // Not from inside the engine's own notification.
    QTimer::singleShot(0, &m_page, [this, load = m_load] {
        // Movie() may have been called before the timer fires. The load name then differs or the
        // package is gone, and the old movie is not brought back.
        if (m_package && m_load == load)
            showPackage();
    });
}

void WebPlayer::onTitle(const QString& title) {
    // The Flash stage's word that the emulator shows something other than the movie.
    if (!m_flash || m_failureReported || !title.startsWith("Flash movie failed: "))
        return;
    m_failureReported = true;
    // The prefix tested above is 20 characters long, so the reason starts at index 20; it is cut
    // to 200 characters. Replacing control characters, line breaks among them, keeps the message
    // on one log line.
    QString reason = title.mid(20, 200);
    for (QChar& c : reason) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    logLine("movie: " + m_movie + " cannot be played by the Flash emulator (" +
            reason.toStdString() + "); the screen stays black");
}

} // namespace orivance
