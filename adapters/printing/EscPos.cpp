/*
 * Builds the byte streams for a receipt printer and reads its status answers. A rendered page goes
 * through raster(), which makes one-bit rows, and rasterBand(), which puts a slice of those rows
 * behind a command header; receipt() joins reset, bands and cut. Nothing is kept between calls, so
 * a caller sending the pieces itself must keep that order, with the bands from top to bottom.
 */
#include "adapters/printing/EscPos.h"

#include "adapters/printing/PrintJob.h"

#include <algorithm>
#include <cmath>

namespace orivance::EscPos {

namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char DLE = 0x10;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;

// Every status byte has bits 1 and 4 set and bits 0 and 7 clear.
constexpr uint8_t fixedMask = 0x93;
constexpr uint8_t fixedBits = 0x12;

bool set(uint8_t byte, uint8_t bits) { return (byte & bits) != 0; }

} // namespace

std::string initialize() { return {ESC, '@'}; }

std::string recover(int widthDots) {
    // As many zeros as the data of one full band: 576 / 8 * 48 = 3456 bytes. Whatever part of a
    // band is still owed, this covers it.
    std::string bytes(static_cast<size_t>(widthDots / 8 * bandLines), '\0');
    bytes += {DLE, ENQ, 2};
    return bytes + initialize();
}

QImage raster(const QImage& page, int widthDots) {
    const int left =
        static_cast<int>(std::lround(ReceiptRoll::leftMargin * ReceiptRoll::dotsPerMm));
    // The left margin is 4 mm, 31.97 dots, so the cut starts at pixel 32.
    QImage area = page.copy(left, 0, wideRoll, page.height());
    if (widthDots != wideRoll)
        area = area.scaledToWidth(widthDots, Qt::SmoothTransformation);
    const QImage gray = area.convertToFormat(QImage::Format_Grayscale8);
    QImage dots(gray.width(), gray.height(), QImage::Format_Mono);
    // Index 1 is black, so a set bit is a printed dot.
    dots.setColor(0, qRgb(255, 255, 255));
    dots.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* in = gray.constScanLine(y);
        uchar* out = dots.scanLine(y);
        for (int x = 0; x < gray.width(); x += 8) {
            uchar byte = 0;
            // A width that is no multiple of 8 leaves the low bits of the last byte white.
            for (int bit = 0; bit < 8 && x + bit < gray.width(); ++bit)
                byte |= (in[x + bit] < 128 ? 0x80 : 0) >> bit;
            out[x / 8] = byte;
        }
    }
    return dots;
}

std::string rasterBand(const QImage& raster, int first, int count) {
    const int bytesPerLine = (raster.width() + 7) / 8;
    // Width in bytes, then the line count, each low byte first: 576 dots and 48 lines give 72, 0,
    // 48, 0.
    std::string band{GS,
                     'v',
                     '0',
                     0,
                     static_cast<char>(bytesPerLine & 0xFF),
                     static_cast<char>(bytesPerLine >> 8),
                     static_cast<char>(count & 0xFF),
                     static_cast<char>(count >> 8)};
    band.reserve(band.size() + static_cast<size_t>(bytesPerLine * count));
    // Copied row by row, because QImage pads its scan lines to four bytes and the printer expects
    // none of that padding.
    for (int y = first; y < first + count; ++y)
        band.append(reinterpret_cast<const char*>(raster.constScanLine(y)),
                    static_cast<size_t>(bytesPerLine));
    return band;
}

std::string feedAndCut() { return {GS, 'V', 66, 0}; }

std::string receipt(const QImage& raster) {
    std::string bytes = initialize();
    // The last band takes what is left: 100 lines go as 48, 48 and 4.
    for (int first = 0; first < raster.height(); first += bandLines)
        bytes += rasterBand(raster, first, std::min(bandLines, raster.height() - first));
    return bytes + feedAndCut();
}

std::string statusQuery(int n) { return {DLE, EOT, static_cast<char>(n)}; }

std::optional<uint8_t> statusByte(std::string_view received) {
    for (const char c : received) {
        const auto byte = static_cast<uint8_t>(c);
        // XON (0x11) masks to 0x11 and XOFF (0x13) to 0x13, so neither passes; 0x16 masks to 0x12
        // and does.
        if ((byte & fixedMask) == fixedBits)
            return byte;
    }
    return std::nullopt;
}

// The first match wins, so a specific cause comes before the plain offline bit, and paper running
// low is told only when nothing worse is set. Four bytes of 0x12 make ok; a paper byte of 0x1E
// with the others at 0x12 makes paperLow.
PrinterStatus statusFrom(uint8_t printerByte, uint8_t offlineByte, uint8_t errorByte,
                         uint8_t paperByte) {
    using enum PrinterState;
    if (set(paperByte, 0x60) || set(offlineByte, 0x20))
        return {paperOut, "the paper roll is at its end"};
    if (set(offlineByte, 0x04))
        return {coverOpen, "the printer's cover is open"};
    if (set(errorByte, 0x08))
        return {error, "the cutter is jammed"};
    if (set(errorByte, 0x20))
        return {error, "the printer has an error it cannot recover from"};
    if (set(errorByte, 0x44) || set(offlineByte, 0x40))
        return {error, "the printer has stopped on an error (print head too hot?)"};
    if (set(printerByte, 0x08))
        return {offline, "the printer is offline"};
    if (set(paperByte, 0x0C))
        return {paperLow, "the paper roll is near its end"};
    return {ok, ""};
}

} // namespace orivance::EscPos
