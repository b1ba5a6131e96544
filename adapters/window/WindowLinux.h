#pragma once

#include "adapters/core/Trace.h"
#include "adapters/window/BlankCursor.h"
#include "adapters/window/IdleInhibitor.h"
#include "controller/interfaces/Window.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <optional>
#include <string>

namespace orivance {

// The kiosk's one window, "Form1": frameless over the whole screen, or a framed 1024 x 768
// window for desktops. Unloading it ends the program.
class WindowLinux : public Window {
public:
    enum class Mode { FullScreen, Framed };

    // "fullscreen" or "window"; throws std::invalid_argument for any other value.
    static Mode modeNamed(const std::string& name);

    WindowLinux(Mode mode, Trace& trace);
    ~WindowLinux() override;
    WindowLinux(const WindowLinux&) = delete;
    WindowLinux& operator=(const WindowLinux&) = delete;

    bool Enabled() const override { return m_widget.isEnabled(); }
    // Closes the window and ends the event loop once the running handler returns.
    void Unload() override;

    // Shows the window as its mode says.
    void show();

    // What the window covers, in pixels: the screen, or the framed window's client area.
    QSize area() const;

    // What the window shows now, drawn from its own widgets alone. Event thread.
    QImage snapshot() { return m_widget.grab().toImage(); }

    // The parent of the window's controls.
    QWidget& widget() { return m_widget; }

private:
    Mode m_mode;
    Trace& m_trace;
    QWidget m_widget;
    IdleInhibitor m_idleInhibitor;
    std::optional<BlankCursor> m_blankCursor; // in full-screen mode
};

} // namespace orivance
