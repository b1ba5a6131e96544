/*
 * Follows a print job from the output setting to what comes out. PrinterDeviceLinux records what
 * is printed and EndDoc hands it over as a job, which a MemorySink keeps; tests then submit that
 * job to a real sink or let JobRenderer draw it and measure the dark pixels. Where a test prints
 * by hand, EndDoc has to come before the sink's jobs are read. The umask and the CUPS server
 * belong to the whole process, so the tests that change them set them back at the end.
 */
#include "adapters/printing/PrinterOutput.h"

#include "adapters/files/ApplicationLinux.h"
#include "adapters/printing/CupsSink.h"
#include "adapters/printing/JobRenderer.h"
#include "adapters/printing/MemorySink.h"
#include "adapters/printing/PdfFolderSink.h"
#include "adapters/printing/PrinterDeviceLinux.h"
#include "adapters/printing/PrinterRig.h"
#include "controller/ReceiptPrinter.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/Patience.h"
#include "testkit/TempFolder.h"

#include <QProcess>
#include <QStandardPaths>

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace orivance {

namespace fs = std::filesystem;

namespace {

// A job of one text per page.
PrintJob jobOf(const std::vector<std::string>& pages) {
    // The rig lives only as long as this call, so the job is returned as a copy.
    PrinterRig rig;
    PrinterDeviceLinux& printer = rig.printer;
    const MemorySink& sink = rig.sink;
    for (const std::string& text : pages) {
        // Addresses are compared, not texts, so pages with equal texts still get their page break.
        if (&text != &pages.front())
            printer.CurrentY(295); // past the foot: the text starts the next page
        printer.Print({text});
    }
    printer.EndDoc();
    return sink.jobs().at(0);
}

long count(const std::string& text, const std::string& part) {
    long found = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order; sorted names can be compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PrinterOutput, OpensTheSinkTheSettingNames) {
    struct Case {
        std::string output;
        std::string sink; // "" when the setting is refused
    };
    // No device, host or queue named here is set up, so opening a sink must not depend on reaching
    // one. Refused are, among others, ports outside 1 to 65535, an IPv6 address without brackets,
    // whose last colon could belong to the address or the port, and a device that is not an
    // absolute path.
    const std::vector<Case> cases = {
        {"default", "cups"},
        {"cups:receipts", "cups"},
        {"pdf:/var/lib/kiosk/receipts", "pdf"},
        {"Default", "cups"}, // keywords in any letter case
        {"DEFAULT", "cups"},
        {"CUPS:receipts", "cups"},
        {"Pdf:/var/lib/kiosk/receipts", "pdf"},
        {"", ""},
        {"defaults", ""},
        {"cups:", ""},
        {"PDF:", ""},
        {"pdf:", ""},
        {"file:/tmp/x", ""},
        {"cups", ""},
        {"escpos:/dev/usb/lp0", "escpos"},
        {"ESCPOS:/dev/usb/lp0", "escpos"},
        {"escpos:tcp://192.0.2.7:9100", "escpos"},
        {"escpos:tcp://printer.example", "escpos"}, // port 9100
        {"escpos:tcp://[2001:db8::7]:9100", "escpos"},
        {"escpos:serial:/dev/ttyUSB1", "escpos"},
        {"escpos:serial:/dev/ttyUSB1,115200", "escpos"},
        {"escpos:cups:receipts", "cups"}, // a raw queue
        {"escpos:", ""},
        {"escpos:lp0", ""},
        {"escpos:tcp://", ""},
        {"escpos:tcp://printer:0", ""},
        {"escpos:tcp://printer:65536", ""},
        {"escpos:tcp://printer:http", ""},
        {"escpos:tcp://2001:db8::7:9100", ""},
        {"escpos:serial:/dev/ttyUSB1,1234", ""},
        {"escpos:serial:/dev/ttyUSB1,", ""},
        {"escpos:serial:ttyUSB1", ""},
        {"escpos:cups:", ""},
    };
    for (const Case& c : cases) {
        // A bad setting fails when the sink is opened, with invalid_argument, and not later as the
        // RuntimeError of a failed print.
        if (c.sink.empty())
            EXPECT_THROW(openJobSink(c.output), std::invalid_argument) << c.output;
        else
            EXPECT_EQ(openJobSink(c.output)->name(), c.sink) << c.output;
    }
}

TEST(PrinterOutput, AnEscPosPrinterIs576Or384DotsWide) {
    EXPECT_EQ(openJobSink("escpos:/dev/usb/lp0", "576")->name(), "escpos");
    EXPECT_EQ(openJobSink("escpos:/dev/usb/lp0", "384")->name(), "escpos");
    // The width has to be written exactly: "0576" has the value 576 and is still refused, and an
    // empty width does not stand for a default.
    for (const char* width : {"", "512", "0576", "576 dots"})
        EXPECT_THROW(openJobSink("escpos:/dev/usb/lp0", width), std::invalid_argument) << width;
    // Only an ESC/POS printer has a width.
    EXPECT_EQ(openJobSink("pdf:/tmp", "512")->name(), "pdf");
}

TEST(PdfFolderSink, WritesOneWholePdfPerJobNamedInPrintOrder) {
    TempFolder folder;
    // Neither level exists yet, so the sink has to make both.
    const fs::path receipts = folder.path() / "new" / "receipts";
    PdfFolderSink sink(receipts);
    EXPECT_EQ(sink.submit(jobOf({"first"})), (receipts / "receipt-00000001.pdf").string());
    EXPECT_EQ(sink.submit(jobOf({"second", "second, page 2"})),
              (receipts / "receipt-00000002.pdf").string());
    EXPECT_EQ(filesIn(receipts),
              (std::vector<std::string>{"receipt-00000001.pdf", "receipt-00000002.pdf"}))
        << "no temporary file left behind";
    const std::string second = folder.read("new/receipts/receipt-00000002.pdf");
    EXPECT_TRUE(second.starts_with("%PDF-"));
    // Only the last 8 bytes are searched, room for the end mark and a line end; a file cut short
    // would not have it there.
    EXPECT_NE(second.find("%%EOF", second.size() - 8), std::string::npos);
    // The page tree's type is /Pages. Asking for a line end or a space after /Page keeps the tree
    // out of the count.
    EXPECT_EQ(count(second, "/Type /Page\n") + count(second, "/Type /Page "), 2);
}

// Receipts are the kiosk's and its group's: 0640, less what the umask takes; the folders made for
// them 0750, less the umask.
TEST(PdfFolderSink, ReceiptsKeepOtherUsersOutAndHonourTheUmask) {
    TempFolder folder;
    PdfFolderSink sink(folder.path());
    // Setting the umask is the only way to read it, so the old value is kept here for the end of
    // the test.
    const mode_t before = ::umask(0);
    struct Case {
        mode_t umask;
        fs::perms receipt;
        fs::perms folder;
    };
    // The umask's bits are taken off the wanted mode. 027 changes nothing in 0640, where the group
    // has no write bit and others have none at all; 077 takes the group's read bit too and leaves
    // 0600.
    for (const Case& c : std::vector<Case>{{022, fs::perms(0640), fs::perms(0750)},
                                           {002, fs::perms(0640), fs::perms(0750)},
                                           {027, fs::perms(0640), fs::perms(0750)},
                                           {077, fs::perms(0600), fs::perms(0700)},
                                           {0, fs::perms(0640), fs::perms(0750)}}) {
        ::umask(c.umask);
        // This sink was made before the loop, so the mode has to follow the umask in force when a
        // job is submitted.
        const std::string receipt = sink.submit(jobOf({"x"}));
        EXPECT_EQ(fs::status(receipt).permissions(), c.receipt) << "umask " << c.umask;
        // The umask is written in decimal here, 022 giving made-18. The names only have to differ,
        // so that both levels are made anew in each round.
        const fs::path made = folder.path() / ("made-" + std::to_string(c.umask));
        PdfFolderSink(made / "receipts").submit(jobOf({"x"}));
        for (const fs::path& level : {made, made / "receipts"})
            EXPECT_EQ(fs::status(level).permissions(), c.folder) << "umask " << c.umask;
    }
    ::umask(before);
}

// Numbering goes by the highest number, not by the count of files or the first gap: 41 and 7 lead
// to 42. A name without a number is passed over.
TEST(PdfFolderSink, GoesOnAfterTheHighestReceiptAndNeverReplacesOne) {
    TempFolder folder;
    folder.write("receipt-00000041.pdf", "old");
    folder.write("receipt-00000007.pdf", "old");
    folder.write("receipt-latest.pdf", "not a number");
    PdfFolderSink sink(folder.path());
    EXPECT_EQ(sink.submit(jobOf({"x"})), (folder.path() / "receipt-00000042.pdf").string());
    // Number 43 is taken after the sink has begun numbering, so it has to notice the clash when it
    // writes and move on to 44.
    folder.write("receipt-00000043.pdf", "appeared meanwhile");
    EXPECT_EQ(sink.submit(jobOf({"y"})), (folder.path() / "receipt-00000044.pdf").string());
    EXPECT_EQ(folder.read("receipt-00000043.pdf"), "appeared meanwhile");
}

TEST(PdfFolderSink, AFolderThatCannotBeMadeIsAPrinterError) {
    TempFolder folder;
    folder.write("file", "in the way");
    // A plain file stands where a folder is needed. The sink is constructed outside the try block,
    // so the error has to come from submit.
    PdfFolderSink sink(folder.path() / "file" / "receipts");
    try {
        sink.submit(jobOf({"x"}));
        FAIL() << "written";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.Number(), RuntimeError::PrinterError);
        EXPECT_NE(std::string(error.what()).find("file/receipts"), std::string::npos)
            << error.what();
    }
}

TEST(CupsSink, NoSpoolerIsAPrinterErrorThatSaysSo) {
    TempFolder folder;
    // libcups takes a server name that starts with a slash as a local socket. Nothing listens on
    // this one, and a spooler running on the machine is left alone.
    const std::string socket = (folder.path() / "no-cupsd.sock").string();
    ::setenv("CUPS_SERVER", socket.c_str(), 1);
    cupsSetServer(nullptr); // libcups reads the variable again
    CupsSink sink("");
    try {
        sink.submit(jobOf({"x"}));
        FAIL() << "printed";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.Number(), RuntimeError::PrinterError);
        EXPECT_NE(std::string(error.what()).find("not running"), std::string::npos) << error.what();
    }
    ::unsetenv("CUPS_SERVER");
    // With the variable gone, this makes libcups forget the dead socket, so later tests get the
    // usual server.
    cupsSetServer(nullptr);
}

