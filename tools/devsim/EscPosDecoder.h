#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orivance {

// A receipt as the printer's head put it on paper: one bit a dot, most significant bit leftmost,
// 1 black.
struct PrintedPage {
    int width = 0; // dots
    std::vector<std::vector<uint8_t>> lines;
};

// Reads the ESC/POS a receipt printer is sent, byte by byte as it comes: raster (GS v 0) goes on
// the page, a cut (GS V) ends it, ESC @ and DLE ENQ 2 throw an unfinished page away, DLE EOT n
// asks for a status byte. What the kiosk never sends is skipped a byte at a time.
class EscPosDecoder {
public:
    void feed(std::string_view bytes);

    // Whether raster lines are put on paper: false while the paper is out or the printer offline.
    bool printing = true;

    // A status query, n 1 to 4.
    std::function<void(int n)> on_status_query;
    // A page cut off.
    std::function<void(PrintedPage page)> on_cut;
    // An unfinished page thrown away (ESC @, DLE ENQ 2) with how many lines it had.
    std::function<void(size_t lines)> on_discarded;
    // A raster line put on paper.
    std::function<void()> on_line;

    // Throws the page away as the printer does when its paper runs out.
    void tearOff();
    size_t linesOnPage() const { return m_page.lines.size(); }
    // Raster lines received so far, printed or not.
    long linesReceived() const { return m_received; }

private:
    // The length of the command bytes start with, 0 when it is not whole yet.
    static size_t commandLength(std::string_view bytes);
    void run(std::string_view command);

    std::string m_pending;
    PrintedPage m_page;
    long m_received = 0;
};

} // namespace orivance
