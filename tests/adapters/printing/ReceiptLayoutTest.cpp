/*
 * Holds printed receipts to their layout: wording, font and position of each text, the rule, and
 * the coupon's picture. A ReceiptRig prints a request into a memory sink, and helpers pick the
 * texts, rules and pictures out of the resulting job. Heights are not written down as numbers: a
 * row lists the fonts of the lines above it, and lineHeight asks a fresh printer how tall each one
 * is. In the layout tests expectLayout runs first, since the checks for centring and the rule look
 * up texts it has compared. The tests at the end swap the coupon's bitmap for a missing, broken,
 * oversized or narrower one.
 */
#include "adapters/files/ApplicationLinux.h"
#include "adapters/printing/PrinterDeviceLinux.h"
#include "adapters/printing/PrinterRig.h"
#include "controller/ReceiptPrinter.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/BitmapFile.h"

#include <cmath>
#include <gtest/gtest.h>

namespace orivance {

// The five receipts and the error receipt through the real printer on the memory sink, with the
// Liberation fonts' real metrics. Positions are millimetres from the printable area's top left.

namespace {

// The header lines of the sales draft, the gift certificate and the travel ticket: the first is
// bold, the second is not.
const PrinterFont brandBold{"Times New Roman", 26, true};
const PrinterFont brand{"Times New Roman", 26, false};

PrinterFont arial(float size, bool bold = false) { return {"Arial", size, bold}; }

// One text as it must come out: its font, where it starts, and the lines (by their font) that
// lie between the top of the text before it and its own top.
struct Row {
    std::string text;
    PrinterFont font;
    double x;
    // Empty when the text stands on the same line as the one before it, as "$7.00" does beside
    // "Total Sales:". A second entry means a blank line, in the font that was set when it was
    // printed.
    std::vector<PrinterFont> advance;
};

// The kiosk's printer after start-up, its receipts and the program folder with the bar code.
struct ReceiptRig : PrinterRig {
    // The folder is where the coupon finds barcodeimage.bmp; tests of a bad or changed bitmap pass
    // their own.
    explicit ReceiptRig(const std::string& folder = ApplicationLinux().Path()) : app(folder) {}

    // What one receipt request printed, the last job.
    const PrintJob& print(const std::string& code) {
        receipts.PrintReceipt(code);
        return lastJob();
    }

