/*
 * Follows a receipt to an ESC/POS printer and the printer's state back again. Jobs are rendered,
 * turned into black and white rasters and encoded, and a decoder in the printer's role must
 * recover the same lines from the bytes. Other tests fix the exact command bytes and the way
 * status bytes or a CUPS queue's reasons become one PrinterStatus. The last ones run EscPosSink
 * against a simulated printer, where a stall or a wrong device must show as an error or an offline
 * state.
 */
#include "adapters/printing/EscPos.h"

#include "adapters/files/ApplicationLinux.h"
#include "adapters/printing/CupsState.h"
#include "adapters/printing/EscPosSink.h"
#include "adapters/printing/JobRenderer.h"
#include "adapters/printing/PrinterRig.h"
#include "controller/ReceiptPrinter.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/Patience.h"
#include "testkit/TempFolder.h"
#include "tools/devsim/EscPosDecoder.h"
#include "tools/devsim/EscPosPrinter.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace orivance {

namespace {

// Every receipt the selection prints, the error receipt last, as their jobs.
std::vector<PrintJob> everyReceipt() {
    // The rig's sink collects the jobs in the order printed, so index 0 is code "1", index 2 is
    // code "3" and index 5 the error receipt for "x". The result is a copy and outlives the rig.
    PrinterRig rig;
    ApplicationLinux folder;
    ReceiptPrinter receipts(rig.printer, folder, {"www.orivance.example", "portal.html"});
    for (const char* code : {"1", "2", "3", "4", "5", "x"})
        receipts.PrintReceipt(code);
    return rig.sink.jobs();
}

// The page's bits as the decoder keeps them, from a raster of EscPos::raster.
std::vector<std::vector<uint8_t>> linesOf(const QImage& raster) {
    std::vector<std::vector<uint8_t>> lines;
    // Rounded up to whole bytes: 576 dots take 72 bytes and 577 would take 73. A QImage may pad
    // its scan lines to four bytes, so just these bytes of each line are compared.
    const size_t bytes = static_cast<size_t>(raster.width() + 7) / 8;
    for (int y = 0; y < raster.height(); ++y)
        lines.emplace_back(raster.constScanLine(y), raster.constScanLine(y) + bytes);
    return lines;
}

TEST(EscPos, EveryReceiptDecodesToItsRasterWithOneCutWhateverTheChunksItComesIn) {
    JobRenderer renderer;
    for (const int width : {EscPos::wideRoll, EscPos::narrowRoll}) {
        // Single bytes split every command, 7 puts breaks at shifting places inside commands and
        // data, and 4096 delivers many commands at once.
        for (const size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(std::to_string(width) + " dots, chunks of " + std::to_string(chunk));
            std::vector<PrintedPage> cut;
            long queries = 0;
            // One decoder takes all the receipts of a round, so anything left over from one would
            // show up in the next.
            EscPosDecoder decoder;
            decoder.on_cut = [&](PrintedPage page) { cut.push_back(std::move(page)); };
            decoder.on_status_query = [&](int) { ++queries; };
            std::vector<QImage> rasters;
            for (const PrintJob& job : everyReceipt()) {
                rasters.push_back(EscPos::raster(renderer.image(job), width));
                // The status query in front has to be recognised and counted without leaving a
                // trace in the receipt's lines.
                const std::string bytes = EscPos::statusQuery(4) + EscPos::receipt(rasters.back());
                for (size_t at = 0; at < bytes.size(); at += chunk)
                    decoder.feed(std::string_view(bytes).substr(at, chunk));
            }
            ASSERT_EQ(cut.size(), rasters.size());
            EXPECT_EQ(queries, static_cast<long>(rasters.size()));
            for (size_t index = 0; index < cut.size(); ++index) {
                EXPECT_EQ(cut[index].width, width);
                EXPECT_EQ(cut[index].lines, linesOf(rasters[index])) << "receipt " << index;
            }
        }
    }
}

TEST(EscPos, TheRasterIsThePrintableAreaInBlackAndWhite) {
    const PrintJob coupon = everyReceipt().at(2);
    const QImage page = JobRenderer().image(coupon);
    const QImage wide = EscPos::raster(page, EscPos::wideRoll);
    EXPECT_EQ(wide.width(), EscPos::wideRoll);
    EXPECT_EQ(wide.height(), page.height());
    // Dot x of the raster is dot x + 32 of the page (4 mm at 8 dots a millimetre).
    for (int y = 0; y < page.height(); y += 3)
        for (int x = 0; x < wide.width(); x += 3)
            ASSERT_EQ(wide.pixelIndex(x, y) == 1, qGray(page.pixel(x + 32, y)) < 128)
                << x << "," << y;
    // On the narrow roll the page shrinks in height along with its width, and the integer division
    // rounds down: 1000 lines become 666.
    const QImage narrow = EscPos::raster(page, EscPos::narrowRoll);
    EXPECT_EQ(narrow.width(), EscPos::narrowRoll);
    EXPECT_EQ(narrow.height(), page.height() * 2 / 3);
}

TEST(EscPos, ABandIsAGsV0CommandOfItsLines) {
    QImage raster(16, 3, QImage::Format_Mono);
    raster.fill(0);
    raster.setPixel(0, 1, 1);
    raster.setPixel(15, 2, 1);
    EXPECT_EQ(EscPos::rasterBand(raster, 1, 2),
              std::string("\x1d\x76\x30\x00\x02\x00\x02\x00\x80\x00\x00\x01", 12));
    EXPECT_EQ(EscPos::initialize(), "\x1b\x40");
    EXPECT_EQ(EscPos::feedAndCut(), std::string("\x1d\x56\x42\x00", 4));
    EXPECT_EQ(EscPos::statusQuery(2), "\x10\x04\x02");
    // Zeros end any band cut short; then the buffers are cleared and the printer reset.
    const std::string recover = EscPos::recover(EscPos::wideRoll);
    // One full band of zeros, 72 bytes a line for 576 dots, is enough to complete a band broken
    // off at any point. The other 5 bytes are the two commands checked next.
    EXPECT_EQ(recover.size(), 72u * EscPos::bandLines + 5);
    EXPECT_TRUE(recover.ends_with("\x10\x05\x02\x1b\x40"));
}

TEST(EscPos, TheStatusByteIsTheFirstOfItsFormInWhatCameBack) {
    struct Case {
        std::string received;
        std::optional<uint8_t> status;
    };
    // The accepted bytes have bits 1 and 4 set and bits 0 and 7 clear. 0x13 fails on bit 0 and
    // 0x92 on bit 7. In the fourth case both 0x7e and 0x12 fit, and the earlier one is taken.
    for (const Case& c : std::vector<Case>{{"", std::nullopt},
                                           {"\x12", 0x12},
                                           {"\x11\x13\x1e", 0x1e}, // XON and XOFF go first
                                           {std::string("\x00\xff\x7e\x12", 4), 0x7e},
                                           {"\x92\x13\x01", std::nullopt}}) {
        EXPECT_EQ(EscPos::statusByte(c.received), c.status) << testing::PrintToString(c.received);
    }
}

TEST(EscPos, TheFourStatusBytesMakeOneState) {
    using enum PrinterState;
    struct Case {
        uint8_t printer, offline, error, paper;
        PrinterState state;
        std::string reason;
    };
    // Several conditions can hold at once, and the rows fix which is reported. An open cover goes
    // before low paper, and a specific cause before plain offline. Paper out is recognised from
    // the offline byte 0x32 even when the paper byte is 0x12, and an error counts even when the
    // printer byte does not differ from the ok row.
    for (const Case& c : std::vector<Case>{
             {0x12, 0x12, 0x12, 0x12, ok, ""},
             {0x12, 0x12, 0x12, 0x1e, paperLow, "the paper roll is near its end"},
             {0x1a, 0x32, 0x12, 0x7e, paperOut, "the paper roll is at its end"},
             {0x1a, 0x32, 0x12, 0x12, paperOut, "the paper roll is at its end"},
             {0x1a, 0x16, 0x12, 0x1e, coverOpen, "the printer's cover is open"},
             {0x1a, 0x12, 0x12, 0x12, offline, "the printer is offline"},
             {0x1a, 0x52, 0x1a, 0x12, error, "the cutter is jammed"},
             {0x1a, 0x52, 0x32, 0x12, error, "the printer has an error it cannot recover from"},
             {0x12, 0x12, 0x52, 0x12, error,
              "the printer has stopped on an error (print head too hot?)"},
         }) {
        const PrinterStatus status = EscPos::statusFrom(c.printer, c.offline, c.error, c.paper);
        EXPECT_EQ(status.state, c.state) << c.reason;
        EXPECT_EQ(status.reason, c.reason);
    }
}

TEST(CupsState, TheQueuesStateAndReasonsMakeOneState) {
    using enum PrinterState;
    struct Case {
        int state;
        std::string reasons;
        PrinterState expected;
        std::string reason;
    };
    // The numbers are IPP's printer states: 3 idle, 4 processing, 5 stopped. The order of the
    // reasons does not decide: empty paper wins over the "paused" listed before it, and an open
    // cover over low paper. A stopped queue without a reason is reported as "stopped", while an
    // unrelated warning leaves the state ok.
    for (const Case& c : std::vector<Case>{
             {3, "none", ok, ""},
             {4, "", ok, ""},
             {3, "cups-missing-filter-warning", ok, ""},
             {5, "paused", offline, "the print queue q reports paused"},
             {5, "none", offline, "the print queue q reports stopped"},
             {3, "offline-report", offline, "the print queue q reports offline-report"},
             {3, "media-empty-error", paperOut, "the print queue q reports media-empty-error"},
             {3, "media-needed", paperOut, "the print queue q reports media-needed"},
             {4, "media-low-report", paperLow, "the print queue q reports media-low-report"},
             {3, "media-low-warning,cover-open-error", coverOpen,
              "the print queue q reports cover-open-error"},
             {5, "paused,media-empty-error", paperOut,
              "the print queue q reports media-empty-error"},
             {3, "media-jam-error", error, "the print queue q reports media-jam-error"},
         }) {
        const PrinterStatus status = cupsQueueStatus("q", c.state, c.reasons);
        EXPECT_EQ(status.state, c.expected) << c.reasons;
        EXPECT_EQ(status.reason, c.reason) << c.reasons;
    }
}

// The sink on the simulator's printer, in this process: a stall timeout of its own, short.
// baud: as a serial printer's line (a pseudo-terminal takes any rate), or 0 as a USB printer.
struct SinkOnPrinter {
    explicit SinkOnPrinter(int baud = 0) : baud(baud) {}

