/*
 * Turns the state a sink reads into words: returned where the printer can print, thrown as a
 * RuntimeError where it cannot or where no state is known.
 */
#include "adapters/printing/JobSink.h"

#include "controller/interfaces/RuntimeError.h"

namespace orivance {

std::string JobSink::check() {
    const std::optional<PrinterStatus> status = readState();
    if (!status)
        throw RuntimeError(RuntimeError::PrinterError, "the printer does not say its state");
    return checked(*status);
}

std::string JobSink::checked(const PrinterStatus& status) {
    // The colon appears only with a reason.
    const std::string said = "state " + std::string(printerStateName(status.state)) +
                             (status.reason.empty() ? "" : ": " + status.reason);
    if (!canPrint(status.state))
        throw RuntimeError(RuntimeError::PrinterError, said);
    return said;
}

} // namespace orivance
