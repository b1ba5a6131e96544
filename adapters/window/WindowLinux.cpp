/*
 * Sets up the kiosk's top-level widget for one of two modes, fixed at construction, which decides
 * its frame, its cursor and its size. The constructor leaves the widget hidden until show() is
 * called.
 */
#include "adapters/window/WindowLinux.h"

#include "adapters/window/KioskIcon.xpm"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>

#include <stdexcept>

namespace orivance {

namespace {

constexpr QSize framedSize(1024, 768);

} // namespace

WindowLinux::Mode WindowLinux::modeNamed(const std::string& name) {
    // The match is exact, letter case included.
    if (name == "window")
        return Mode::Framed;
    if (name == "fullscreen")
        return Mode::FullScreen;
    // As for the printer's output: a kiosk does not start on a setting it cannot take.
    throw std::invalid_argument("[window] mode: \"" + name + "\" is neither fullscreen nor window");
}

WindowLinux::WindowLinux(Mode mode, Trace& trace) : m_mode(mode), m_trace(trace) {
    m_widget.setWindowTitle("Form1");
    m_widget.setWindowIcon(QIcon(QPixmap(kiosk_icon)));
    QPalette black = m_widget.palette();
    black.setColor(QPalette::Window, Qt::black);
    m_widget.setPalette(black);
    m_widget.setAutoFillBackground(true);
    if (m_mode == Mode::FullScreen) {
        m_widget.setWindowFlag(Qt::FramelessWindowHint);
        // Over everything the web engine draws, too.
        m_blankCursor.emplace();
    } else {
        // A fixed size keeps the window at what area() reports.
        m_widget.setFixedSize(framedSize);
    }
}

WindowLinux::~WindowLinux() = default;

void WindowLinux::Unload() {
    m_trace.record("window", "unload");
    m_widget.close();
    // Only asks the event loop to end, so the caller of Unload still runs to its end.
    QCoreApplication::quit();
}

void WindowLinux::show() {
    if (m_mode == Mode::FullScreen) {
        // Places the window on the primary screen, the one area() measures, before it goes full
        // screen.
        m_widget.setGeometry(QGuiApplication::primaryScreen()->geometry());
        m_widget.showFullScreen();
    } else {
        m_widget.show();
    }
}

QSize WindowLinux::area() const {
    // Does not read the widget, so the answer is already right before show().
    return m_mode == Mode::FullScreen ? QGuiApplication::primaryScreen()->size() : framedSize;
}

} // namespace orivance
