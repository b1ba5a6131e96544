#pragma once

#include "adapters/printing/JobRenderer.h"
#include "adapters/printing/JobSink.h"

#include <chrono>
#include <string>

namespace orivance {

// Jobs as PDF documents to a CUPS queue, named or the default destination, through the server
// that libcups is configured for (CUPS_SERVER, client.conf); or, for a raw queue in front of an
// ESC/POS printer, as the printer's own raster. The printer's state is the queue's, as IPP
// printer-state and printer-state-reasons tell it. The job is in the spooler when
// submit returns; when the spooler cannot take it whole, nothing of it is left there. A spooler
// that takes the connection and then stays silent for answerTimeout is given up on, with an
// error that says so.
class CupsSink : public JobSink {
public:
    // An empty queue is the default destination. escposWidth 0: PDF; else the ESC/POS printer's
    // line in dots, sent raw.
    explicit CupsSink(std::string queue,
                      std::chrono::seconds answerTimeout = std::chrono::seconds(10),
                      int escposWidth = 0)
        : m_queue(std::move(queue)), m_answerTimeout(answerTimeout), m_escposWidth(escposWidth) {}

    // Returns the spooler's name for the job, QUEUE-ID.
    std::string submit(const PrintJob& job) override;
    std::string name() const override { return "cups"; }
    // Nothing while the spooler does not answer or has no such queue: submit says why.
    std::optional<PrinterStatus> readState() override;
    std::string check() override;

private:
    std::string m_queue;
    std::chrono::seconds m_answerTimeout;
    int m_escposWidth;
    JobRenderer m_renderer;
};

} // namespace orivance
