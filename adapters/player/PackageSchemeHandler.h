#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <set>
#include <string>

namespace orivance {

class MovieFiles;

// Serves the files of the movie being shown under the private scheme, to that one load only: a
// request for another host (an earlier load) or a name outside the package fails.
class PackageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    static constexpr const char* scheme = "movie";

    // What a request is answered with: a failure, or the content and its type.
    struct Answer {
        QWebEngineUrlRequestJob::Error error = QWebEngineUrlRequestJob::NoError;
        QByteArray type;
        QByteArray body;
    };

    // The files to serve as movie://host/; nullptr serves nothing. They must stay alive until the
    // next call.
    void serve(const QString& host, const MovieFiles* package);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The answer to a request. A damaged or oversized file fails, logged once per load.
    Answer answer(const QByteArray& method, const QUrl& url);

private:
    QString m_host;
    const MovieFiles* m_package = nullptr;
    // Files already reported as unusable: a page that asks again and again adds no lines.
    std::set<std::string> m_reported;
};

} // namespace orivance
