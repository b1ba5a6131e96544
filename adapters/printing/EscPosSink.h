#pragma once

#include "adapters/printing/JobRenderer.h"
#include "adapters/printing/JobSink.h"
#include "adapters/printing/PrinterLink.h"

#include <chrono>
#include <memory>
#include <string>

namespace orivance {

// Receipts as ESC/POS raster on a printer's own line: the page the PDF path draws, at 203 dpi,
// in bands of GS v 0, then a feed and a cut. The printer's state is its answer to DLE EOT 1 to 4;
// it is asked again every few bands and before the cut, so that a roll that ends half way fails
// that receipt, and the next one starts on a clean page.
class EscPosSink : public JobSink {
public:
    // How long the printer has for a status answer.
    static constexpr std::chrono::milliseconds answerTimeout{2000};
    // Bands sent between two status questions.
    static constexpr int bandsPerCheck = 8;

    // widthDots: the printer's line, EscPos::wideRoll or narrowRoll.
    EscPosSink(std::unique_ptr<PrinterLink> link, int widthDots);

    // Returns the printer as the configuration names it.
    std::string submit(const PrintJob& job) override;
    std::string name() const override { return "escpos"; }
    std::optional<PrinterStatus> readState() override;

    // The receipt as the printer is sent it (ESC @ to the cut), rendered and encoded.
    std::string encode(const PrintJob& job);

private:
    // DLE EOT 1 to 4 and what the answers make; offline when there are none.
    PrinterStatus ask();
    // Throws RuntimeError (PrinterError) with the reason unless the printer can print now.
    void checkCanPrint(const std::string& when);

    std::unique_ptr<PrinterLink> m_link;
    int m_width;
    JobRenderer m_renderer;
    // A receipt was cut short, here or by a kiosk that ended in the middle of one: the printer
    // needs a clean start.
    bool m_unfinished = true;
};

} // namespace orivance
