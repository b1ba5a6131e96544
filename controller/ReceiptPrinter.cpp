/*
 * Prints one of five demonstration receipts, or a one-line error page, as a single print job.
 * PrintReceipt picks the routine, which builds its page from shared helpers for headers, centred
 * text, rules and blank lines, then closes the job with EndDoc. Font, size and position live in
 * the printer object, so the effect of a call depends on the calls before it, and moving a font
 * change also alters the lines that follow. An exception in any routine returns to PrintReceipt,
 * which discards the job.
 */
#include "controller/ReceiptPrinter.h"

#include "controller/Conversions.h"
#include "controller/interfaces/RuntimeError.h"

#include <cmath>
#include <vector>

namespace orivance {

// The code is compared as a whole string, so "05" or an empty code gives the error page rather
// than a receipt.
void ReceiptPrinter::PrintReceipt(const std::string& code) {
    try {
        m_printer.PrintSetting(300);
        if (code == "5") {
            PrintTravelTicket();
        } else if (code == "1") {
            PrintSalesDraft();
        } else if (code == "2") {
            PrintGiftCertificate();
        } else if (code == "3") {
            PrintCoupon();
        } else if (code == "4") {
            PrintRecipe();
        } else {
            m_printer.Print({"Invalid printer message."});
            // The error page has to end its own job, since no receipt routine runs to do it.
            m_printer.EndDoc();
        }
    } catch (...) {
        // Half a receipt must never reach the paper, nor run into the next one.
        m_printer.KillDoc();
        throw;
    }
}

// A count of zero or less prints nothing.
void ReceiptPrinter::PrintBlankLines(int16_t count) {
    // A 16-bit counter: its increment past 32767 overflows after the last line.
    for (int16_t line = 1; line <= count; ++line) {
        m_printer.Print();
        // Tested before the increment: with a count of 32767, ++line would wrap to a negative
        // number and the loop would never end.
        if (line == INT16_MAX)
            throw RuntimeError(RuntimeError::Overflow, "Overflow");
    }
}

// The text is measured in the font in force, so font and size must be set before the call. On a
// page 210 wide, text 51 wide starts at 105 - 25 = 80, both halves being rounded down. Text wider
// than the page gets a negative start: a width of 230 gives 105 - 115 = -10.
void ReceiptPrinter::PrintCentered(const std::string& text) {
    const float width = m_printer.TextWidth(text);
    const auto half = static_cast<float>(Int(m_printer.ScaleWidth() / 2));
    m_printer.CurrentX(static_cast<float>(half - Int(width / 2)));
    m_printer.Print({text});
}

void ReceiptPrinter::printRule() {
    m_printer.DrawWidth(8);
    // Only the end point is given; keeping the current Y makes the rule horizontal.
    m_printer.Line(static_cast<float>(m_printer.Width()), m_printer.CurrentY());
}

// Leaves the printer at size 26, not bold and in Arial, so the receipt that follows must choose
// its own size.
void ReceiptPrinter::PrintCinemaHeader() {
    m_printer.FontBold(true);
    m_printer.FontSize(26);
    m_printer.FontName("Times New Roman");
    PrintCentered("Orivance ");
    m_printer.FontBold(false);
    PrintCentered("Cinema");
    m_printer.FontName("Arial");
    printRule();
}

// Unlike the cinema header, this one ends at size 10 with a blank line already printed after the
// rule. The ticket adds another of its own, which makes two.
void ReceiptPrinter::PrintTravelHeader() {
    m_printer.FontSize(26);
    m_printer.FontBold(true);
    m_printer.FontName("Times New Roman");
    PrintCentered("Orivance");
    m_printer.FontBold(false);
    PrintCentered("Travel");
    m_printer.FontName("Arial");
    m_printer.FontSize(10);
    printRule();
    PrintBlankLines(1);
}

void ReceiptPrinter::PrintSalesDraft() {
    PrintCinemaHeader();
    m_printer.FontSize(12);
    m_printer.FontBold(true);
    // Drawing the rule leaves the position at its far end, so left-aligned text needs it moved
    // back to the margin.
    m_printer.CurrentX(0);
    m_printer.Print({"The Space Man's Wife"});
    m_printer.Print({"Showing:  8:15 pm"});
    PrintBlankLines(1);
    m_printer.FontBold(false);
    m_printer.FontSize(8);
    m_printer.Print({"Sales Draft"});
    // Tab stops are columns counted from the margin, not from the label, so the amounts on these
    // lines stand under each other at column 20 as long as the label ends before it.
    m_printer.Print({Tab{4}, "1 Adult(@ $7.00)", Tab{20}, "$7.00"});
    m_printer.Print({Tab{4}, "Total Sales:", Tab{20}, "$7.00"});
    PrintBlankLines(1);
    m_printer.Print({"Payments"});
    m_printer.Print({Tab{4}, "Credit Card   xxx3456"});
    m_printer.Print({Tab{4}, "Amount", Tab{20}, "$7.00"});
    PrintBlankLines(1);
    m_printer.Print({"Name:", NextZone{}, "Nora Finch"});
    m_printer.Print({"Auth Code:", NextZone{}, "102345"});
    PrintBlankLines(1);
    m_printer.Print({m_shop.hostName + "/store/product/html/" + m_shop.pageName});
    m_printer.EndDoc();
}

void ReceiptPrinter::PrintGiftCertificate() {
    PrintCinemaHeader();
    PrintBlankLines(1);
    // Set after the blank line, which is therefore printed at the header's size.
    m_printer.FontSize(14);
    PrintCentered("This is your Gift Certificate");
    PrintCentered("to view the Orivance Portal!");
    PrintBlankLines(1);
    PrintCentered("Please visit us at:");
    PrintBlankLines(1);
    m_printer.FontSize(12);
    PrintCentered(m_shop.hostName + "/store");
    PrintCentered("product/html/" + m_shop.pageName);
    m_printer.EndDoc();
}

void ReceiptPrinter::PrintTravelTicket() {
    PrintTravelHeader();
    m_printer.FontSize(16);
    PrintBlankLines(1);
    PrintCentered("This is your ticket to view");
    PrintCentered("the Orivance Portal!");
    PrintBlankLines(1);
    PrintCentered("Please visit us at:");
    m_printer.FontSize(12);
    PrintBlankLines(1);
    PrintCentered(m_shop.hostName + "/store");
    PrintCentered("product/html/" + m_shop.pageName);
    m_printer.EndDoc();
}

// With a page 200 wide and a converted width of 60.6, the picture counts as 61 wide and starts at
// 100 - 30 + 10 = 80. The added 10 puts it that far to the right of the centred position.
float CouponPictureX(float scaleWidth, float convertedWidth) {
    const int16_t width = CInt(convertedWidth);
    const float half = scaleWidth / 2;
    const double pictureHalf = width / 2.0;
    if (!std::isfinite(half))
        throw RuntimeError(RuntimeError::Overflow, "Overflow");
    return CSng(Int(half) - Int(pictureHalf) + 10);
}

void ReceiptPrinter::PrintCoupon() {
    m_printer.FontSize(20);
    m_printer.FontBold(true);
    PrintCentered("Save! Save! Save!");
    m_printer.FontBold(false);
    printRule();
    PrintBlankLines(1);
    m_printer.FontSize(12);
    PrintCentered("This is your coupon to view the ");
    m_printer.FontSize(18);
    m_printer.FontBold(true);
    PrintCentered("Orivance Kiosk Portal");
    PrintBlankLines(1);
    // The new picture is loaded before the old one is replaced, so if loading throws, the member
    // still holds the previous coupon's picture.
    m_barcodePicture = m_printer.LoadPicture(m_app.Path() + "\\barcodeimage.bmp");
    const auto pictureWidth = static_cast<float>(m_barcodePicture->Width());
    // Stored as the printer's current X, which the next call reads back as the left edge of the
    // picture.
    m_printer.CurrentX(CouponPictureX(
        m_printer.ScaleWidth(),
        m_printer.ScaleX(pictureWidth, PrinterDevice::vbTwips, PrinterDevice::vbMillimeters)));
    // The target and source rectangles have the same size, so the picture is copied without
    // stretching.
    m_printer.PaintPicture(*m_barcodePicture, m_printer.CurrentX(), m_printer.CurrentY(),
                           m_printer.ScaleWidth(), m_printer.ScaleHeight(), 0, 0,
                           m_printer.ScaleWidth(), m_printer.ScaleHeight(),
                           PrinterDevice::vbSrcCopy);
    PrintBlankLines(3);
    m_printer.FontSize(10);
    m_printer.FontBold(false);
    PrintCentered(m_shop.hostName + "/store");
    PrintCentered("/product/html/" + m_shop.pageName);
    m_printer.EndDoc();
}

namespace {

enum class RecipeStyle { title, heading, body };

// One printed line of the card. Nothing here wraps text, so a long sentence has to be split over
// several rows.
struct RecipeRow {
    RecipeStyle style;
    std::string text;
    bool blankLineAfter;
};

// The card after its first heading, row by row.
std::vector<RecipeRow> recipeRows(const ShopAddress& shop) {
    using enum RecipeStyle;
    // Rows print in list order. A row with blankLineAfter set closes a group, as "chop." closes
    // the chestnut directions, and the shop address is split over the last two rows.
    return {
        {body, "Est. preparation time: 40 mins", false},
        {body, "Est. cooking time: 4 hrs", false},
        {body, "Est. standing time: 15 mins", true},
        {heading, "Ingredients:", false},
        {body, "1/2 cup whole chestnuts", false},
        {body, "2 tablespoons vegetable oil", false},
        {body, "1 onion, peeled and minced", false},
        {body, "2 potatoes, chopped", false},
        {body, "2 clove garlic, crushed", false},
        {body, "2 teaspoons crushed garlic", false},
        {body, "1 teaspoons dried sage", false},
        {body, "1 teaspoons crushed basil", true},
        {body, "1 teaspoon crushed dried oregano", false},
        {body, "1 tart apple, diced", false},
        {body, "1 egg, beaten", false},
        {body, "5 cups stale bread, cubed and crumbled", false},
        {body, "1 1/4 cups chicken broth, warm", false},
        {body, "1/2 teaspoon salt", false},
        {body, "1/4 teaspoon ground black pepper", false},
        {body, "1 (8-lb.) whole turkey", false},
        {body, "1/4 cup ORIVANCE Butter, melted", true},
        {heading, "Directions:", false},
        {body, "To heat the chestnuts, cut in the flat ", false},
        {body, "side of each chestnuts. Bake 15 to 20 ", false},
        {body, "minutes in a 425F oven. Cool, peel and ", false},
        {body, "chop.", true},
        {body, "In a large pot over medium heat, heat ", false},
        {body, "oil; add garlic, oinions and saute until ", false},
        {body, "soft and lightly golden, 3 to 5 minutes.", true},
        {body, "Preheat oven to 325F.", true},
        {body, "Remove any giblets from inside the ", false},
        {body, "turkey. Rinse turkey inside and out ", false},
        {body, "with cold water. Dry with paper towels. ", false},
        {body, "Loosely fill the neck cavity with the ", false},
        {body, "chestnut stuffing; fold skin under and ", false},
        {body, "fasten with a toothpick. Loosely stuff ", false},
        {body, "the main cavity allowing room for ", false},
        {body, "expansion.", true},
        {body, "Place the turkey on a warm platter, ", false},
        {body, "reserving the pan juices for gravy. ", false},
        {body, "Let the turkey rest, loosely covered, ", false},
        {body, "for 15 minutes, before slicing. serve ", false},
        {body, "with stuffing and gravy.", true},
        {body, shop.hostName + "/store/product/", false},
        {body, "html/" + shop.pageName, false},
    };
}

} // namespace

// Prints the title and the first heading directly, then lets the table drive the rest. A new line
// on the card needs only a new row.
void ReceiptPrinter::PrintRecipe() {
    const auto applyStyle = [this](RecipeStyle style) {
        switch (style) {
        case RecipeStyle::title:
            m_printer.FontSize(16);
            m_printer.FontBold(true);
            break;
        case RecipeStyle::heading:
            m_printer.FontSize(14);
            m_printer.FontBold(true);
            break;
        case RecipeStyle::body:
            m_printer.FontSize(9);
            m_printer.FontBold(false);
            break;
        }
    };
    applyStyle(RecipeStyle::title);
    PrintCentered("Roast Stuffed Turkey");
    printRule();
    applyStyle(RecipeStyle::heading);
    m_printer.CurrentX(0);
    m_printer.Print({"Estimated Times:"});
    // Must name the style applied last, here the heading above. If it said body, the opening body
    // rows would be taken as already styled and would print at size 14 in bold.
    RecipeStyle current = RecipeStyle::heading;
    for (const RecipeRow& row : recipeRows(m_shop)) {
        if (row.style != current) {
            applyStyle(row.style);
            current = row.style;
        }
        m_printer.Print({row.text});
        // Comes before the next row's style is applied, so the gap after a body row is printed at
        // size 9 even when a heading follows.
        if (row.blankLineAfter)
            PrintBlankLines(1);
    }
    m_printer.EndDoc();
}

} // namespace orivance
