#include "adapters/printing/CupsSink.h"

#include "adapters/printing/CupsState.h"
#include "adapters/printing/EscPos.h"
#include "controller/interfaces/RuntimeError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cups/cups.h>
#include <memory>

namespace orivance {

namespace {

RuntimeError printerError(const std::string& message) {
    return RuntimeError(RuntimeError::PrinterError, message);
}

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
// Called by libcups when the spooler has been silent for the timeout: no more waiting.
int giveUp(http_t*, void* silent) {
    *static_cast<bool*>(silent) = true;
    return 0;
}

struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct DestInfoFree {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};

// The paper for the job: a custom size as long as its longest page, in whole millimetres, where
// the destination takes one of that size (a roll printer's driver with custom page sizes), named
// as IPP names it (custom_80x123mm_80x123mm, which CUPS hands a PPD driver as Custom.80x123mm);
// "" where it does not, and the destination feeds its own roll size.
std::string mediaFor(http_t* http, cups_dest_t* dest, const PrintJob& job) {
    double longest = 0;
    for (const Page& page : job.pages)
        longest = std::max(longest, page.length);
    const std::string size = std::to_string(std::lround(ReceiptRoll::pageWidth)) + "x" +
                             std::to_string(std::lround(std::ceil(longest))) + "mm";
    const std::string media = "custom_" + size + "_" + size;
    const std::unique_ptr<cups_dinfo_t, DestInfoFree> info(cupsCopyDestInfo(http, dest));
    if (!info || !cupsCheckDestSupported(http, dest, info.get(), CUPS_MEDIA, media.c_str()))
        return "";
    return media;
}

using Http = std::unique_ptr<http_t, HttpClose>;

// A connection to the spooler that gives up after answerTimeout of silence; silent says it did.
Http connectToSpooler(std::chrono::seconds answerTimeout, bool& silent) {
    const std::string server = cupsServer();
    Http http(httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000,
                           nullptr));
    if (http)
        httpSetTimeout(http.get(), static_cast<double>(answerTimeout.count()), giveUp, &silent);
    return http;
}

} // namespace

std::optional<PrinterStatus> CupsSink::readState() {
    bool silent = false;
    const Http http = connectToSpooler(m_answerTimeout, silent);
    if (!http)
        return std::nullopt;
    const std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(http.get(), m_queue.empty() ? nullptr : m_queue.c_str(), nullptr));
    if (!dest)
        return std::nullopt;
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const char* reasons = cupsGetOption("printer-state-reasons", dest->num_options, dest->options);
    return cupsQueueStatus(dest->name, state ? std::atoi(state) : 0, reasons ? reasons : "");
}

std::string CupsSink::check() {
    const std::string queue = m_queue.empty() ? "default destination" : "queue " + m_queue;
    const std::optional<PrinterStatus> status = readState();
    if (!status)
        throw printerError(std::string("the print spooler at ") + cupsServer() +
                           " does not answer or has no " + queue);
    return queue + " " + checked(*status);
}

std::string CupsSink::submit(const PrintJob& job) {
    // A connection of its own for every job, so that a spooler restarted in between is found.
    const std::string server = cupsServer();
    // Without a callback libcups retries a silent spooler for minutes; and once it gives up,
    // its last error tells of a missing printer.
    bool silent = false;
    const Http http = connectToSpooler(m_answerTimeout, silent);
    if (!http)
        throw printerError("the print spooler is not running (nothing answers at " + server + ")");
    const auto stalled = [&] {
        return printerError("the print spooler at " + server +
                            " took the connection but has not answered for " +
                            std::to_string(m_answerTimeout.count()) + " s");
    };

    const std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(http.get(), m_queue.empty() ? nullptr : m_queue.c_str(), nullptr));
    if (silent)
        throw stalled();
    if (!dest) {
        if (cupsLastError() > IPP_STATUS_OK_CONFLICTING &&
            cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            throw printerError("the print spooler at " + server +
                               " does not answer: " + cupsLastErrorString());
        throw printerError(m_queue.empty()
                               ? "the print spooler has no default printer"
                               : "the print spooler has no printer \"" + m_queue + "\"");
    }
    const std::string queue = dest->name;

    // An ESC/POS printer feeds its own roll: the raw queue is given no paper size.
    const QByteArray document = m_escposWidth == 0
                                    ? m_renderer.pdf(job)
                                    : QByteArray::fromStdString(EscPos::receipt(
                                          EscPos::raster(m_renderer.image(job), m_escposWidth)));
    cups_option_t* options = nullptr;
    int optionCount = 0;
    if (m_escposWidth == 0) {
        if (const std::string media = mediaFor(http.get(), dest.get(), job); !media.empty())
            optionCount = cupsAddOption(CUPS_MEDIA, media.c_str(), optionCount, &options);
    }
    const int id =
        cupsCreateJob(http.get(), queue.c_str(), "Orivance receipt", optionCount, options);
    cupsFreeOptions(optionCount, options);
    if (id == 0 && silent)
        throw stalled();
    if (id == 0)
        throw printerError("printer " + queue + " refused the receipt: " + cupsLastErrorString());
    bool sent = cupsStartDocument(http.get(), queue.c_str(), id,
                                  m_escposWidth == 0 ? "receipt.pdf" : "receipt.escpos",
                                  m_escposWidth == 0 ? CUPS_FORMAT_PDF : CUPS_FORMAT_RAW,
                                  1) == HTTP_STATUS_CONTINUE;
    sent =
        sent && cupsWriteRequestData(http.get(), document.constData(),
                                     static_cast<size_t>(document.size())) == HTTP_STATUS_CONTINUE;
    // Finished in any case: it reads the spooler's answer to the document.
    const ipp_status_t finished = cupsFinishDocument(http.get(), queue.c_str());
    if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
        const std::string why = cupsLastErrorString();
        const bool gaveUp = silent;
        cupsCancelJob2(http.get(), queue.c_str(), id, 1);
        if (gaveUp)
            throw stalled();
        throw printerError("printer " + queue + " did not take the receipt: " + why);
    }
    return queue + "-" + std::to_string(id);
}

} // namespace orivance
