/*
 * Carries a signal into the event loop through a pipe: the handler writes a byte, the notifier
 * wakes, drains the pipe and quits the application. The object must be made after the
 * QCoreApplication, which is the notifier's parent, and destroyed before it.
 */
#include "adapters/core/TerminationSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orivance {

namespace {

int writeEnd = -1;

// Only async-signal-safe work here: the event loop does the rest.
void onSignal(int) {
    const char byte = 1;
    (void)!::write(writeEnd, &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals() {
    int pipe[2];
    // Non-blocking, so that a full pipe cannot hold the handler and the draining loop ends once
    // the pipe is empty.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd.reset(pipe[0]);
    m_writeEnd.reset(pipe[1]);
    writeEnd = m_writeEnd.get();
    m_notifier =
        new QSocketNotifier(m_readEnd.get(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] {
        char byte;
        while (::read(m_readEnd.get(), &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // The handlers go first, while the pipe they write to is still open.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
    delete m_notifier;
    writeEnd = -1;
}

} // namespace orivance
