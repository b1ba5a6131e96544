/*
 * Judges a request by its URL's scheme alone; the scheme handler checks the host and file.
 */
#include "adapters/player/PackageOnlyInterceptor.h"

#include "adapters/player/PackageSchemeHandler.h"

namespace orivance {

void PackageOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.requestUrl().scheme() != QLatin1String(PackageSchemeHandler::scheme))
        info.block(true);
}

} // namespace orivance
