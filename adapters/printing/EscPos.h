#pragma once

#include "adapters/printing/PrinterState.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orivance {

// The ESC/POS commands the kiosk sends a thermal receipt printer, and how it reads its answers.
namespace EscPos {

// Dots to a line of the 80 mm and of the 58 mm roll printers at 203 dpi.
constexpr int wideRoll = 576;
constexpr int narrowRoll = 384;
// Raster lines per GS v 0 command: 48 lines of 72 bytes stay under the 4 KiB receive buffer of
// the smallest printers.
constexpr int bandLines = 48;

// ESC @: the printer as it was switched on, its print buffer empty.
std::string initialize();

// What a printer left in the middle of a receipt needs before the next one: zeros enough to end
// any raster command cut short (white dots inside one, ignored outside), DLE ENQ 2 to recover
// from an error with its buffers cleared, and ESC @. widthDots: the printer's line.
std::string recover(int widthDots);

// The page's printable area as the printer's dots: one bit a dot, black where the page is darker
// than mid grey, widthDots wide (the 72 mm area scaled when the printer is narrower).
// page: a JobRenderer image, one pixel a dot of the 80 mm page.
QImage raster(const QImage& page, int widthDots);

// GS v 0 for lines [first, first + count) of a raster from raster().
std::string rasterBand(const QImage& raster, int first, int count);

// Feed to the cutter and cut, leaving a hinge (GS V 66 0).
std::string feedAndCut();

// A whole receipt as one stream: ESC @, the raster's bands, the feed and the cut.
std::string receipt(const QImage& raster);

// DLE EOT n, the real-time status query, n 1 to 4: printer, offline cause, error cause, paper.
std::string statusQuery(int n);

// The status byte among what a printer sent back after a query: the first byte of the form
// 0xx1xx10, which XON/XOFF and other traffic never take; nothing when there is none.
std::optional<uint8_t> statusByte(std::string_view received);

// The one state the four status bytes make, with the reason in words.
PrinterStatus statusFrom(uint8_t printerByte, uint8_t offlineByte, uint8_t errorByte,
                         uint8_t paperByte);

} // namespace EscPos

} // namespace orivance
