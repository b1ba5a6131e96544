/*
 * Turns a request for a movie file into its content or an error. serve() sets the one host and
 * package that count; requestStarted() puts the job's method and URL to answer() and hands the
 * result to the engine. Each successful answer carries a Body, which adds its size to a shared
 * count while it lives, and answer() checks that count before it makes another.
 */
#include "adapters/player/PackageSchemeHandler.h"

#include "adapters/core/Log.h"
#include "adapters/player/MovieFiles.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QMimeType>

namespace orivance {

namespace {

// An answer's content as the engine reads it; the bytes are held until the engine is done.
class BodyDevice : public QBuffer {
public:
    BodyDevice(std::unique_ptr<PackageSchemeHandler::Body> body, QObject* parent)
        : QBuffer(parent), m_body(std::move(body)) {
        // QByteArray shares its data, so the buffer and the body have one copy of the bytes
        // between them.
        setData(m_body->bytes());
    }

private:
    std::unique_ptr<PackageSchemeHandler::Body> m_body;
};

} // namespace

PackageSchemeHandler::Body::Body(QByteArray bytes, std::shared_ptr<std::atomic<qint64>> held)
    : m_bytes(std::move(bytes)), m_held(std::move(held)) {
    *m_held += m_bytes.size();
}

// m_bytes does not change after construction, so this takes off exactly what was added.
PackageSchemeHandler::Body::~Body() { *m_held -= m_bytes.size(); }

void PackageSchemeHandler::serve(const QString& host, const MovieFiles* package) {
    m_host = host;
    m_package = package;
    m_reported.clear();
}

void PackageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    Answer reply = answer(job->requestMethod(), job->requestUrl());
    if (reply.error != QWebEngineUrlRequestJob::NoError) {
        job->fail(reply.error);
        return;
    }
    // The job is the device's parent: when the job is destroyed the body goes with it, and its
    // bytes leave the count.
    job->reply(reply.type, new BodyDevice(std::move(reply.body), job));
}

PackageSchemeHandler::Answer PackageSchemeHandler::answer(const QByteArray& method,
                                                          const QUrl& url) {
    if (method != "GET" || !m_package || url.host() != m_host)
        return {QWebEngineUrlRequestJob::RequestDenied, {}, {}};
    const QString name = url.path(QUrl::FullyDecoded).mid(1);
    const std::string entry = name.toStdString();
    std::optional<std::string> content;
    try {
        content = m_package->read(entry);
    } catch (const MovieError& error) {
        if (m_reported.insert(entry).second)
            logLine(std::string("movie: ") + error.what() + "; the page does not get it");
        return {QWebEngineUrlRequestJob::RequestFailed, {}, {}};
    }
    if (!content)
        return {QWebEngineUrlRequestJob::UrlNotFound, {}, {}};
    const auto size = static_cast<qint64>(content->size());
    // With 120 MiB held, a file of 40 MiB still fits and one a byte larger is refused.
    if (*m_held + size > maxHeldBytes) {
        // The set is the one used for damaged files, so a file gets one line a load for either
        // reason.
        if (m_reported.insert(entry).second)
            logLine("movie: " + entry + " would take the files being sent past " +
                    std::to_string(maxHeldBytes >> 20) + " MiB; the page does not get it now");
        return {QWebEngineUrlRequestJob::RequestFailed, {}, {}};
    }
    static const QMimeDatabase mimeTypes;
    const QMimeType mimeType = mimeTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QByteArray type = mimeType.name().toUtf8();
    // A package's text is UTF-8, whatever its files declare or leave out.
    if (mimeType.inherits("text/plain") || mimeType.inherits("application/javascript") ||
        mimeType.inherits("application/json"))
        type += ";charset=utf-8";
    QByteArray bytes(content->data(), static_cast<qsizetype>(size));
    content.reset(); // not held twice
    return {QWebEngineUrlRequestJob::NoError, type,
            std::make_unique<Body>(std::move(bytes), m_held)};
}

} // namespace orivance
