/*
 * Blocks a web engine request unless its URL scheme is the package scheme handler's.
 */
#include "platform/linux/PackageOnlyInterceptor.h"

#include "platform/linux/PackageSchemeHandler.h"

void PackageOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.requestUrl().scheme() != QLatin1String(PackageSchemeHandler::scheme))
        info.block(true);
}
