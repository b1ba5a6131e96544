#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace orivance {

// Blocks every request of the presentation that is not for its own package: no network, no
// file: URLs, no other scheme.
class PackageOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

} // namespace orivance