// What the device cannot print, it cuts: nothing lands beside the 72 mm printable width.
TEST(JobRenderer, ClipsEveryPageToThePrintableArea) {
    PrinterRig rig;
    PrinterDeviceLinux& printer = rig.printer;
    const MemorySink& sink = rig.sink;
    printer.FontSize(20);
    // X counts from the printable area, which begins 4 mm into the paper, so -4 is the paper's
    // left edge.
    printer.CurrentX(-4);
    printer.Print({"WWWWWWWWWWWWWWWWWWWW"}); // wider than the page, both ends cut
    printer.DrawWidth(8);
    // Width() is in twips, 4535 for 80 mm, but is taken as millimetres here, so the rule runs far
    // past the right edge.
    printer.Line(static_cast<float>(printer.Width()), printer.CurrentY());
    printer.EndDoc();
    const QImage image = JobRenderer().image(sink.jobs().at(0));
    ASSERT_EQ(image.width(), 639); // 80 mm at 203 dots an inch; the printable dots are 32 to 606
    // The column right is not included, so inkIn(0, 32) covers columns 0 to 31. Greys of 128 and
    // lighter do not count as ink.
    const auto inkIn = [&](int left, int right) {
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = left; x < right; ++x)
                ink += qGray(image.pixel(x, y)) < 128;
        return ink;
    };
    EXPECT_EQ(inkIn(0, 32), 0) << "left of the printable area";
    EXPECT_EQ(inkIn(607, 639), 0) << "right of it";
    // Ink in the 8 columns just inside each border shows that the page was cut there; an empty
    // page would pass the two checks above.
    EXPECT_GT(inkIn(32, 40), 0);
    EXPECT_GT(inkIn(599, 607), 0);
}

