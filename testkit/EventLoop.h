#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace orivance {

// Runs Qt's event loop until done() holds or ms have passed; returns done().
template <typename Done> bool processUntil(Done done, int ms = 2000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < ms) {
        // Blocks in the event loop for a moment, as the kiosk does, rather than polling it.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Runs Qt's event loop for ms.
inline void processFor(int ms) {
    processUntil([] { return false; }, ms);
}

} // namespace orivance
