#include "adapters/player/PlayerControlLinux.h"

#include "adapters/core/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace orivance {

namespace {

// The memory a presentation may use: its script heap, and everything its render process maps
// (the script heap, pictures, audio and the engine's own). The shipped movies use under 200 MB.
constexpr int scriptHeapMb = 512;
constexpr rlim_t rendererDataBytes = rlim_t{1} << 30;

pid_t parentOf(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid …", where the name may hold anything but the last ')'.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toInt()) : 0;
}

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
    script.setSourceCode(resourceText(":/qtwebchannel/qwebchannel.js") +
                         resourceText(":/player/kiosk.js"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

QWebEngineScript lockdownScript() {
    QWebEngineScript script;
    script.setName("lockdown");
    script.setSourceCode(resourceText(":/player/lockdown.js"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    return script;
}

} // namespace

void PlayerControlLinux::prepareProcess() {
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
    for (const QByteArray& flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ')) {
        const bool unsandboxing =
            flag == "--no-sandbox" || (flag.startsWith("--disable-") && flag.endsWith("-sandbox"));
        if (!flag.isEmpty() && (root || !unsandboxing))
            flags << flag;
    }
    flags << "--disable-pinch"
          << "--overscroll-history-navigation=0";
    // A page's script heap is capped here; the renderer's whole memory once it is first seen.
    flags << "--js-flags=--max-old-space-size=" + QByteArray::number(scriptHeapMb);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(' '));
}

PlayerControlLinux::PlayerControlLinux(QWidget& window, const Screen& screen,
                                       const LocalPaths& paths, EventDispatch& dispatch,
                                       Trace& trace)
    : m_screen(screen), m_paths(paths), m_dispatch(dispatch), m_trace(trace), m_page(&m_profile),
      m_view(&window) {
    m_profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile.setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile.setSpellCheckEnabled(false);
    m_profile.setUrlRequestInterceptor(&m_interceptor);
    m_profile.installUrlSchemeHandler(PackageSchemeHandler::scheme, &m_scheme);
    QObject::connect(&m_profile, &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    m_channel.registerObject("kiosk", &m_bridge);
    m_page.setWebChannel(&m_channel);
    m_page.scripts().insert(lockdownScript());
    m_page.scripts().insert(kioskScript());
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
    // The engine names a new renderer late (after its load started) and not always by signal.
    QObject::connect(&m_page, &QWebEnginePage::loadProgress, &m_page, [this] { capRenderer(); });
    QObject::connect(&m_bridge, &PresentationBridge::answered, &m_page,
                     [this](const QString& load) {
                         if (load == m_load)
                             m_watchdog.answered();
                     });
    m_watchdog.on_ask = [this] {
        capRenderer();
        emit m_bridge.ask();
    };
    m_watchdog.on_hung = [this] { onHung(); };
    m_reload.setSingleShot(true);
    QObject::connect(&m_reload, &QTimer::timeout, &m_page, [this] {
        if (m_package)
            showPackage();
    });
    m_droppedReport.setSingleShot(true);
    m_droppedReport.setInterval(1000);
    QObject::connect(&m_droppedReport, &QTimer::timeout, &m_page, [this] { dropped(); });

    m_view.setPage(&m_page);
    m_view.setContextMenuPolicy(Qt::NoContextMenu);
    QCoreApplication::instance()->installEventFilter(&m_zoomGuard);
    place();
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

void PlayerControlLinux::place() {
    const float x = m_screen.TwipsPerPixelX();
    const float y = m_screen.TwipsPerPixelY();
    m_view.setGeometry(qRound(m_left / x), qRound(m_top / y), qRound(m_width / x),
                       qRound(m_height / y));
}

void PlayerControlLinux::Movie(const std::string& path) {
    m_trace.record("player", "Movie", {{"path", path}});
    m_movie = path;
    m_reload.stop();
    m_backoff.reset();
    m_scheme.serve({}, nullptr);
    m_package.reset();
    m_flash = nullptr;
    m_dropReported = false;
    m_failureReported = false;
    m_ready = false;
    m_early.clear();
    m_latest.clear();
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

std::unique_ptr<MovieFiles> PlayerControlLinux::open(const std::filesystem::path& local) {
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

std::unique_ptr<MovieFiles> PlayerControlLinux::openFile(const std::filesystem::path& file) {
    if (!FlashMovie::isFlashMovie(file))
        return std::make_unique<MoviePackage>(file);
    auto stage = std::make_unique<FlashStage>(file, FlashStage::emulatorFolder());
    m_flash = stage.get();
    return stage;
}

void PlayerControlLinux::showPackage() {
    m_load = QString("m%1").arg(++m_loads);
    m_scheme.serve(m_load, m_package.get());
    m_shownAt = ReloadBackoff::Clock::now();
    m_hung = false;
    m_budget.refill();
    m_page.show(QUrl(QString("%1://%2/index.html").arg(PackageSchemeHandler::scheme, m_load)));
    m_watchdog.watch();
}

void PlayerControlLinux::showBlack() {
    m_watchdog.stop();
    m_load.clear();
    m_page.show(QUrl("about:blank"));
}

void PlayerControlLinux::StopPlay() {
    m_trace.record("player", "StopPlay");
    m_page.setAudioMuted(true);
    emit m_bridge.stop();
}

void PlayerControlLinux::SetVariable(const std::string& name, const std::string& value) {
    m_trace.record("player", "SetVariable", {{"name", name}, {"value", value}});
    if (!m_package)
        return; // no movie to take it
    const Variable variable{QString::fromStdString(name), QString::fromStdString(value)};
    std::erase_if(m_latest, [&](const Variable& v) { return v.name == variable.name; });
    m_latest.push_back(variable);
    if (m_flash) {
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

void PlayerControlLinux::onReady(const QString& load) {
    if (!m_package || load != m_load || m_ready)
        return;
    m_watchdog.ready();
    m_ready = true;
    for (const Variable& variable : m_early)
        emit m_bridge.variable(variable.name, variable.value);
    m_early.clear();
}

void PlayerControlLinux::onCommand(const QString& load, const QString& command,
                                   const QString& args) {
    if (!m_package || load != m_load)
        return; // from a page that is being replaced
    m_watchdog.answered();
    if (!m_budget.take(CommandBudget::Clock::now())) {
        if (m_dropped++ == 0)
            m_droppedReport.start();
        return;
    }
    const std::string commandText = command.toStdString();
    const std::string argsText = args.toStdString();
    m_trace.record("player", "FSCommand", {{"command", commandText}, {"args", argsText}});
    m_dispatch.Run("ShockwaveFlash1_FSCommand", [&] {
        if (on_fs_command)
            on_fs_command(commandText, argsText);
    });
}

void PlayerControlLinux::onRendererGone(QWebEnginePage::RenderProcessTerminationStatus status,
                                        int code) {
    m_trace.record("player", "renderer_gone",
                   {{"status", int64_t{status}}, {"code", int64_t{code}}});
    if (!m_hung)
        m_page.log().line(QString("presentation renderer ended (status %1, code %2)%3")
                              .arg(status)
                              .arg(code)
                              .arg(m_package
                                       ? "; showing " + QString::fromStdString(m_movie) + " again"
                                       : QString()));
    if (!m_package || m_load.isEmpty())
        return; // no movie, or its reload is already on its way
    recover();
}

void PlayerControlLinux::onHung() {
    const qint64 pid = m_page.renderProcessPid();
    m_trace.record(
        "player", "hung",
        {{"path", m_movie}, {"silent_ms", int64_t{m_watchdog.hungAfter()}}, {"pid", int64_t{pid}}});
    m_page.log().line(QString("presentation %1 has not answered for %2 s; ending its renderer and "
                              "showing it again")
                          .arg(QString::fromStdString(m_movie))
                          .arg(m_watchdog.hungAfter() / 1000));
    m_hung = true;
    // The engine reports the end of the renderer, and recovery goes on from there. A renderer it
    // does not name cannot be ended: the page is loaded again over it.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0)
        return;
    recover();
}

void PlayerControlLinux::recover() {
    m_watchdog.stop();
    m_load.clear(); // what the failed page still says is not heard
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
    const auto pause = m_backoff.failed(m_shownAt, ReloadBackoff::Clock::now());
    m_trace.record("player", "reload", {{"path", m_movie}, {"after_ms", int64_t{pause.count()}}});
    // Not from inside the engine's own notification, even without a pause.
    m_reload.start(pause);
}

void PlayerControlLinux::capRenderer() {
    const auto pid = static_cast<pid_t>(m_page.renderProcessPid());
    if (pid <= 0 || pid == m_cappedRenderer)
        return;
    m_cappedRenderer = pid;
    // Writable memory the renderer may map: past it allocations fail (the page gets an error, or
    // the renderer ends and is handled like any crash) rather than the page taking the machine's
    // memory. Its parent, the engine's zygote, hands the cap to every later renderer from birth.
    const rlimit limit{rendererDataBytes, rendererDataBytes};
    if (::prlimit(pid, RLIMIT_DATA, &limit, nullptr) != 0) {
        m_page.log().line(QString("cannot cap the memory of the presentation renderer: %1")
                              .arg(std::strerror(errno)));
        return;
    }
    const pid_t zygote = parentOf(pid);
    if (zygote > 1 && zygote != ::getpid())
        ::prlimit(zygote, RLIMIT_DATA, &limit, nullptr);
}

void PlayerControlLinux::dropped() {
    m_trace.record("player", "dropped", {{"commands", int64_t{m_dropped}}});
    m_page.log().line(QString("presentation raised %1 commands beyond %2 a second; they were "
                              "dropped")
                          .arg(m_dropped)
                          .arg(CommandBudget::perSecond));
    m_dropped = 0;
}

void PlayerControlLinux::onTitle(const QString& title) {
    // The Flash stage's word that the emulator shows something other than the movie.
    if (!m_flash || m_failureReported || !title.startsWith("Flash movie failed: "))
        return;
    m_failureReported = true;
    QString reason = title.mid(20, 200);
    for (QChar& c : reason) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    logLine("movie: " + m_movie + " cannot be played by the Flash emulator (" +
            reason.toStdString() + "); the screen stays black");
}

} // namespace orivance
