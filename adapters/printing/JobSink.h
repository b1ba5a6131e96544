#pragma once

#include "adapters/printing/PrintJob.h"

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
};

} // namespace orivance
