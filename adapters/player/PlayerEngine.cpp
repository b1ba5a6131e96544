#include "adapters/player/PlayerEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QWebEngineDownloadRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace orivance {

namespace {

// The script heap a presentation may use; the whole of its render process is capped by the
// renderer guard. The shipped movies use under 200 MB.
constexpr int scriptHeapMb = 512;

QString resourceText(const QString& name) {
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// A script the engine runs as each document is created, before any of the page's own.
QWebEngineScript documentScript(const QString& name, const QString& source, quint32 world,
                                bool subFrames) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(subFrames);
    return script;
}

} // namespace

void PlayerEngine::prepareProcess() {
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
    // No developer tools either, however they are asked for.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    QByteArrayList flags;
    for (const QByteArray& flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ')) {
        // The engine takes a switch after one dash as after two.
        QByteArray name = flag;
        while (name.startsWith('-'))
            name.remove(0, 1);
        name.truncate(name.indexOf('=') < 0 ? name.size() : name.indexOf('='));
        const bool unsandboxing =
            name == "no-sandbox" || (name.startsWith("disable-") && name.endsWith("-sandbox"));
        const bool debugging =
            name.startsWith("remote-debugging") || name == "auto-open-devtools-for-tabs";
        if (!flag.isEmpty() && !debugging && (root || !unsandboxing))
            flags << flag;
    }
    // WebTransport, in workers as in pages: it would send QUIC to an address of the page's
    // choosing.
    flags << "--disable-blink-features=WebTransport";
    flags << "--disable-pinch"
          << "--overscroll-history-navigation=0";
    // A page's script heap is capped here; the renderer's whole memory once it is first seen.
    flags << "--js-flags=--max-old-space-size=" + QByteArray::number(scriptHeapMb);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(' '));
}

PlayerEngine::PlayerEngine() : m_page(&m_profile) {
    m_profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile.setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile.setSpellCheckEnabled(false);
    m_profile.setUrlRequestInterceptor(&m_interceptor);
    m_profile.installUrlSchemeHandler(PackageSchemeHandler::scheme, &m_scheme);
    QObject::connect(&m_profile, &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    m_channel.registerObject("kiosk", &m_bridge);
    m_page.setWebChannel(&m_channel);
    // Each script goes to the page and to its profile: after a renderer has been killed, the
    // engine (6.4) misses the page's scripts on some later loads and the profile's on the reload
    // itself. Where both arrive, the scripts run once.
    const auto insert = [this](const QWebEngineScript& script) {
        m_page.scripts().insert(script);
        m_profile.scripts()->insert(script);
    };
    // The lockdown in every frame, before anything else may run there.
    insert(documentScript("lockdown", resourceText(":/player/lockdown.js"),
                          QWebEngineScript::MainWorld, true));
    // window.kiosk and the web channel client it speaks through, in the page's own world so that
    // the presentation sees it without including anything.
    insert(documentScript(
        "kiosk", resourceText(":/qtwebchannel/qwebchannel.js") + resourceText(":/player/kiosk.js"),
        QWebEngineScript::MainWorld, false));
    // The Flash stage's watch on the emulator, in a world of its own.
    insert(documentScript("stage", resourceText(":/player/stage.js"), PlayerEngine::stageWorld,
                          false));
    QCoreApplication::instance()->installEventFilter(&m_zoomGuard);
}

} // namespace orivance
