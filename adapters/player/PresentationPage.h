#pragma once

#include "adapters/player/PageLog.h"

#include <QUrl>
#include <QWebEnginePage>

namespace orivance {

// The page the presentation runs in. It goes nowhere but where the player sends it, opens no
// window and shows no dialog: alerts, confirmations and prompts are logged and answered as
// cancelled, and every permission is denied. What it writes to its console goes nowhere: the
// journal is not the presentation's to fill, and what it causes there goes through log().
class PresentationPage : public QWebEnginePage {
public:
    explicit PresentationPage(QWebEngineProfile* profile);

    // Loads the URL; the main frame accepts no other navigation until the next call.
    void show(const QUrl& url);

    PageLog& log() { return m_log; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& value,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    void logDialog(const char* kind, const QString& message);

    QUrl m_url;
    PageLog m_log;
};

} // namespace orivance