// The faces drawn are the faces measured: a text's ink ends where its measured width says.
TEST(JobRenderer, DrawsTextsAsWideAsThePrinterMeasuredThem) {
    for (const std::string face : {"Arial", "Times New Roman"}) {
        SCOPED_TRACE(face);
        PrinterRig rig;
        PrinterDeviceLinux& printer = rig.printer;
        const MemorySink& sink = rig.sink;
        printer.FontName(face);
        printer.FontSize(20);
        printer.CurrentX(5);
        const std::string text = "WWWWWWWW"; // next to no side bearings
        const double width = printer.TextWidth(text);
        printer.Print({text});
        printer.EndDoc();
        const QImage image = JobRenderer().image(sink.jobs().at(0));
        int first = image.width();
        int last = -1;
        // Eighty rows are 10 mm, enough for the one line of 20-point type, which is about 7 mm
        // high.
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        const double dotsPerMm = ReceiptRoll::dotsPerMm;
        // The 4 mm margin and X = 5 make 9 mm, about 72 dots; the 2 dots allowed are a quarter of
        // a millimetre.
        EXPECT_NEAR(first, (4 + 5) * dotsPerMm, 2);
        // The column in last is itself dark, so the ink ends at last + 1.
        EXPECT_NEAR(last + 1, (4 + 5 + width) * dotsPerMm, 2);
    }
}

