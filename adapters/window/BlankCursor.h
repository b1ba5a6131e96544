#pragma once

#include <QObject>

namespace orivance {

// Keeps the mouse cursor hidden over the application's windows. An override cursor alone is not
// enough on Wayland: Qt 6.4 sends the blank cursor to the compositor only when the cursor
// changes, and the compositor takes a cursor only after the pointer has entered the window, so
// the compositor's own arrow stayed. Each time the pointer enters a window, the blank cursor is
// set again.
class BlankCursor : public QObject {
public:
    BlankCursor();
    ~BlankCursor() override;
    BlankCursor(const BlankCursor&) = delete;
    BlankCursor& operator=(const BlankCursor&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace orivance
