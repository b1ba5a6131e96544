/*
 * Drives the Linux printer device through its public calls and checks the jobs, positions, error
 * numbers, trace records and log lines that come out. Most tests set up a rig whose device writes
 * to a memory sink, draw on it, end the document, and then read the drawing operations back from
 * the job the sink received. Text, tabs, page breaks, lines and pictures are compared as positions
 * in millimetres. Tests about start-up state, refused jobs and rehearsals build the device by
 * hand, so that they control the sink, the trace and the initial scale themselves.
 */
#include "adapters/printing/PrinterDeviceLinux.h"

#include "adapters/printing/BitmapPicture.h"
#include "adapters/printing/MemorySink.h"
#include "adapters/printing/PrinterRig.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/BitmapFile.h"
#include "tests/adapters/support/CapturedStderr.h"

#include <QFontInfo>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace orivance {

namespace {

// A printer on the memory sink, in millimetres as the kiosk's start-up leaves it.
struct Printer : PrinterRig {
    // The texts of the one job the calls made.
    std::vector<TextOp> texts() {
        // Ending the document is what hands the job to the sink, so anything drawn after this call
        // belongs to a new job.
        printer.EndDoc();
        std::vector<TextOp> found;
        // Exactly one job is expected in total, so a test that calls this helper again on the same
        // printer must clear the sink first.
        EXPECT_EQ(sink.jobs().size(), 1u);
        for (const Page& page : sink.jobs().back().pages)
            for (const DrawOp& op : page.ops)
                if (const auto* text = std::get_if<TextOp>(&op))
                    found.push_back(*text);
        return found;
    }

