/*
 * Raises SIGTERM, then SIGINT, inside a running Qt event loop and expects exec() to return 0. If a
 * signal has no effect, a second timer ends the loop with 3 after 5000 ms, so the test fails and
 * does not hang.
 */
#include "adapters/core/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <gtest/gtest.h>

namespace orivance {

namespace {

TEST(TerminationSignals, SigtermAndSigintEndTheEventLoopNormally) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const TerminationSignals termination;
        QTimer raise;
        raise.setSingleShot(true);
        QObject::connect(&raise, &QTimer::timeout, [signal] { ::raise(signal); });
        raise.start(0);
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        giveUp.start(5000);
        EXPECT_EQ(QCoreApplication::exec(), 0) << signal;
    }
}

} // namespace

} // namespace orivance