    // This has to stay above receipts, which is built from it: members are initialised in the
    // order they are declared, after the printer in the base class.
    ApplicationLinux app;
    ReceiptPrinter receipts{printer, app, {"www.orivance.example", "portal.html"}};
};

// The line height of a font, as the printer moves down after a line in it.
double lineHeight(const PrinterFont& font) {
    // A new kiosk each time starts at the top of an empty page, so CurrentY after one empty Print
    // is exactly one line. Using the kiosk under test would move its position and change its font.
    ReceiptRig kiosk;
    kiosk.printer.FontName(font.name);
    kiosk.printer.FontSize(font.size);
    kiosk.printer.FontBold(font.bold);
    kiosk.printer.Print();
    return kiosk.printer.CurrentY();
}

std::vector<TextOp> textsOf(const PrintJob& job) {
    std::vector<TextOp> texts;
    // Goes through all pages in printing order, the order in which expectLayout pairs texts with
    // rows.
    for (const Page& page : job.pages)
        for (const DrawOp& op : page.ops)
            if (const auto* text = std::get_if<TextOp>(&op))
                texts.push_back(*text);
    return texts;
}

template <typename Op> std::vector<Op> opsOf(const PrintJob& job) {
    std::vector<Op> found;
    // Looks at the first page only, which is enough once expectLayout has found a single page;
    // at() throws for a job without pages.
    for (const DrawOp& op : job.pages.at(0).ops)
        if (const auto* wanted = std::get_if<Op>(&op))
            found.push_back(*wanted);
    return found;
}

void expectLayout(const PrintJob& job, const std::vector<Row>& rows) {
    ASSERT_EQ(job.pages.size(), 1u);
    const std::vector<TextOp> texts = textsOf(job);
    // Both lists are indexed together below, so the counts have to agree first. A failed ASSERT
    // leaves only this function, and the calling test goes on with its other checks.
    ASSERT_EQ(texts.size(), rows.size());
    double y = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        const TextOp& text = texts[index];
        SCOPED_TRACE("row " + std::to_string(index + 1) + ": " + row.text);
        EXPECT_EQ(text.text, row.text);
        EXPECT_EQ(text.font, row.font);
        EXPECT_NEAR(text.origin.x(), row.x, 1e-3);
        // Example: "Sales Draft" lists Arial 12 bold twice, once for the line above it and once
        // for a blank one, so it stands two such lines below "Showing:  8:15 pm".
        for (const PrinterFont& line : row.advance)
            y += lineHeight(line);
        EXPECT_NEAR(text.origin.y(), y, 1e-3);
        // The next row is measured from where this text really stands, so one misplaced text fails
        // once and does not carry its error down the receipt.
        y = text.origin.y();
    }
}

// Centred lines start at Int(ScaleWidth / 2) - Int(w / 2), whole millimetres.
void expectCentred(const PrintJob& job, const std::vector<std::string>& centred) {
    for (const TextOp& text : textsOf(job)) {
        // Texts that are not listed are skipped. A listed text the job lacks is not reported here;
        // expectLayout has already compared the wording.
        if (std::find(centred.begin(), centred.end(), text.text) == centred.end())
            continue;
        // 36 is half of the 72 mm printable width. "Orivance " starting at 17 means that half its
        // width rounds down to 19, so it is at least 38 and less than 40 mm wide.
        EXPECT_EQ(text.origin.x(), 36 - std::floor(text.width / 2)) << text.text;
    }
}

// The rule: DrawWidth 8, from the left margin to the page width in twips taken as millimetres.
void expectRuleAt(const PrintJob& job, double y) {
    const auto rules = opsOf<RuleOp>(job);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].from.x(), 0);
    // 80 mm are 80 / 25.4 * 1440 = 4535.4 twips, kept as 4535. Read as millimetres that is far
    // beyond the paper, so the rule always reaches the right edge of the print.
    EXPECT_EQ(rules[0].to.x(), 4535);
    // The end is CurrentY read back, in single precision.
    EXPECT_NEAR(rules[0].from.y(), y, 1e-5);
    EXPECT_NEAR(rules[0].to.y(), y, 1e-5);
    EXPECT_EQ(rules[0].dots, 8);
}

TEST(ReceiptLayout, SalesDraft) {
    ReceiptRig kiosk;
    const PrintJob& job = kiosk.print("1");
    // Column n starts n - 1 average widths from the left. One width is 1.26987 mm, so column 4
    // starts at 3 * 1.26987 = 3.80961 and column 20 at 19 * 1.26987. A print zone is 14 widths,
    // which puts the second one at 17.77817.
    const double column4 = 3.80961;   // 3 average widths of Arial 8
    const double column20 = 24.12751; // 19
    const double zone2 = 17.77817;    // 14
    expectLayout(job, {
                          {"Orivance ", brandBold, 17, {}},
                          {"Cinema", brand, 22, {brandBold}},
                          {"The Space Man's Wife", arial(12, true), 0, {brand}},
                          {"Showing:  8:15 pm", arial(12, true), 0, {arial(12, true)}},
                          {"Sales Draft", arial(8), 0, {arial(12, true), arial(12, true)}},
                          {"1 Adult(@ $7.00)", arial(8), column4, {arial(8)}},
                          // the text ends past column 20, so the Tab goes to the next line
                          {"$7.00", arial(8), column20, {arial(8)}},
                          {"Total Sales:", arial(8), column4, {arial(8)}},
                          {"$7.00", arial(8), column20, {}},
                          {"Payments", arial(8), 0, {arial(8), arial(8)}},
                          {"Credit Card   xxx3456", arial(8), column4, {arial(8)}},
                          {"Amount", arial(8), column4, {arial(8)}},
                          {"$7.00", arial(8), column20, {}},
                          {"Name:", arial(8), 0, {arial(8), arial(8)}},
                          {"Nora Finch", arial(8), zone2, {}},
                          {"Auth Code:", arial(8), 0, {arial(8)}},
                          {"102345", arial(8), zone2, {}},
                          {"www.orivance.example/store/product/html/portal.html",
                           arial(8),
                           0,
                           {arial(8), arial(8)}},
                      });
    expectCentred(job, {"Orivance ", "Cinema"});
    // The title stands on the line along whose top the header's rule runs.
    expectRuleAt(job, textsOf(job).at(2).origin.y());
    // Font size and draw width outlast the job. The error receipt prints in whatever font is left
    // here.
    EXPECT_EQ(kiosk.printer.FontSize(), 8);
    EXPECT_EQ(kiosk.printer.DrawWidth(), 8);
}