    // The order of the members matters: the sink's initializer uses baud and folder, and the
    // printer's uses folder. The folder is thus also removed last, after the printer and sink that
    // work in it.
    int baud;
    TempFolder folder;
    EscPosPrinter printer{folder.path() / "printer", folder.path() / "receipts",
                          folder.path() / "printer.log"};
    EscPosSink sink{std::make_unique<DeviceLink>((folder.path() / "printer").string(), baud,
                                                 std::chrono::milliseconds(500)),
                    EscPos::wideRoll};
};

// Whether the printer has cut count receipts in time: it reads on a thread of its own.
bool cutsReach(const EscPosPrinter& printer, int count) {
    // A submit can return before the printer has read and cut everything, hence the polling.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (printer.receiptsCut() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends when there are too many cuts, so equality is checked once more and a
    // surplus receipt gives false.
    return printer.receiptsCut() == count;
}

TEST(EscPosSink, ReadsTheStateAndPrintsWithinItsTimeouts) {
    SinkOnPrinter on;
    const std::vector<PrintJob> receipts = everyReceipt();
    EXPECT_EQ(on.sink.readState(), (PrinterStatus{PrinterState::ok, ""}));
    on.printer.setPaperLow(true);
    EXPECT_EQ(on.sink.readState()->state, PrinterState::paperLow);
    EXPECT_EQ(on.sink.submit(receipts[0]), (on.folder.path() / "printer").string());
    EXPECT_TRUE(cutsReach(on.printer, 1)) << "paper low still prints";

    on.printer.stallAfter(100);
    try {
        on.sink.submit(receipts[3]);
        // Reached only if submit returned normally, which would mean that the stall went
        // unnoticed.
        ADD_FAILURE() << "a hung printer took the receipt";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.Number(), RuntimeError::PrinterError);
        EXPECT_TRUE(std::string(error.what()).starts_with("the printer at "));
    }
    // A printer that does not answer is reported as a state, not thrown as an error the way submit
    // does.
    EXPECT_EQ(on.sink.readState()->state, PrinterState::offline);
    on.printer.resume();
    on.printer.setPaperLow(false);
    EXPECT_EQ(on.sink.readState()->state, PrinterState::ok);
    on.sink.submit(receipts[1]);
    // Two cuts in all, for the first receipt and this one; the receipt that was broken off must
    // not add a third.
    EXPECT_TRUE(cutsReach(on.printer, 2));
}

