#pragma once

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <compare>
#include <string>
#include <variant>
#include <vector>

namespace orivance {

// The receipt roll every job is laid out on: an 80 mm thermal printer's, 203 dots per inch (8 a
// millimetre) and 576 dots to a line, which make its 72 mm printable width. A page is as long as
// what it holds plus a tear-off margin, up to the 297 mm roll page its CUPS drivers offer; text
// that runs past that goes on on a new page.
namespace ReceiptRoll {
constexpr double pageWidth = 80;                // mm
constexpr double longestPage = 297;             // mm
constexpr double printableWidth = 72;           // mm, centred on the page
constexpr double printableHeight = longestPage; // no margins at head or foot
constexpr double tearOffMargin = 5;             // mm of blank paper below the lowest mark
constexpr double leftMargin = (pageWidth - printableWidth) / 2;
constexpr int dotsPerInch = 203;
constexpr double dotsPerMm = dotsPerInch / 25.4;
} // namespace ReceiptRoll

// A font as the receipts set it.
struct PrinterFont {
    std::string name;
    float size; // points
    bool bold;

    auto operator<=>(const PrinterFont&) const = default;
};

// Positions are millimetres from the top left of the printable area, y downwards.

// A text drawn with its top left at origin.
struct TextOp {
    std::string text;
    PrinterFont font;
    QFont face; // what draws it: the font resolved and sized in dots
    QPointF origin;
    double ascent; // from the top of the text to its baseline
    double width;
};

// A straight line, dots printer dots thick.
struct RuleOp {
    QPointF from;
    QPointF to;
    int dots;
};

// The source region of an image, in its pixels, stretched onto the target region.
struct PictureOp {
    QImage image;
    QRectF source;
    QRectF target;
};

using DrawOp = std::variant<TextOp, RuleOp, PictureOp>;

struct Page {
    std::vector<DrawOp> ops;
    double length = ReceiptRoll::longestPage; // mm
};

// What one EndDoc hands on: its pages in print order.
struct PrintJob {
    std::vector<Page> pages;
    uint64_t number = 0; // from 1, in the order the jobs were begun
};

} // namespace orivance