TEST(ReceiptLayout, GiftCertificate) {
    ReceiptRig kiosk;
    const PrintJob& job = kiosk.print("2");
    // The blank line under the header is Arial at 26 points: the font name has changed by then,
    // but the size is still the header's. The blank line above the address is still in size 14.
    expectLayout(job, {
                          {"Orivance ", brandBold, 17, {}},
                          {"Cinema", brand, 22, {brandBold}},
                          {"This is your Gift Certificate", arial(14), 8, {brand, arial(26)}},
                          {"to view the Orivance Portal!", arial(14), 7, {arial(14)}},
                          {"Please visit us at:", arial(14), 18, {arial(14), arial(14)}},
                          {"www.orivance.example/store", arial(12), 9, {arial(14), arial(14)}},
                          {"product/html/portal.html", arial(12), 14, {arial(12)}},
                      });
    expectCentred(job, {"Orivance ", "Cinema", "This is your Gift Certificate",
                        "to view the Orivance Portal!", "Please visit us at:",
                        "www.orivance.example/store", "product/html/portal.html"});
    // The rule lies under both header lines and above the blank line that follows them.
    expectRuleAt(job, lineHeight(brandBold) + lineHeight(brand));
}

TEST(ReceiptLayout, TravelTicket) {
    ReceiptRig kiosk;
    const PrintJob& job = kiosk.print("5");
    // "Orivance" has no space at its end here, so it is narrower than on the gift certificate and
    // starts at 18 instead of 17. Two blank lines of different heights, Arial 10 and 16, follow
    // the header, and the one above the address is already in size 12.
    expectLayout(job,
                 {
                     {"Orivance", brandBold, 18, {}},
                     {"Travel", brand, 25, {brandBold}},
                     {"This is your ticket to view", arial(16), 5, {brand, arial(10), arial(16)}},
                     {"the Orivance Portal!", arial(16), 12, {arial(16)}},
                     {"Please visit us at:", arial(16), 15, {arial(16), arial(16)}},
                     {"www.orivance.example/store", arial(12), 9, {arial(16), arial(12)}},
                     {"product/html/portal.html", arial(12), 14, {arial(12)}},
                 });
    expectCentred(job, {"Orivance", "Travel", "This is your ticket to view", "the Orivance Portal!",
                        "Please visit us at:", "www.orivance.example/store",
                        "product/html/portal.html"});
    expectRuleAt(job, lineHeight(brandBold) + lineHeight(brand));
}

