/*
 * Turns a GET request for the current host into a read of the package, and replies with the
 * contents and a type taken from the file's extension. The host and package given to serve() hold
 * for the requests that follow, until it is called again.
 */
#include "platform/linux/player/PackageSchemeHandler.h"

#include "platform/linux/player/MoviePackage.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QMimeType>
#include <QWebEngineUrlRequestJob>

#include <limits>

namespace orivance {

void PackageSchemeHandler::serve(const QString& host, const MoviePackage* package) {
    m_host = host;
    m_package = package;
}

void PackageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || !m_package || url.host() != m_host) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Decoded before the lookup, and without its leading slash: "/art/my%20sun.svg" is read as
    // "art/my sun.svg".
    const QString name = url.path(QUrl::FullyDecoded).mid(1);
    const auto content = m_package->read(name.toStdString());
    if (!content) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    static const QMimeDatabase mimeTypes;
    const QMimeType mimeType = mimeTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QByteArray type = mimeType.name().toUtf8();
    // A package's text is UTF-8, whatever its files declare or leave out.
    if (mimeType.inherits("text/plain") || mimeType.inherits("application/javascript") ||
        mimeType.inherits("application/json"))
        type += ";charset=utf-8";
    // Qt's buffer takes an int size here: a larger file would be cut short or worse.
    if (content->size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    // The buffer holds its own copy of the content and belongs to the job, so it outlives this
    // call and goes with the job.
    auto* body = new QBuffer(job);
    body->setData(content->data(), static_cast<int>(content->size()));
    job->reply(type, body);
}

} // namespace orivance
