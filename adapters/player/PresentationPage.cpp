/*
 * Holds a presentation to the address it was given and keeps the engine from putting anything of
 * its own on the screen. The constructor switches features off and answers the engine's requests
 * with a refusal as they arrive. show() records the one address the main frame may load, and
 * acceptNavigationRequest() measures later navigations against it. The dialog overrides log what
 * was asked and return at once, so a script never waits for an answer nobody can give.
 */
#include "adapters/player/PresentationPage.h"

#include <QColor>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>

namespace orivance {

PresentationPage::PresentationPage(QWebEngineProfile* profile) : QWebEnginePage(profile) {
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    // A failed load brings up no built-in error page in front of the audience.
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
    // Here true is the restricting value: WebRTC is kept to public network interfaces.
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // The background music starts with the movie, before anybody touches the screen.
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // Seen wherever the document has not painted a background, instead of the default white.
    setBackgroundColor(Qt::black);

    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                // The signal only announces the request; the refusal has to be given explicitly,
                // for whichever feature was asked.
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
}

void PresentationPage::show(const QUrl& url) {
    // Must come before load(): the navigation check compares with m_url, and the previous address
    // there would get the new load refused.
    m_url = url;
    load(url);
}

bool PresentationPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                               bool isMainFrame) {
    // load() counts as a typed navigation. Links, redirects and reloads come as other types and
    // are refused even for the same URL, so showing the page again has to go through show().
    if (isMainFrame)
        return type == NavigationTypeTyped && url == m_url;
    // Frames may show other files of the same package.
    return url.scheme() == m_url.scheme() && url.host() == m_url.host();
}

void PresentationPage::logDialog(const char* kind, const QString& message) {
    // Cut to 200 characters, since the page decides how long its message is.
    m_log.line(QString("presentation %1 answered as cancelled: %2").arg(kind, message.left(200)));
}

// Null tells the engine that no window was made.
QWebEnginePage* PresentationPage::createWindow(WebWindowType) { return nullptr; }

void PresentationPage::javaScriptAlert(const QUrl&, const QString& message) {
    logDialog("alert", message);
}

bool PresentationPage::javaScriptConfirm(const QUrl&, const QString& message) {
    logDialog("confirm", message);
    return false;
}

bool PresentationPage::javaScriptPrompt(const QUrl&, const QString& message, const QString&,
                                        QString*) {
    logDialog("prompt", message);
    // False is Cancel, so the script gets null and the result string is left unwritten.
    return false;
}

// The empty body replaces the base class's, which would log the message.
void PresentationPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                                const QString&) {}

QStringList PresentationPage::chooseFiles(FileSelectionMode, const QStringList&,
                                          const QStringList&) {
    logDialog("file chooser", {});
    // An empty list means that no file was chosen.
    return {};
}

} // namespace orivance