    // The single drawing operation of the one job the calls made.
    template <typename Op> Op only() {
        // Like texts(), this ends the document, and it needs a sink that holds no earlier job.
        printer.EndDoc();
        EXPECT_EQ(sink.jobs().size(), 1u);
        const std::vector<DrawOp>& ops = sink.jobs().back().pages.at(0).ops;
        EXPECT_EQ(ops.size(), 1u);
        // std::get throws if the operation is of another kind, which fails the test rather than
        // returning a wrong value.
        return std::get<Op>(ops.at(0));
    }
};

// Turns a thrown RuntimeError into its number so that it can be compared in one expression. A
// result of 0 means that the call threw nothing; exceptions of other types pass through and fail
// the test.
int errorNumber(const std::function<void()>& call) {
    try {
        call();
    } catch (const RuntimeError& error) {
        return error.Number();
    }
    return 0;
}

TEST(PrinterDeviceLinux, ConvertsBetweenScaleModes) {
    struct Case {
        float value;
        int16_t from;
        int16_t to;
        float expected;
    };
    // The rows cross-check one another through the inch: 1440 in mode 1 is 25.4 in mode 6, 72 in
    // mode 2 and 203 in mode 3 are both 1 in mode 5, and that 1 is 2.54 in mode 7. The last row
    // converts a mode to itself and must change nothing.
    const std::vector<Case> cases = {
        {1440, 1, 6, 25.4f}, {5000, 1, 6, 88.1944f}, {5000, 8, 6, 50},
        {25.4f, 6, 1, 1440}, {72, 2, 5, 1},          {1, 5, 7, 2.54f},
        {203, 3, 5, 1},      {50, 6, 8, 5000},       {10, 6, 6, 10},
    };
    Printer p;
    for (const Case& c : cases)
        EXPECT_NEAR(p.printer.ScaleX(c.value, c.from, c.to), c.expected, 1e-3)
            << c.value << " from " << c.from << " to " << c.to;
    // These modes are refused both as the current scale and as one side of a conversion.
    for (const int16_t mode : {int16_t{0}, int16_t{4}, int16_t{9}}) {
        EXPECT_EQ(errorNumber([&] { p.printer.ScaleMode(mode); }),
                  RuntimeError::InvalidPropertyValue);
        EXPECT_EQ(errorNumber([&] { p.printer.ScaleX(1, mode, 6); }),
                  RuntimeError::InvalidPropertyValue);
    }
    // The refused setters above must leave the scale as the rig set it.
    EXPECT_EQ(p.printer.ScaleMode(), PrinterDevice::vbMillimeters);
}

// The page is an 80 mm roll with 72 mm printable; Width is in twips whatever the scale.
TEST(PrinterDeviceLinux, MeasuresThePageInTheCurrentScale) {
    // Built without the rig, because the rig already switches to millimetres and would hide the
    // scale a new device starts with.
    Trace trace("");
    MemorySink sink;
    const LocalPaths paths({});
    PrinterDeviceLinux printer(sink, paths, trace);
    EXPECT_EQ(printer.ScaleMode(), PrinterDevice::vbTwips) << "before start-up";
    // ScaleWidth covers the printable 72 mm, about 4081.9 twips.
    EXPECT_NEAR(printer.ScaleWidth(), 72 * 1440 / 25.4, 0.01);
    // Width covers the whole 80 mm roll: 80 * 1440 / 25.4 = 4535.4, kept as a whole number. It
    // must read the same after the scale changes below.
    EXPECT_EQ(printer.Width(), 4535);
    // One inch from the left in twips, so that the same spot must read as 25.4 once the scale is
    // millimetres.
    printer.CurrentX(1440);
    printer.ScaleMode(PrinterDevice::vbMillimeters);
    EXPECT_FLOAT_EQ(printer.ScaleWidth(), 72);
    EXPECT_FLOAT_EQ(printer.ScaleHeight(), 297);
    EXPECT_EQ(printer.Width(), 4535);
    EXPECT_NEAR(printer.CurrentX(), 25.4, 1e-4) << "the position stays where it is";
}

// Arial and Times New Roman resolve to their metric twins, so widths are those of the layouts.
TEST(PrinterDeviceLinux, MeasuresArialAsArialWithTheLiberationFonts) {
    Printer p;
    p.printer.FontSize(8);
    // 15513 units of Arial's 2048-unit em at 8 points; the size is whole dots at 203 dpi.
    const double arialWidth = 15513.0 / 2048 * 8 * 25.4 / 72;
    // 8 points at 203 dpi are 22.56 dots. A face of 22 or 23 whole dots is up to about 2.5 percent
    // off the ideal width of 21.4 mm, hence the tolerance.
    EXPECT_NEAR(p.printer.TextWidth("1 Adult(@ $7.00)"), arialWidth, arialWidth * 0.025);
    EXPECT_EQ(p.printer.TextWidth(""), 0);
    EXPECT_NEAR(p.printer.TextWidth("ab"), p.printer.TextWidth("a") + p.printer.TextWidth("b"),
                1e-4)
        << "no kerning";
    p.printer.Print({"sans"});
    p.printer.FontName("Times New Roman");
    p.printer.FontBold(true);
    p.printer.Print({"serif"});
    const auto texts = p.texts();
    ASSERT_EQ(texts.size(), 2u);
    // QFontInfo tells which installed font Qt really uses, whereas the QFont itself would only
    // repeat the family that was asked for.
    EXPECT_EQ(QFontInfo(texts[0].face).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(texts[1].face).family(), "Liberation Serif");
    EXPECT_TRUE(QFontInfo(texts[1].face).bold());
    // The operation also keeps the font as the caller named it, not the name of the face that
    // stands in for it.
    EXPECT_EQ(texts[1].font, (PrinterFont{"Times New Roman", 8, true}));
}

TEST(PrinterDeviceLinux, LogsOnceWhichFaceStandsInForAMissingOne) {
    Printer p;
    // The capture has to begin before the missing face is first used, as measuring alone may
    // already log the message.
    CapturedStderr captured;
    p.printer.FontName("Orivance No Such Face");
    p.printer.TextWidth("x");
    p.printer.Print({"x"});
    // Neither a new size of the same missing face nor a return to Arial may add another line.
    p.printer.FontSize(20);
    p.printer.Print({"x"});
    p.printer.FontName("Arial");
    p.printer.Print({"x"});
    const std::string logged = captured.text();
    // Counting line ends counts messages: two would mean that a later use logged the face again.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("\"Orivance No Such Face\" is not installed"), std::string::npos)
        << logged;
}

TEST(PrinterDeviceLinux, PrintDrawsEachTextAtTheEndOfTheLastThenEndsTheLine) {
    Printer p;
    p.printer.CurrentX(5);
    p.printer.CurrentY(7);
    p.printer.Print({"Sales", "Draft"});
    // Print leaves the position at the start of the next line, so the distance moved down from 7
    // is the line height.
    const float lineHeight = p.printer.CurrentY() - 7;
    EXPECT_EQ(p.printer.CurrentX(), 0);
    // This comes to about 4.05 mm. The tolerance is a little over one dot, which at 203 dpi is
    // 0.125 mm.
    EXPECT_NEAR(lineHeight, 10 * 1.149 * 25.4 / 72, 0.15) << "Arial 10, the default font";
    p.printer.Print();
    EXPECT_NEAR(p.printer.CurrentY(), 7 + 2 * lineHeight, 1e-4) << "a blank line";
    p.printer.FontSize(20);
    p.printer.Print();
    // An empty Print still advances by the height of the current font. The factor is 1.9 and not 2
    // to leave room for rounding to whole dots.
    EXPECT_GT(p.printer.CurrentY() - (7 + 2 * lineHeight), 1.9 * lineHeight);
    const auto texts = p.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].origin, QPointF(5, 7));
    // The second text starts where the recorded width of the first one ends, with no space put
    // between them.
    EXPECT_NEAR(texts[1].origin.x(), 5 + texts[0].width, 1e-6);
    EXPECT_EQ(texts[1].origin.y(), 7);
    EXPECT_EQ(texts[0].font, (PrinterFont{"Arial", 10, false}));
}