TEST(ReceiptLayout, CouponWithItsBarCode) {
    ReceiptRig kiosk;
    const PrintJob& job = kiosk.print("3");
    expectLayout(
        job,
        {
            {"Save! Save! Save!", arial(20, true), 7, {}},
            {"This is your coupon to view the ", arial(12), 7, {arial(20, true), arial(20)}},
            {"Orivance Kiosk Portal", arial(18, true), 3, {arial(12)}},
            {"www.orivance.example/store",
             arial(10),
             14,
             {arial(18, true), arial(18, true), arial(18, true), arial(18, true), arial(18, true)}},
            {"/product/html/portal.html", arial(10), 18, {arial(10)}},
        });
    expectCentred(job,
                  {"Save! Save! Save!", "This is your coupon to view the ", "Orivance Kiosk Portal",
                   "www.orivance.example/store", "/product/html/portal.html"});
    expectRuleAt(job, lineHeight(arial(20, true)));

    // 188 pixels at 96 per inch, 49.7 mm: X = 36 - Int(CInt(4974 * 25.4 / 1440) / 2) + 10 = 2,
    // below the blank line after the invitation; the address begins three lines below its top.
    const auto pictures = opsOf<PictureOp>(job);
    ASSERT_EQ(pictures.size(), 1u);
    // One line for the text itself and one blank line. Printing the picture does not move the text
    // position: the address is five lines below "Orivance Kiosk Portal" whatever the picture's
    // height.
    const double top = textsOf(job).at(2).origin.y() + 2 * lineHeight(arial(18, true));
    EXPECT_NEAR(pictures[0].target.x(), 2, 1e-6);
    EXPECT_NEAR(pictures[0].target.y(), top, 1e-3);
    EXPECT_NEAR(pictures[0].target.width(), 188 * 25.4 / 96, 1e-3);
    EXPECT_EQ(pictures[0].source, QRectF(0, 0, 188, 70));
    // 70 pixels are 18.5 mm, and the three lines from the picture's top to the address have to be
    // taller than that. A higher bitmap or a smaller font in those lines would let the two
    // overlap.
    EXPECT_LT(pictures[0].target.bottom(), textsOf(job).at(3).origin.y())
        << "the bar code ends above the address";
    EXPECT_EQ(kiosk.printer.FontSize(), 10);
    EXPECT_FALSE(kiosk.printer.FontBold());
}

TEST(ReceiptLayout, RecipeCard) {
    enum Style { heading, body };
    // One line of the card below its title. Fonts and advances are worked out from these in the
    // loop below, so a changed line needs an edit in one place only.
    struct Card {
        Style style;
        std::string text;
        bool blankAfter;
    };
    const std::vector<Card> card = {
        {heading, "Estimated Times:", false},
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
        {body, "www.orivance.example/store/product/", false},
        {body, "html/portal.html", false},
    };
    const PrinterFont title = arial(16, true);
    // Every blank line is in the body style, so it is one body line.
    std::vector<Row> rows = {{"Roast Stuffed Turkey", title, 8, {}}};
    PrinterFont above = title;
    bool blankAbove = false;
    for (const Card& line : card) {
        const PrinterFont font = line.style == heading ? arial(14, true) : arial(9);
        // The line above counts in its own font, a blank line in Arial 9. "Ingredients:" follows
        // "Est. standing time: 15 mins" and a blank line, so it gets Arial 9 twice; the text after
        // it gets Arial 14 bold once.
        std::vector<PrinterFont> advance{above};
        if (blankAbove)
            advance.push_back(arial(9));
        rows.push_back({line.text, font, 0, advance});
        above = font;
        blankAbove = line.blankAfter;
    }
    // The title and 46 card lines. A line lost from the table above would otherwise show only as a
    // difference in the number of printed texts.
    ASSERT_EQ(rows.size(), 47u) << "48 rows with the rule";
    ReceiptRig kiosk;
    const PrintJob& job = kiosk.print("4");
    expectLayout(job, rows);
    expectCentred(job, {"Roast Stuffed Turkey"});
    // The first heading stands directly under the title, the rule along its top.
    expectRuleAt(job, lineHeight(title));
    EXPECT_EQ(kiosk.printer.FontSize(), 9);
    EXPECT_FALSE(kiosk.printer.FontBold());
}

// The error receipt sets no font: the printer's default before any receipt, else the last one's.
TEST(ReceiptLayout, ErrorReceiptPrintsInTheFontTheLastReceiptLeft) {
    ReceiptRig kiosk;
    // A new kiosk has printed nothing yet, so this is the printer's default font, Arial 10.
    expectLayout(kiosk.print("9"), {{"Invalid printer message.", arial(10), 0, {}}});
    kiosk.print("1");
    // The code is not trimmed: " 1" is no receipt and gets the message in the sales draft's Arial
    // 8. After the travel ticket below, the size is that of its address lines, 12.
    expectLayout(kiosk.print(" 1"), {{"Invalid printer message.", arial(8), 0, {}}});
    kiosk.print("5");
    expectLayout(kiosk.print(""), {{"Invalid printer message.", arial(12), 0, {}}});
    for (const std::string code : {"01", "1 "})
        EXPECT_EQ(textsOf(kiosk.print(code)).size(), 1u) << code;
    // The requests were "9", "1", " 1", "5", "", "01" and "1 ": an unknown code makes a job of its
    // own, like a receipt does.
    EXPECT_EQ(kiosk.sink.jobs().size(), 7u) << "one job per request";
    EXPECT_EQ(kiosk.printer.PrintSetting(), 300);
}

