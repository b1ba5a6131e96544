/*
 * Checks the text, the positions and the job handling of the printed receipts through the call log
 * of a fake printer. The small tests set page and text widths and compare the computed positions,
 * with the 16-bit limits of the arithmetic tested at their edges. The tests of whole receipts
 * follow a job from PrintSetting to EndDoc, or to KillDoc when a step fails. Receipts holds the
 * log, the fakes and the printer under test, and a fresh one is built for each case so that no
 * calls carry over.
 */
#include "controller/ReceiptPrinter.h"

#include "controller/interfaces/RuntimeError.h"
#include "tests/support/Fakes.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orivance {

namespace {

// The order of the members matters: the fake printer writes to log, and receipts is built from
// printer and app, so each has to exist before the one that uses it.
struct Receipts {
    CallLog log;
    FakePrinter printer{log};
    FakeApp app{"/opt/kiosk"};
    ReceiptPrinter receipts{printer, app, {"www.orivance.example", "portal.html"}};

    // The texts printed, in order, "" for a blank line.
    std::vector<std::string> printed() const {
        // The prefix has 14 characters and the closing bracket is one more, hence 15 off the
        // length. "printer.Print()" leaves 0 characters, the blank line. The bracket in the prefix
        // keeps PrintSetting out.
        std::vector<std::string> texts;
        for (const std::string& call : log)
            if (call.starts_with("printer.Print("))
                texts.push_back(call.substr(14, call.size() - 15));
        return texts;
    }
};

// Centring is whole millimetres: both halves are rounded down separately, nothing clamps.
TEST(PrintCentered, StartsAtHalfThePageLessHalfTheTextInWholeMillimetres) {
    struct Case {
        float scaleWidth;
        float textWidth;
        std::string x;
    };
    // For 72 and 50.7 this gives 36 - 25 = 11, where halving the difference of 21.3 would give 10.
    // For 72 and 80.6 it gives 36 - 40 = -4, a start left of the page.
    const std::vector<Case> cases = {
        {72.0f, 50.7f, "11"}, {71.0f, 20.0f, "25"}, {72.0f, 80.6f, "-4"},
        {72.0f, 0.0f, "36"},  {71.9f, 0.9f, "35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scaleWidth) + " / " + std::to_string(c.textWidth));
        Receipts r;
        r.printer.scaleWidth = c.scaleWidth;
        r.printer.textWidths["text"] = c.textWidth;
        r.receipts.PrintCentered("text");
        EXPECT_EQ(r.log, (CallLog{"printer.CurrentX(" + c.x + ")", "printer.Print(text)"}));
    }
}

TEST(PrintBlankLines, PrintsCountBlankLinesAndNothingForZeroOrLess) {
    for (const int16_t count : {int16_t{0}, int16_t{-5}, int16_t{1}, int16_t{3}}) {
        Receipts r;
        r.receipts.PrintBlankLines(count);
        // A negative count is raised to 0 before the cast, which would otherwise turn -5 into a
        // huge size.
        EXPECT_EQ(r.printed().size(), static_cast<size_t>(std::max<int16_t>(count, 0))) << count;
    }
}

TEST(PrintBlankLines, TheCounterOverflowsAfterTheLastOf32767Lines) {
    Receipts r;
    // The 16-bit counter has to step to 32768 to leave the loop, which does not fit, so the error
    // comes with the lines already printed. With 32766 lines it ends at 32767, which still fits.
    EXPECT_THROW(r.receipts.PrintBlankLines(32767), RuntimeError);
    EXPECT_EQ(r.printed().size(), 32767u);
    Receipts below;
    below.receipts.PrintBlankLines(32766);
    EXPECT_EQ(below.printed().size(), 32766u);
}

// The picture starts at Int(ScaleWidth / 2) - Int(w / 2) + 10, w the converted width rounded to
// 16 bits with halves to even.
TEST(CouponPictureX, WorksInWholeMillimetresFromTheConvertedWidth) {
    struct Case {
        float scaleWidth;
        float convertedWidth;
        float x;
    };
    // The first case runs 36 - 44 + 10 = 2. A width of 44.5 becomes 44 and gives 36 - 22 + 10 =
    // 24; 45.5 becomes 46 and gives 36 - 23 + 10 = 23.
    const std::vector<Case> cases = {
        {72, 5000 * 25.4f / 1440, 2}, // a 50 mm picture, HIMETRIC taken as twips: w = 88
        {72, 44.5f, 24},              // w = 44
        {72, 45.5f, 23},              // w = 46
        {72, 87, 3},                  // Int(43.5) = 43
        {71.9f, 88.19f, 1},           // Int(35.95) = 35
        {72, 100, -4},                // wider than the page: starts left of it, uncorrected
    };
    for (const Case& c : cases)
        EXPECT_EQ(CouponPictureX(c.scaleWidth, c.convertedWidth), c.x)
            << c.scaleWidth << " / " << c.convertedWidth;
}

TEST(CouponPictureX, OverflowsOutside16BitsAndOnArithmeticThatIsNotFinite) {
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The limits apply after rounding: 32767.5 becomes 32768 and -32768.6 becomes -32769, both
    // just outside 16 bits. The other pairs carry a NaN or an infinity in one of the widths.
    for (const auto& [scaleWidth, convertedWidth] : std::vector<std::pair<float, float>>{
             {72, 32767.5f}, {72, -32768.6f}, {72, nan}, {infinity, 88}, {nan, 88}}) {
        // A try block instead of EXPECT_THROW, because the error number is checked as well as the
        // type.
        try {
            CouponPictureX(scaleWidth, convertedWidth);
            ADD_FAILURE() << scaleWidth << " / " << convertedWidth << " did not fail";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number(), RuntimeError::Overflow);
        }
    }
    // The largest width that fits: Int(32767 / 2) is 16383, and the position is -16337.
    EXPECT_EQ(CouponPictureX(72, 32767), 36 - 16383 + 10);
}

TEST(PrintCoupon, PlacesTheFiftyMillimetrePictureTwoMillimetresFromTheLeft) {
    Receipts r;
    r.printer.pictureWidth = 5000;
    r.receipts.PrintCoupon();
    // The position has to be set between loading and painting, so the two entries right after the
    // load are checked.
    const auto at = std::find(r.log.begin(), r.log.end(),
                              R"(printer.LoadPicture(/opt/kiosk\barcodeimage.bmp))");
    ASSERT_NE(at, r.log.end());
    EXPECT_EQ(*(at + 1), "printer.CurrentX(2)");
    EXPECT_EQ(*(at + 2), "printer.PaintPicture(2)");
}

// Only the five one-character codes select a receipt; PrintSetting comes first, every time.
TEST(PrintReceipt, SelectsByExactCodeAndPrintsTheErrorReceiptOtherwise) {
    struct Case {
        std::string code;
        std::vector<std::string> firstTexts;
    };
    const std::vector<std::string> error = {"Invalid printer message."};
    // The texts are the start of each receipt, just long enough to tell them apart: codes 1 and 2
    // share two lines and differ in the third.
    const std::vector<Case> cases = {
        {"1", {"Orivance ", "Cinema", "The Space Man's Wife"}},
        {"2", {"Orivance ", "Cinema", ""}},
        {"3", {"Save! Save! Save!", "", "This is your coupon to view the "}},
        {"4", {"Roast Stuffed Turkey", "Estimated Times:", "Est. preparation time: 40 mins"}},
        {"5", {"Orivance", "Travel", ""}},
        {"01", error},
        {" 1", error},
        {"1 ", error},
        {"", error},
        {"6", error},
        {"0", error},
        {"12", error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.code + "'");
        Receipts r;
        r.receipts.PrintReceipt(c.code);
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.front(), "printer.PrintSetting(300)");
        EXPECT_EQ(r.log.back(), "printer.EndDoc()");
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "printer.EndDoc()"), 1);
        const std::vector<std::string> printed = r.printed();
        // Guards the iterator range below, which would run past the end of a shorter receipt.
        ASSERT_GE(printed.size(), c.firstTexts.size());
        EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + c.firstTexts.size()),
                  c.firstTexts);
        if (c.firstTexts == error) {
            EXPECT_EQ(r.log,
                      (CallLog{"printer.PrintSetting(300)",
                               "printer.Print(Invalid printer message.)", "printer.EndDoc()"}))
                << "the error receipt sets no font";
        }
    }
}

// A receipt that fails part way is discarded, and the error goes on.
TEST(PrintReceipt, AFailingStepDiscardsTheJobAndPassesTheErrorOn) {
    // The coupon, code 3, is used because it loads a picture. The three members fail the job at
    // its start, in its middle and at its end.
    for (const std::string member : {"PrintSetting", "LoadPicture", "EndDoc"}) {
        SCOPED_TRACE(member);
        Receipts r;
        r.printer.failing = {member};
        EXPECT_THROW(r.receipts.PrintReceipt("3"), RuntimeError);
        // KillDoc is the last call even when PrintSetting, the first step, is the one that failed.
        EXPECT_EQ(r.log.back(), "printer.KillDoc()");
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "printer.KillDoc()"), 1);
        if (member == "LoadPicture") {
            EXPECT_EQ(r.printed().back(), "") << "the coupon stops after its blank line";
            EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "printer.EndDoc()"), 0);
        }
    }
}

} // namespace

} // namespace orivance