// Columns are the font's average character width apart; zones begin at columns 1, 15, 29, ...
TEST(PrinterDeviceLinux, TabsAndZonesMoveToTheirColumnOrToItOnTheNextLine) {
    // One Print call and the place where its final "x" must land.
    struct Case {
        std::string name;
        std::vector<PrintItem> items;
        double column; // where "x" starts
        int line;      // the line it is on, 0 the first
    };
    const std::string wide = "WWWWWWWWWWWWWWWW";
    // A tab only breaks the line when its column lies behind the position: after "ab", Tab 0
    // counts as column 1 and goes to the next line, while a second Tab 5 at column 5 stays put. A
    // zone differs in that it moves on even from a zone's start, so from column 15 it goes to 29.
    const std::vector<Case> cases = {
        {"tab forward", {Tab{4}, "x"}, 4, 0},
        {"tab 0 is column 1", {"ab", Tab{0}, "x"}, 1, 1},
        {"negative tab is column 1", {Tab{-3}, "x"}, 1, 0},
        {"tab behind the position", {"abcdef", Tab{2}, "x"}, 2, 1},
        {"tab onto the position", {Tab{5}, Tab{5}, "x"}, 5, 0},
        {"tab behind twice", {Tab{3}, "W", Tab{3}, "W", Tab{3}, "x"}, 3, 2},
        {"zone after text", {"Name:", NextZone{}, "x"}, 15, 0},
        {"zone at the margin", {NextZone{}, "x"}, 15, 0},
        {"two zones", {NextZone{}, NextZone{}, "x"}, 29, 0},
        {"zone from a zone's start", {Tab{15}, NextZone{}, "x"}, 29, 0},
        {"zone past a wide text", {wide, NextZone{}, "x"}, 43, 0},
    };
    Printer ruler;
    ruler.printer.FontSize(8);
    ruler.printer.Print({Tab{2}, "x"});
    // Column 2 is one column width from the margin, so the x of this text is the width itself.
    const double column = ruler.texts().at(0).origin.x();
    ruler.printer.Print({wide});
    // Zone starts lie 0, 14, 28 and 42 column widths from the margin. A text that ends between 28
    // and 42 must therefore be followed by column 43, which the last case relies on.
    ASSERT_GT(ruler.printer.TextWidth(wide), 28 * column) << "the wide text reaches zone 3";
    ASSERT_LT(ruler.printer.TextWidth(wide), 42 * column);
    // Drops the ruler's second, unfinished job; only its measurements were wanted.
    ruler.printer.KillDoc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printer p;
        p.printer.FontSize(8);
        p.printer.Print(c.items);
        const float lineHeight = p.printer.CurrentY() / (c.line + 1);
        const TextOp x = p.texts().back();
        EXPECT_EQ(x.text, "x");
        // Columns count from 1, so column 15 starts 14 column widths from the margin.
        EXPECT_NEAR(x.origin.x(), (c.column - 1) * column, 1e-6);
        EXPECT_NEAR(x.origin.y(), c.line * lineHeight, 1e-4);
    }
}

TEST(PrinterDeviceLinux, TextPastTheFootOfThePageGoesOnAtTheTopOfTheNext) {
    Printer p;
    p.printer.Print({"line"});
    const double lineHeight = p.printer.CurrentY();
    // The number of whole lines that fit in the 297 mm page.
    const int fit = static_cast<int>(297 / lineHeight);
    // With the line already printed this makes fit + 1 lines, one more than the page holds.
    for (int line = 1; line < fit + 1; ++line)
        p.printer.Print({"line"});
    EXPECT_NEAR(p.printer.CurrentY(), lineHeight, 1e-4) << "one line down the second page";
    p.printer.EndDoc();
    const PrintJob& job = p.sink.jobs().at(0);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].ops.size(), static_cast<size_t>(fit));
    ASSERT_EQ(job.pages[1].ops.size(), 1u);
    EXPECT_EQ(std::get<TextOp>(job.pages[1].ops[0]).origin.y(), 0);

    // Blank lines run past the foot without starting a page themselves. The break comes with the
    // next text, which starts at the very top, so the surplus blank lines neither push it down nor
    // add a third page.
    for (int line = 0; line < fit + 3; ++line)
        p.printer.Print();
    p.printer.Print({"after blank lines"});
    p.printer.EndDoc();
    EXPECT_EQ(p.sink.jobs().at(1).pages.size(), 2u);
    EXPECT_EQ(std::get<TextOp>(p.sink.jobs().at(1).pages[1].ops.at(0)).origin.y(), 0);
}