// A coupon that fails part way leaves no job; the next receipt prints whole, from the top.
TEST(ReceiptLayout, AFailingCouponLeavesNothingAndTheNextReceiptPrintsWhole) {
    TempFolder folder;
    // The text begins with BM, the mark of a bitmap file, so the name and the first two bytes look
    // right and the rest has to be found wrong.
    folder.write("corrupt/barcodeimage.bmp", "BM this is no bitmap");
    std::filesystem::create_directories(folder.path() / "missing");
    std::filesystem::create_directories(folder.path() / "wide");
    // Wider than 16 bits once the coupon has converted its width: 70 300 pixels.
    writeBitmap(folder.path() / "wide" / "barcodeimage.bmp", 70300, 1, 1, 96,
                [](int, int) { return false; });
    struct Case {
        std::string folder;
        int error;
    };
    // The three fail at different steps: no file, a file that cannot be read as a picture, and a
    // picture whose width does not fit. 70 300 pixels at 96 per inch are 1 860 021 HIMETRIC, and 1
    // 860 021 * 25.4 / 1440 is 32 809, past the 16-bit limit of 32 767.
    for (const Case& c : std::vector<Case>{{"missing", RuntimeError::FileNotFound},
                                           {"corrupt", RuntimeError::InvalidPicture},
                                           {"wide", RuntimeError::Overflow}}) {
        SCOPED_TRACE(c.folder);
        ReceiptRig kiosk((folder.path() / c.folder).string());
        try {
            kiosk.receipts.PrintReceipt("3");
            ADD_FAILURE() << "the coupon printed";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number(), c.error);
        }
        // The coupon's title and invitation come before the bar code, so part of the page was
        // already printed when the error came; none of it may reach the sink.
        EXPECT_TRUE(kiosk.sink.jobs().empty());
        const PrintJob& next = kiosk.print("2");
        ASSERT_EQ(kiosk.sink.jobs().size(), 1u);
        const auto texts = textsOf(next);
        ASSERT_EQ(texts.size(), 7u);
        EXPECT_EQ(texts.front().text, "Orivance ");
        // X = 17 and Y = 0 are the first line's place on a fresh page. Had the failed coupon's
        // position stayed, this text would start further down.
        EXPECT_EQ(texts.front().origin, QPointF(17, 0));
        EXPECT_EQ(texts.back().text, "product/html/portal.html");
    }
}

// Every coupon reads the bitmap afresh; its width moves it.
TEST(ReceiptLayout, ReplacingTheBitmapChangesTheNextCoupon) {
    TempFolder folder;
    const auto file = folder.path() / "barcodeimage.bmp";
    // 188 by 70 pixels is the size of the real bar code, so the coupon places it at X = 2 as in
    // the coupon's layout test. The stripes only fill the picture; position depends on the width.
    writeBitmap(file, 188, 70, 1, 96, [](int x, int) { return x % 3 == 0; });
    // The same kiosk prints both coupons, so a bitmap kept from the first would show in the
    // second.
    ReceiptRig kiosk(folder.path().string());
    EXPECT_EQ(opsOf<PictureOp>(kiosk.print("3")).at(0).target.x(), 2);
    // 120 pixels: 3175 HIMETRIC, w = CInt(56.0) = 56, X = 36 - 28 + 10.
    writeBitmap(file, 120, 70, 8, 96, [](int x, int) { return x % 3 == 0; });
    // opsOf returns a temporary list, so the picture is copied out of it to be checked twice.
    const auto picture = opsOf<PictureOp>(kiosk.print("3")).at(0);
    EXPECT_EQ(picture.target.x(), 18);
    EXPECT_EQ(picture.image.width(), 120);
}

} // namespace

} // namespace orivance