// The coupon's bar code scans, as a file and as printed at the printer's resolution.
TEST(BarCode, ScansAsFileAndOnThePrintedCoupon) {
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg is not installed (Debian's zbar-tools; scripts/install-deps.sh)";
    // With --raw only the decoded data is printed, and trimmed() takes off its line end. A picture
    // without a readable code gives no data and so fails the comparison.
    const auto scan = [&](const QString& file) {
        QProcess process;
        process.start(zbarimg, {"--quiet", "--raw", file});
        process.waitForFinished(30000);
        return process.readAllStandardOutput().trimmed().toStdString();
    };
    ApplicationLinux folder;
    // The bitmap is scanned by itself first, which tells a bad file from bad printing.
    EXPECT_EQ(scan(QString::fromStdString(folder.Path() + "/barcodeimage.bmp")), "5012345678");

    TempFolder temporary;
    PrinterRig rig;
    PrinterDeviceLinux& printer = rig.printer;
    const MemorySink& sink = rig.sink;
    ReceiptPrinter receipts(printer, folder, {"www.orivance.example", "portal.html"});
    receipts.PrintReceipt("3");
    const QString coupon = QString::fromStdString((temporary.path() / "coupon.png").string());
    ASSERT_TRUE(JobRenderer().image(sink.jobs().at(0)).save(coupon));
    EXPECT_EQ(scan(coupon), "5012345678");
}

// Each receipt comes out as long as it is, with the tear-off margin below its last ink, in the
// picture and in the PDF alike.
TEST(JobRenderer, EveryReceiptEndsATearOffMarginBelowItsInk) {
    Trace trace("");
    MemorySink sink;
    const LocalPaths paths({});
    PrinterDeviceLinux printer(sink, paths, trace);
    printer.ScaleMode(PrinterDevice::vbMillimeters);
    ApplicationLinux app;
    ReceiptPrinter receipts(printer, app, {"www.orivance.example", "portal.html"});
    // One printer prints the five receipts and then a code that has none, so a length left over
    // from one receipt would show in the next.
    for (const std::string code : {"1", "2", "3", "4", "5", "0"}) {
        SCOPED_TRACE("code " + code);
        receipts.PrintReceipt(code);
        const PrintJob& job = sink.jobs().back();
        ASSERT_EQ(job.pages.size(), 1u);
        const double length = job.pages[0].length;
        const QImage image = JobRenderer().image(job);
        EXPECT_EQ(image.height(), std::lround(length * ReceiptRoll::dotsPerMm));
        // Rows are read from the top, so the last one stored is the lowest. On a blank page -1
        // remains and the assertion below ends the test.
        int lowestInk = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    lowestInk = y;
        ASSERT_GE(lowestInk, 0);
        // Example: in an image 800 dots high with its lowest ink in row 749, 50 rows are blank,
        // 6.3 mm.
        const double blankBelow = (image.height() - 1 - lowestInk) / ReceiptRoll::dotsPerMm;
        EXPECT_GE(blankBelow, 5) << "the tear-off margin";
        EXPECT_LT(blankBelow, 12) << "no more than a line's descent and leading besides";

        // The PDF page is as long: 80 mm by the page's length, in points.
        const std::string pdf = JobRenderer().pdf(job).toStdString();
        // The search depends on the exact spacing the PDF writer uses inside the brackets.
        const auto box = pdf.find("/MediaBox [ 0 0 ");
        ASSERT_NE(box, std::string::npos);
        const std::string found = pdf.substr(box, pdf.find(']', box) - box + 1);
        double width = 0, height = 0;
        ASSERT_EQ(std::sscanf(found.c_str(), "/MediaBox [ 0 0 %lf %lf ]", &width, &height), 2)
            << found;
        // A point is 1/72 inch, so 80 mm are 226.77 points.
        EXPECT_NEAR(width, 80 / 25.4 * 72, 0.01);
        EXPECT_NEAR(height, length / 25.4 * 72, 0.01) << found;
    }
}

TEST(ReceiptTool, WritesOneReceiptRequestAsPdfAndPng) {
    const QString tool = QString::fromStdString(ApplicationLinux().Path() + "/orivance-receipt");
    TempFolder folder;
    // The tool's exit code; -1 when it did not end by itself in time, with what it said.
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.start(tool, arguments);
        // This is false for a program that did not start as well as for one still running. ASSERT
        // cannot be used in a lambda that returns a value, so the failure is recorded and -1
        // returned, which no call below expects.
        if (!process.waitForFinished(static_cast<int>(patience.count())) ||
            process.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << arguments.join(' ').toStdString() << ": "
                          << process.readAllStandardError().toStdString();
            return -1;
        }
        return process.exitCode();
    };
    const QString pdf = QString::fromStdString((folder.path() / "card.pdf").string());
    const QString png = QString::fromStdString((folder.path() / "card.png").string());
    ASSERT_EQ(run({"4", "--pdf", pdf, "--png", png}), 0);
    EXPECT_TRUE(folder.read("card.pdf").starts_with("%PDF-"));
    const QImage image(png);
    EXPECT_EQ(image.width(), 639) << "80 mm";
    // 800 dots are 100 mm and 2374 are 297 mm, so the image has to follow the receipt's length.
    EXPECT_GT(image.height(), 800) << "the whole card";
    EXPECT_LT(image.height(), 2374) << "shorter than a 297 mm page";
    EXPECT_EQ(run({"", "--pdf", pdf}), 0) << "an empty code prints the error receipt";
    EXPECT_EQ(run({"4"}), 2) << "no --pdf";
    EXPECT_EQ(run({"4", "--pdf"}), 2);
    EXPECT_EQ(run({"4", "--svg", pdf}), 2);
}

} // namespace

} // namespace orivance
