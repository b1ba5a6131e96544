#include "adapters/player/RendererGuard.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace orivance {

namespace {

// The memory a presentation's render process may map: the script heap, pictures, audio and the
// engine's own. The shipped movies use under 200 MB.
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

} // namespace

RendererGuard::RendererGuard(PresentationPage& page, PresentationBridge& bridge, Trace& trace)
    : m_page(page), m_trace(trace) {
    QObject::connect(&m_page, &QWebEnginePage::renderProcessTerminated, &m_page,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         rendererGone(status, code);
                     });
    // The engine names a new renderer late (after its load started) and not always by signal.
    QObject::connect(&m_page, &QWebEnginePage::loadProgress, &m_page, [this] { capRenderer(); });
    m_watchdog.on_ask = [this, &bridge] {
        capRenderer();
        emit bridge.ask();
    };
    m_watchdog.on_hung = [this] { hung(); };
    m_reload.setSingleShot(true);
    QObject::connect(&m_reload, &QTimer::timeout, &m_page, [this] {
        if (on_reload)
            on_reload();
    });
}

void RendererGuard::reset() {
    m_reload.stop();
    m_backoff.reset();
    m_movie.clear();
}

void RendererGuard::watch(const std::string& movie) {
    m_movie = movie;
    m_watching = true;
    m_shownAt = ReloadBackoff::Clock::now();
    m_hung = false;
    m_watchdog.watch();
}

void RendererGuard::stop() {
    m_watchdog.stop();
    m_watching = false;
    m_movie.clear();
}

void RendererGuard::rendererGone(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
    m_trace.record("player", "renderer_gone",
                   {{"status", int64_t{status}}, {"code", int64_t{code}}});
    if (!m_hung)
        m_page.log().line(QString("presentation renderer ended (status %1, code %2)%3")
                              .arg(status)
                              .arg(code)
                              .arg(!m_movie.empty()
                                       ? "; showing " + QString::fromStdString(m_movie) + " again"
                                       : QString()));
    if (!m_watching)
        return; // no movie, or its reload is already on its way
    failed();
}

void RendererGuard::hung() {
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
    failed();
}

void RendererGuard::failed() {
    m_watchdog.stop();
    m_watching = false;
    if (on_failed)
        on_failed();
    const auto pause = m_backoff.failed(m_shownAt, ReloadBackoff::Clock::now());
    m_trace.record("player", "reload", {{"path", m_movie}, {"after_ms", int64_t{pause.count()}}});
    // Not from inside the engine's own notification, even without a pause.
    m_reload.start(pause);
}

void RendererGuard::capRenderer() {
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

} // namespace orivance
