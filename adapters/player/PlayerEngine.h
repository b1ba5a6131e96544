#pragma once

#include "adapters/player/PackageOnlyInterceptor.h"
#include "adapters/player/PackageSchemeHandler.h"
#include "adapters/player/PresentationBridge.h"
#include "adapters/player/PresentationPage.h"
#include "adapters/player/ZoomGuard.h"

#include <QWebChannel>
#include <QWebEngineProfile>

namespace orivance {

// The web engine as the player sets it up: a profile that keeps nothing and reaches nothing but
// the private scheme, and a page that has window.kiosk (the bridge) and the lockdown scripts in
// every document it shows.
class PlayerEngine {
public:
    // Before the application object exists: the private scheme, the web engine's switches.
    static void prepareProcess();

    // On the window's thread, after the application object exists.
    PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    // What the private scheme serves; lives as long as the engine.
    PackageSchemeHandler& scheme() { return m_scheme; }
    // The object the page talks to; lives as long as the engine.
    PresentationBridge& bridge() { return m_bridge; }
    // The page the presentation runs in; lives as long as the engine.
    PresentationPage& page() { return m_page; }

private:
    // In this order, so that the page goes before its profile.
    PackageSchemeHandler m_scheme;
    PackageOnlyInterceptor m_interceptor;
    ZoomGuard m_zoomGuard;
    PresentationBridge m_bridge;
    QWebChannel m_channel;
    QWebEngineProfile m_profile;
    PresentationPage m_page;
};

} // namespace orivance
