#pragma once

#include "platform/linux/printing/JobRenderer.h"
#include "platform/linux/printing/JobSink.h"

#include <string>

namespace orivance {

// Jobs as PDF documents to a CUPS queue, named or the default destination, through the server
// that libcups is configured for (CUPS_SERVER, client.conf). The job is in the spooler when
// submit returns; when the spooler cannot take it whole, nothing of it is left there.
class CupsSink : public JobSink {
public:
    // An empty queue is the default destination.
    explicit CupsSink(std::string queue) : m_queue(std::move(queue)) {}

    // Returns the spooler's name for the job, QUEUE-ID.
    std::string submit(const PrintJob& job) override;
    std::string name() const override { return "cups"; }

private:
    std::string m_queue;
    JobRenderer m_renderer;
};

} // namespace orivance
