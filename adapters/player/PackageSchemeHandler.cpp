#include "adapters/player/PackageSchemeHandler.h"

#include "adapters/core/Log.h"
#include "adapters/player/MovieFiles.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QMimeType>

namespace orivance {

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
    auto* body = new QBuffer(job);
    body->setData(std::move(reply.body));
    job->reply(reply.type, body);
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
    static const QMimeDatabase mimeTypes;
    const QMimeType mimeType = mimeTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QByteArray type = mimeType.name().toUtf8();
    // A package's text is UTF-8, whatever its files declare or leave out.
    if (mimeType.inherits("text/plain") || mimeType.inherits("application/javascript") ||
        mimeType.inherits("application/json"))
        type += ";charset=utf-8";
    return {QWebEngineUrlRequestJob::NoError, type,
            QByteArray(content->data(), static_cast<qsizetype>(content->size()))};
}

} // namespace orivance
