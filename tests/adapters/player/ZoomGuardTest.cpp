/*
 * Hands ZoomGuard's event filter four hand-built events and checks which it swallows: the wheel
 * with Ctrl held and the pinch, but neither the plain wheel nor the swipe.
 */
#include "adapters/player/ZoomGuard.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace orivance {

namespace {

TEST(ZoomGuard, SwallowsOnlyWhatZooms) {
    ZoomGuard guard;
    QObject target;
    const auto wheel = [](Qt::KeyboardModifiers modifiers) {
        return QWheelEvent({10, 10}, {10, 10}, {}, {0, 120}, Qt::NoButton, modifiers,
                           Qt::NoScrollPhase, false);
    };
    const auto gesture = [](Qt::NativeGestureType type) {
        return QNativeGestureEvent(type, QPointingDevice::primaryPointingDevice(), 2, {10, 10},
                                   {10, 10}, {10, 10}, 0.5, {});
    };
    QWheelEvent ctrlWheel = wheel(Qt::ControlModifier);
    QWheelEvent plainWheel = wheel(Qt::NoModifier);
    QNativeGestureEvent pinch = gesture(Qt::ZoomNativeGesture);
    QNativeGestureEvent swipe = gesture(Qt::SwipeNativeGesture);
    // True from eventFilter ends the event there; false lets it go on to its target. The events of
    // a pair differ only in modifier or gesture type, so a filter that took every wheel or gesture
    // event would fail.
    EXPECT_TRUE(guard.eventFilter(&target, &ctrlWheel));
    EXPECT_FALSE(guard.eventFilter(&target, &plainWheel));
    EXPECT_TRUE(guard.eventFilter(&target, &pinch));
    EXPECT_FALSE(guard.eventFilter(&target, &swipe));
}

} // namespace

} // namespace orivance
