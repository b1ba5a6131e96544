#include "adapters/window/BlankCursor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace orivance {

BlankCursor::BlankCursor() {
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    QGuiApplication::instance()->installEventFilter(this);
}

BlankCursor::~BlankCursor() {
    QGuiApplication::instance()->removeEventFilter(this);
    QGuiApplication::restoreOverrideCursor();
}

bool BlankCursor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter && watched->isWindowType()) {
        // A change, so that Qt passes it on now that the compositor takes it.
        QGuiApplication::changeOverrideCursor(Qt::ArrowCursor);
        QGuiApplication::changeOverrideCursor(Qt::BlankCursor);
    }
    return false;
}

} // namespace orivance