// A roll printer feeds as much paper as the page is long: the lowest mark, whole millimetres
// and a 5 mm tear-off margin, never less than what was drawn and never past the longest page.
TEST(PrinterDeviceLinux, APageIsAsLongAsItsLowestMarkPlusATearOffMargin) {
    // Measures the height of one line on a separate device, so that the expected lengths follow
    // the installed font.
    Printer probe;
    probe.printer.Print({"line"});
    const double line = probe.printer.CurrentY();
    struct Case {
        std::string name;
        std::function<void(PrinterDeviceLinux&)> draw;
        double lowestMark; // mm
    };
    // Each case draws on a fresh printer. For text the lowest mark is the foot of its line; a
    // blank line makes a page but no mark, so that page is only the 5 mm margin long.
    for (const Case& c :
         std::vector<Case>{{"one line", [](PrinterDeviceLinux& p) { p.Print({"line"}); }, line},
                           {"blank lines only", [](PrinterDeviceLinux& p) { p.Print(); }, 0},
                           {"a line below the text",
                            [](PrinterDeviceLinux& p) {
                                p.Print({"line"});
                                // The line's thickness counts as well: 8 dots at 203 dpi are 1 mm,
                                // half of it below the centre, so the lowest mark is at 120.5 mm
                                // and the page is 120.5 + 5, rounded up to 126 mm.
                                p.DrawWidth(8);
                                p.CurrentY(100);
                                p.Line(50, 120);
                            },
                            120 + 0.5},
                           {"the pen moved down after the last mark",
                            [](PrinterDeviceLinux& p) {
                                p.Print({"line"});
                                // Moving the position leaves no ink and must not feed paper.
                                p.CurrentY(200);
                            },
                            line},
                           {"a mark below the longest page",
                            [](PrinterDeviceLinux& p) {
                                p.CurrentY(290);
                                // The line ends 103 mm below the longest page, so the length is
                                // held at 297.
                                p.Line(10, 400);
                            },
                            297}}) {
        SCOPED_TRACE(c.name);
        Printer p;
        c.draw(p.printer);
        p.printer.EndDoc();
        const double length = p.sink.jobs().at(0).pages.at(0).length;
        EXPECT_EQ(length, std::min(std::ceil(c.lowestMark + 5), 297.0));
        EXPECT_GE(length, std::min(c.lowestMark, 297.0));
    }

    // A receipt past the longest page: a full page, then one as long as what is left.
    Printer p;
    // Two lines more than one page can hold, so that the second page carries exactly two.
    for (int row = 0; row < static_cast<int>(297 / line) + 2; ++row)
        p.printer.Print({"line"});
    p.printer.EndDoc();
    const PrintJob& job = p.sink.jobs().at(0);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].length, 297);
    EXPECT_EQ(job.pages[1].length, std::ceil(2 * line + 5));
}

TEST(PrinterDeviceLinux, LineRunsFromThePositionAndEndsThere) {
    Printer p;
    p.printer.DrawWidth(8);
    p.printer.CurrentX(3);
    p.printer.CurrentY(12);
    // Width returns twips although the scale is millimetres, so the line ends far off the paper.
    // The operation must keep that end point as given, not clipped to the page.
    p.printer.Line(static_cast<float>(p.printer.Width()), p.printer.CurrentY());
    EXPECT_EQ(p.printer.CurrentX(), 4535) << "the page width in twips taken as millimetres";
    EXPECT_EQ(p.printer.CurrentY(), 12);
    const auto rule = p.only<RuleOp>();
    EXPECT_EQ(rule.from, QPointF(3, 12));
    EXPECT_EQ(rule.to, QPointF(4535, 12));
    EXPECT_EQ(rule.dots, 8);
    EXPECT_EQ(errorNumber([&] { p.printer.DrawWidth(0); }), RuntimeError::InvalidPropertyValue);
}

