#pragma once

#include <QObject>

namespace orivance {

// Swallows the input a web view turns into zoom: Ctrl with the wheel and pinch gestures.
class ZoomGuard : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace orivance
