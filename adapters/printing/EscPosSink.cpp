#include "adapters/printing/EscPosSink.h"

#include "adapters/printing/EscPos.h"
#include "controller/interfaces/RuntimeError.h"

#include <algorithm>
#include <utility>

namespace orivance {

EscPosSink::EscPosSink(std::unique_ptr<PrinterLink> link, int widthDots)
    : m_link(std::move(link)), m_width(widthDots) {}

std::optional<PrinterStatus> EscPosSink::readState() {
    try {
        // Half a raster command left in the printer would swallow the questions.
        if (m_unfinished) {
            m_link->send(EscPos::recover(m_width));
            m_unfinished = false;
        }
    } catch (const RuntimeError& error) {
        return PrinterStatus{PrinterState::offline, error.what()};
    }
    return ask();
}

PrinterStatus EscPosSink::ask() {
    uint8_t replies[4] = {};
    try {
        m_link->open();
        m_link->discardInput();
        for (int n = 1; n <= 4; ++n) {
            m_link->send(EscPos::statusQuery(n));
            std::string received;
            std::optional<uint8_t> reply;
            const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
            while (!reply && std::chrono::steady_clock::now() < deadline) {
                received += m_link->receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()));
                reply = EscPos::statusByte(received);
            }
            if (!reply) {
                // A printer that stays silent may hold half a receipt when it speaks again.
                m_link->close();
                m_unfinished = true;
                return PrinterStatus{PrinterState::offline,
                                     "the printer at " + m_link->describe() + " does not answer"};
            }
            replies[n - 1] = *reply;
        }
    } catch (const RuntimeError& error) {
        m_unfinished = true;
        return PrinterStatus{PrinterState::offline, error.what()};
    }
    return EscPos::statusFrom(replies[0], replies[1], replies[2], replies[3]);
}

void EscPosSink::checkCanPrint(const std::string& when) {
    const PrinterStatus status = ask();
    if (canPrint(status.state))
        return;
    m_unfinished = true;
    throw RuntimeError(RuntimeError::PrinterError,
                       status.reason + " " + when + "; the receipt is not printed");
}

std::string EscPosSink::encode(const PrintJob& job) {
    return EscPos::receipt(EscPos::raster(m_renderer.image(job), m_width));
}

std::string EscPosSink::submit(const PrintJob& job) {
    // Rendered before anything is sent, so that a slow page never leaves the printer waiting in
    // the middle of a raster command.
    const QImage dots = EscPos::raster(m_renderer.image(job), m_width);
    // A receipt cut short may have left half a raster command in the printer.
    const bool recovering = std::exchange(m_unfinished, true);
    m_link->send(recovering ? EscPos::recover(m_width) : EscPos::initialize());
    int bands = 0;
    for (int first = 0; first < dots.height(); first += EscPos::bandLines) {
        if (bands > 0 && bands % bandsPerCheck == 0)
            checkCanPrint("half way through the receipt");
        m_link->send(
            EscPos::rasterBand(dots, first, std::min(EscPos::bandLines, dots.height() - first)));
        ++bands;
    }
    checkCanPrint("before the receipt was cut");
    m_link->send(EscPos::feedAndCut());
    m_unfinished = false;
    return m_link->describe();
}

} // namespace orivance
