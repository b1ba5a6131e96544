#pragma once

#include "adapters/printing/PrintJob.h"
#include "adapters/printing/PrinterState.h"

#include <optional>
#include <string>

namespace orivance {

// Where EndDoc hands a finished job.
class JobSink {
public:
    virtual ~JobSink() = default;

    // Prints the job whole or throws RuntimeError; returns the name the trace gives it (a file,
    // a CUPS job), or "".
    virtual std::string submit(const PrintJob& job) = 0;

    // The kind of sink, for the trace.
    virtual std::string name() const = 0;

    // What the printer says of itself now, within a few seconds; nothing where the sink cannot
    // tell (a PDF folder) or cannot ask just now. On the spooling thread, like submit.
    virtual std::optional<PrinterStatus> readState() { return std::nullopt; }

    // For a technician's check, within a few seconds: what the printer says of itself, where a
    // receipt could be printed now; else throws RuntimeError with why not.
    virtual std::string check();

protected:
    // The state in words where it allows a receipt; else throws RuntimeError saying it.
    static std::string checked(const PrinterStatus& status);
};

} // namespace orivance
