#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <atomic>
#include <memory>
#include <set>
#include <string>

namespace orivance {

class MovieFiles;

// Serves the files of the movie being shown under the private scheme, to that one load only: a
// request for another host (an earlier load) or a name outside the package fails.
class PackageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    static constexpr const char* scheme = "movie";

    // The most the answers being sent may hold at once, inflated. One file may take up to the
    // package's own cap; a page asking for many at once gets the rest refused until some are
    // sent, so that a small archive of large files cannot fill the kiosk's memory.
    static constexpr qint64 maxHeldBytes = qint64{160} << 20;

    // The content of an answer, counted as held until it is gone.
    class Body {
    public:
        Body(QByteArray bytes, std::shared_ptr<std::atomic<qint64>> held);
        ~Body();
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;
        const QByteArray& bytes() const { return m_bytes; }

    private:
        QByteArray m_bytes;
        std::shared_ptr<std::atomic<qint64>> m_held;
    };

    // What a request is answered with: a failure, or the content and its type.
    struct Answer {
        QWebEngineUrlRequestJob::Error error = QWebEngineUrlRequestJob::NoError;
        QByteArray type;
        std::unique_ptr<Body> body;
    };

    // The files to serve as movie://host/; nullptr serves nothing. They must stay alive until the
    // next call.
    void serve(const QString& host, const MovieFiles* package);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The answer to a request. A damaged or oversized file fails, logged once per load, and so
    // does one that would take the answers held past maxHeldBytes (logged once per file).
    Answer answer(const QByteArray& method, const QUrl& url);

    // What the answers not yet gone hold, in bytes.
    qint64 heldBytes() const { return *m_held; }

private:
    QString m_host;
    const MovieFiles* m_package = nullptr;
    // Files already reported as unusable: a page that asks again and again adds no lines.
    std::set<std::string> m_reported;
    // Shared with the bodies, which the engine may keep after the handler has gone.
    std::shared_ptr<std::atomic<qint64>> m_held = std::make_shared<std::atomic<qint64>>(0);
};

} // namespace orivance