TEST(EscPosSink, PrintsOnASerialLineAndRefusesWhatIsNoPrinter) {
    SinkOnPrinter on(115200);
    on.sink.submit(everyReceipt().at(4));
    EXPECT_TRUE(cutsReach(on.printer, 1));

    TempFolder folder;
    const std::string file = folder.write("printer", "").string();
    struct Case {
        std::string path;
        int baud;
        std::string reason;
    };
    // Each row fails at a different check. A plain file opens but is no character device;
    // /dev/null is one, but has no line settings for the baud rate; the last path does not exist.
    for (const Case& c :
         std::vector<Case>{{file, 0, "the printer " + file + " is not a character device"},
                           {"/dev/null", 9600, "the printer /dev/null is not a serial line"},
                           {file + ".none", 0, "cannot open the printer " + file + ".none"}}) {
        EscPosSink sink(std::make_unique<DeviceLink>(c.path, c.baud, std::chrono::seconds(1)),
                        EscPos::wideRoll);
        const std::optional<PrinterStatus> status = sink.readState();
        // readState returns an optional, so it must be known to hold a value before it is
        // dereferenced.
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, PrinterState::offline);
        EXPECT_TRUE(status->reason.starts_with(c.reason)) << status->reason;
    }
}

} // namespace

} // namespace orivance
