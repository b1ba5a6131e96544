/*
 * Returning true from the filter stops Qt delivering the event, so Ctrl+wheel and native zoom
 * gestures end here while plain scrolling passes through.
 */
#include "adapters/player/ZoomGuard.h"

#include <QNativeGestureEvent>
#include <QWheelEvent>

namespace orivance {

bool ZoomGuard::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Wheel)
        return static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier;
    if (event->type() == QEvent::NativeGesture)
        return static_cast<QNativeGestureEvent*>(event)->gestureType() == Qt::ZoomNativeGesture;
    return false;
}

} // namespace orivance
