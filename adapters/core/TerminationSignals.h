#pragma once

#include "adapters/core/FileDescriptor.h"

#include <QSocketNotifier>

namespace orivance {

// Ends the event loop on SIGTERM, SIGINT or SIGHUP, so that a kiosk stopped by its service
// manager or by Ctrl-C shuts its web engine and devices down as on a normal exit.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    FileDescriptor m_readEnd;
    FileDescriptor m_writeEnd;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace orivance