// Gives each picture test a printer and a loaded bitmap of vertical stripes. The folder is
// declared before the picture, so the file's folder outlives it.
struct PictureTest : ::testing::Test {
    PictureTest() {
        file = folder.path() / "picture.bmp";
        // The header says 300 dpi while the tests below expect sizes at 96, so a device that used
        // the header would fail them.
        writeBitmap(file, 189, 70, 1, 300, [](int x, int) { return x % 2 == 0; });
        picture = p.printer.LoadPicture(file.string());
    }
    TempFolder folder;
    std::filesystem::path file;
    Printer p;
    std::unique_ptr<Picture> picture;
};

// Destination and source regions in the printer's scale; the picture counts at 96 pixels per inch.
TEST_F(PictureTest, PaintPictureCopiesTheSourceRegionOntoTheDestination) {
    // One call in the printer's millimetres, with the target on paper and the source in pixels
    // that must come out of it.
    struct Case {
        std::string name;
        QRectF target;
        QRectF source;
        QRectF placed;    // mm
        QRectF fromImage; // pixels
    };
    const double width = 189 * 25.4 / 96; // 50.006 mm
    const double height = 70 * 25.4 / 96; // 18.521 mm
    // A source region larger than the picture is cut to it and the target shrinks in proportion:
    // 72 by 297 mm becomes 50.006 by 18.521 mm at the same corner. The half-picture case keeps the
    // fractional 94.5 pixels instead of rounding them.
    const std::vector<Case> cases = {
        {"the coupon's call: same size, larger than the picture",
         {2, 10, 72, 297},
         {0, 0, 72, 297},
         {2, 10, width, height},
         {0, 0, 189, 70}},
        {"stretched twice",
         {0, 0, 2 * width, 2 * height},
         {0, 0, width, height},
         {0, 0, 2 * width, 2 * height},
         {0, 0, 189, 70}},
        {"the right half",
         {10, 0, width / 2, height},
         {width / 2, 0, width / 2, height},
         {10, 0, width / 2, height},
         {94.5, 0, 94.5, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in every round, because ending the document resets the position. Values other
        // than zero show that PaintPicture leaves the position alone.
        p.printer.CurrentX(1);
        p.printer.CurrentY(2);
        const auto f = [](qreal value) { return static_cast<float>(value); };
        p.printer.PaintPicture(*picture, f(c.target.x()), f(c.target.y()), f(c.target.width()),
                               f(c.target.height()), f(c.source.x()), f(c.source.y()),
                               f(c.source.width()), f(c.source.height()), PrinterDevice::vbSrcCopy);
        EXPECT_EQ(p.printer.CurrentX(), 1);
        EXPECT_EQ(p.printer.CurrentY(), 2);
        const auto op = p.only<PictureOp>();
        // only() expects a single job in the sink, so the job of this case has to go before the
        // next one.
        p.sink.clear();
        for (const auto& [got, expected] :
             {std::pair{op.target, c.placed}, {op.source, c.fromImage}}) {
            EXPECT_NEAR(got.x(), expected.x(), 1e-3);
            EXPECT_NEAR(got.y(), expected.y(), 1e-3);
            EXPECT_NEAR(got.width(), expected.width(), 1e-3);
            EXPECT_NEAR(got.height(), expected.height(), 1e-3);
        }
    }
}

TEST_F(PictureTest, PaintPictureCopiesSourceOnlyAndNeedsALoadedPicture) {
    // A raster operation other than vbSrcCopy is refused even though the picture itself is good.
    EXPECT_EQ(errorNumber([&] {
                  p.printer.PaintPicture(*picture, 0, 0, 10, 10, 0, 0, 10, 10, 0x00EE0086);
              }),
              RuntimeError::InvalidPropertyValue);
    // A Picture that did not come from LoadPicture: it reports a size but holds no image the
    // device could draw.
    struct Foreign : Picture {
        int32_t Width() const override { return 100; }
        int32_t Height() const override { return 100; }
    };
    EXPECT_EQ(errorNumber([&] {
                  p.printer.PaintPicture(Foreign{}, 0, 0, 10, 10, 0, 0, 10, 10,
                                         PrinterDevice::vbSrcCopy);
              }),
              RuntimeError::InvalidPicture);
    p.printer.EndDoc();
    EXPECT_TRUE(p.sink.jobs().empty()) << "a failed call opens no job";
}

// Width and Height in HIMETRIC count the pixels at 96 per inch, whatever the header claims.
TEST(LoadPicture, ReadsBitmapsOfEveryDepth) {
    TempFolder folder;
    Printer p;
    for (const int bits : {1, 4, 8, 16, 24, 32}) {
        for (const int dotsPerInch : {72, 300}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(dotsPerInch) + " dpi");
            const auto file = folder.path() / ("b" + std::to_string(bits) + ".bmp");
            // A black block in the top left corner only, so a picture read upside down or mirrored
            // fails the checks below.
            writeBitmap(file, 189, 20, bits, dotsPerInch,
                        [](int x, int y) { return x < 10 && y < 5; });
            const auto picture = p.printer.LoadPicture(file.string());
            // Sizes are rounded to the nearest unit, not cut off; the height is 20 * 2540 / 96 =
            // 529.2, which gives 529.
            EXPECT_EQ(picture->Width(), 5001); // 189 * 2540 / 96 = 5000.6
            EXPECT_EQ(picture->Height(), 529);
            const QImage& image = dynamic_cast<const BitmapPicture&>(*picture).image();
            // 16-bit white reads as 248 of 255.
            const auto gray = [&](int x, int y) { return qGray(image.pixel(x, y)); };
            // The pixels checked are the corners of the black block and its nearest white
            // neighbours to the right and below, which catches a shift of one pixel.
            EXPECT_EQ(gray(0, 0), 0);
            EXPECT_EQ(gray(9, 4), 0);
            EXPECT_GE(gray(10, 4), 248);
            EXPECT_GE(gray(0, 5), 248);
        }
    }
}

TEST(LoadPicture, TakesTheKiosksPathsAndFailsOnMissingOrBrokenFiles) {
    TempFolder folder;
    Printer p;
    writeBitmap(folder.path() / "barcodeimage.bmp", 8, 8, 1, 96, [](int, int) { return true; });
    const std::string kioskFolder = folder.path().string();
    // The path mixes the folder's own separators with a Windows one. 8 pixels at 96 per inch are
    // 211.7 units, rounded to 212.
    EXPECT_EQ(p.printer.LoadPicture(kioskFolder + "\\barcodeimage.bmp")->Width(), 212);
    EXPECT_EQ(p.printer.LoadPicture(kioskFolder + "\\\\BarcodeImage.BMP")->Width(), 212)
        << "a doubled separator, and letter case as on Windows";

    const std::string bitmap = folder.read("barcodeimage.bmp");
    // 40 bytes end inside the headers, which take 14 + 40 bytes before any colour table.
    folder.write("truncated.bmp", bitmap.substr(0, 40));
    folder.write("empty.bmp", "");
    folder.write("text.bmp", "not a picture at all");
    // A PNG signature in front of an otherwise valid bitmap: the content decides, not the file
    // name's extension.
    folder.write("png.bmp", std::string("\x89PNG\r\n\x1a\n", 8) + bitmap);
    // A folder with a bitmap's name counts as a missing file, not as a broken picture.
    std::filesystem::create_directory(folder.path() / "folder.bmp");
    struct Case {
        std::string file;
        int error;
    };
    for (const Case& c : std::vector<Case>{{"missing.bmp", RuntimeError::FileNotFound},
                                           {"folder.bmp", RuntimeError::FileNotFound},
                                           {"truncated.bmp", RuntimeError::InvalidPicture},
                                           {"empty.bmp", RuntimeError::InvalidPicture},
                                           {"text.bmp", RuntimeError::InvalidPicture},
                                           {"png.bmp", RuntimeError::InvalidPicture}})
        EXPECT_EQ(errorNumber([&] { p.printer.LoadPicture(kioskFolder + "\\" + c.file); }), c.error)
            << c.file;
}

// A bitmap's header is checked against what the file holds: a cut-short file would print the
// decoder's leftover memory, and a header's size is not allocated on its word.
TEST(LoadPicture, RefusesBitmapsThatHoldLessOrClaimMoreThanTheyMay) {
    TempFolder folder;
    Printer p;
    // A row of 188 one-bit pixels takes 24 bytes, so the file holds 62 bytes of headers and
    // colours plus 70 * 24 = 1680 of pixels: the 1742 that the first case expects.
    writeBitmap(folder.path() / "code.bmp", 188, 70, 1, 96, [](int x, int) { return x % 3; });
    const std::string bitmap = folder.read("code.bmp");
    // Rewrites only the width at byte 18 and the height at byte 22, lowest byte first, and leaves
    // the pixel data as it was.
    const auto withSize = [&](uint32_t width, uint32_t height) {
        std::string header = bitmap;
        for (int i = 0; i < 4; ++i) {
            header[18 + i] = static_cast<char>(width >> (8 * i));
            header[22 + i] = static_cast<char>(height >> (8 * i));
        }
        return header;
    };
    struct Case {
        std::string content;
        std::string reason;
    };
    // A height of 0x80000000 is the most negative 32-bit number, which has no positive
    // counterpart, and 188 times it wraps to 0 in 32 bits; the size check must still refuse it. A
    // height of 71 passes the pixel limit but needs 24 bytes more than the file has.
    const std::vector<Case> cases{
        {bitmap.substr(0, 100), "cut short: its header describes 1742 bytes, the file holds 100"},
        {bitmap.substr(0, bitmap.size() - 1), "cut short"},
        {withSize(20000, 20000), "20000 x 20000 pixels, more than the 4194304"},
        {withSize(0x7fffffff, 0x80000000), "more than the 4194304"},
        {withSize(188, 0x80000000), "more than the 4194304"}, // the most rows top-down
        {withSize(188, 71), "cut short"},
    };
    for (const Case& c : cases) {
        folder.write("bad.bmp", c.content);
        try {
            p.printer.LoadPicture((folder.path() / "bad.bmp").string());
            // Records the failure without stopping, so the remaining cases still run.
            ADD_FAILURE() << c.reason << ": loaded";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number(), RuntimeError::InvalidPicture);
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// A sink that can be switched between refusing and accepting. Only accepted jobs are counted, so
// the first one that succeeds is "queue-1" however many were refused before it.
struct FailingSink : JobSink {
    std::string submit(const PrintJob&) override {
        if (fail)
            throw RuntimeError(RuntimeError::PrinterError, "the spooler is down");
        jobs.push_back("job");
        return "queue-" + std::to_string(jobs.size());
    }
    std::string name() const override { return "test"; }
    bool fail = false;
    std::vector<std::string> jobs;
};

// Font, draw width, scale and PrintSetting persist across jobs; the position starts at the top.
TEST(PrinterDeviceLinux, EndDocHandsTheJobOnAndKeepsTheStateButThePosition) {
    Printer p;
    p.printer.FontName("Times New Roman");
    p.printer.FontSize(14);
    p.printer.FontBold(true);
    p.printer.DrawWidth(8);
    p.printer.PrintSetting(300);
    p.printer.Print({"one"});
    // Moves the position off the margin, where Print had left it, so that the reset of X by EndDoc
    // can be seen.
    p.printer.CurrentX(9);
    p.printer.EndDoc();
    ASSERT_EQ(p.sink.jobs().size(), 1u);
    EXPECT_EQ(p.printer.CurrentX(), 0);
    EXPECT_EQ(p.printer.CurrentY(), 0);
    EXPECT_EQ(p.printer.FontName(), "Times New Roman");
    EXPECT_EQ(p.printer.FontSize(), 14);
    EXPECT_TRUE(p.printer.FontBold());
    EXPECT_EQ(p.printer.DrawWidth(), 8);
    EXPECT_EQ(p.printer.PrintSetting(), 300);
    EXPECT_EQ(p.printer.ScaleMode(), PrinterDevice::vbMillimeters);

    // The settings that persist do not count as content: with no drawing since the last job,
    // EndDoc submits nothing.
    p.printer.EndDoc();
    EXPECT_EQ(p.sink.jobs().size(), 1u) << "nothing printed, nothing handed on";
}

TEST(PrinterDeviceLinux, KillDocAndARefusedEndDocDiscardTheJob) {
    TempFolder folder;
    Trace trace((folder.path() / "trace.jsonl").string());
    FailingSink sink;
    const LocalPaths paths({});
    PrinterDeviceLinux printer(sink, paths, trace);
    printer.KillDoc(); // nothing open: nothing happens

    printer.Print({"discarded"});
    printer.KillDoc();
    EXPECT_EQ(printer.CurrentY(), 0);
    sink.fail = true;
    printer.Print({"refused"});
    // The sink's error reaches the caller of EndDoc, and the job is gone all the same, as the
    // position back at the top shows.
    EXPECT_EQ(errorNumber([&] { printer.EndDoc(); }), RuntimeError::PrinterError);
    EXPECT_EQ(printer.CurrentY(), 0);
    // The refused EndDoc has already discarded the job, so this must not write another job_cancel
    // record.
    printer.KillDoc(); // what a failing receipt does next
    sink.fail = false;
    printer.Print({"printed"});
    printer.EndDoc();
    EXPECT_EQ(sink.jobs.size(), 1u);

    const std::string traced = folder.read("trace.jsonl");
    const auto lines = [&](const std::string& record) {
        long found = 0;
        for (size_t at = traced.find(record); at != std::string::npos;
             at = traced.find(record, at + 1))
            ++found;
        return found;
    };
    // One cancel from KillDoc, one from the refused EndDoc and one job_end. The KillDoc calls with
    // nothing open add no record.
    EXPECT_EQ(lines("\n"), 3) << traced;
    EXPECT_EQ(lines(R"("src":"printer","op":"job_cancel"})"), 2) << traced;
    EXPECT_EQ(lines(R"("src":"printer","op":"job_end","pages":1,"sink":"test","file":"queue-1"})"),
              1)
        << traced;
}

// What the kiosk does at start-up to load its receipts' faces and picture: nothing may come of
// it, on paper, in the trace, the log or the folders, and the next receipt is as it would be.
TEST(PrinterDeviceLinux, ARehearsalLeavesNoTraceAndTheSettingsAsTheyWere) {
    TempFolder folder;
    const auto picture = folder.path() / "picture.bmp";
    writeBitmap(picture, 40, 20, 1, 300, [](int x, int) { return x % 2 == 0; });
    Trace trace((folder.path() / "trace.jsonl").string());
    MemorySink sink;
    // Maps drive C to the test folder, so the rehearsal can load its picture by a Windows path.
    const LocalPaths paths({{'C', folder.path().string()}});
    PrinterDeviceLinux printer(sink, paths, trace);
    printer.ScaleMode(PrinterDevice::vbMillimeters);
    // Each setting differs from what the rehearsal sets, so one that was not restored shows up
    // below.
    printer.FontName("Times New Roman");
    printer.FontSize(14);
    printer.DrawWidth(8);
    printer.PrintSetting(300);
    const auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(folder.path()), {});
    };
    // Counted before the rehearsals, so that a file left behind by either of them changes the
    // number.
    const auto files = entries();

    testing::internal::CaptureStdout();
    CapturedStderr captured;
    // The second round fails in the middle of a receipt. Nothing here catches that error, so
    // rehearse must hold it back itself and still restore the settings.
    for (const bool fails : {false, true}) {
        printer.rehearse([&] {
            printer.ScaleMode(PrinterDevice::vbTwips);
            printer.FontName("Arial");
            printer.FontSize(26);
            printer.FontBold(true);
            printer.DrawWidth(2);
            printer.PrintSetting(1);
            printer.Print({"rehearsed"});
            const auto loaded = printer.LoadPicture("C:\\picture.bmp");
            printer.PaintPicture(*loaded, 0, 0, 100, 100, 0, 0, 100, 100, PrinterDevice::vbSrcCopy);
            // Inside a rehearsal even a completed document must not reach the sink or the trace.
            printer.EndDoc();
            // Left open on purpose: this text must not turn up in the first real receipt.
            printer.Print({"half a receipt"});
            if (fails)
                (void)printer.LoadPicture("C:\\missing.bmp");
        });
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(captured.text(), "");
    EXPECT_TRUE(sink.jobs().empty());
    EXPECT_EQ(folder.read("trace.jsonl"), "");
    EXPECT_EQ(entries(), files);
    EXPECT_EQ(printer.ScaleMode(), PrinterDevice::vbMillimeters);
    EXPECT_EQ(printer.FontName(), "Times New Roman");
    EXPECT_EQ(printer.FontSize(), 14);
    EXPECT_FALSE(printer.FontBold());
    EXPECT_EQ(printer.DrawWidth(), 8);
    EXPECT_EQ(printer.PrintSetting(), 300);
    EXPECT_EQ(printer.CurrentY(), 0);

    printer.Print({"the first receipt"});
    printer.EndDoc();
    ASSERT_EQ(sink.jobs().size(), 1u);
    // Rehearsed documents use up no job numbers, so the first real job is still number 1.
    EXPECT_EQ(sink.jobs()[0].number, 1u);
    EXPECT_EQ(sink.jobs()[0].pages.size(), 1u);
    // Tracing works again after the rehearsals; it was silent only while they ran.
    EXPECT_NE(folder.read("trace.jsonl").find(R"("op":"job_end")"), std::string::npos);
}

TEST(PrinterDeviceLinux, RejectsFontSizesOutOfRange) {
    Printer p;
    for (const float size : {0.0f, -8.0f, 2161.0f})
        EXPECT_EQ(errorNumber([&] { p.printer.FontSize(size); }),
                  RuntimeError::InvalidPropertyValue)
            << size;
    // A refused size leaves the previous one in force, here the default of 10.
    EXPECT_EQ(p.printer.FontSize(), 10);
}

} // namespace

} // namespace orivance
