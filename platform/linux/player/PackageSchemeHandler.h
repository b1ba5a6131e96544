#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace orivance {

class MovieFiles;

// Serves the files of the movie being shown under the private scheme, to that one load only: a
// request for another host (an earlier load) or a name outside the package fails.
class PackageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    static constexpr const char* scheme = "movie";

    // The files to serve as movie://host/; nullptr serves nothing. They must stay alive until the
    // next call.
    void serve(const QString& host, const MovieFiles* package);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString m_host;
    const MovieFiles* m_package = nullptr;
};

} // namespace orivance
