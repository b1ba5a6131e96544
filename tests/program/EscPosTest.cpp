// The whole program on the device simulator's ESC/POS printer, on its pseudo-terminal and on its
// TCP port, with the fleet link to a Mosquitto of the test's own: receipts as the PDF path draws
// them, and a printer that runs out of paper, opens, goes offline or hangs.

#include "adapters/printing/EscPos.h"

#include "adapters/files/ApplicationLinux.h"
#include "adapters/printing/JobRenderer.h"
#include "adapters/printing/PrinterRig.h"
#include "controller/ReceiptPrinter.h"
#include "testkit/PackageWriter.h"
#include "testkit/Patience.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/KioskProcess.h"
#include "tests/adapters/support/MqttProbe.h"
#include "tests/adapters/support/PrivateMosquitto.h"
#include "tools/RunFolder.h"
#include "tools/devsim/DeviceSimulator.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace orivance {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;
const std::vector<std::string> everyReceipt{"1", "2", "3", "4", "5", "x"};

// For each "11" on COM1 the town prints the next of everyReceipt, for each "12" receipt 1.
const std::string townPage = R"(<!doctype html><script>
  const codes = ['1', '2', '3', '4', '5', 'x'];
  let next = 0;
  window.addEventListener('kiosk-variable', (e) => {
    if (e.detail.name === 'musiccode') kiosk.fscommand('shown', 'town');
    if (e.detail.name !== 'receive') return;
    kiosk.fscommand('printcode', e.detail.value === '11' ? codes[next++ % codes.length] : '1');
  });
</script>)";

// The receipts the printer should have printed for the codes asked, in order (the error receipt
// prints in the font the one before left): drawn as the PDF path draws them, at 203 dpi, as the
// printer's dots.
std::vector<QImage> expectedReceipts(const std::vector<std::string>& codes) {
    PrinterRig rig;
    ApplicationLinux folder; // this test's, which holds the bar code too
    ReceiptPrinter receipts(rig.printer, folder, {"www.orivance.example", "portal.html"});
    JobRenderer renderer;
    std::vector<QImage> images;
    for (const std::string& code : codes) {
        receipts.PrintReceipt(code);
        images.push_back(EscPos::raster(renderer.image(rig.lastJob()), EscPos::wideRoll)
                             .convertToFormat(QImage::Format_RGB32));
    }
    return images;
}

// Pixels that differ, or -1 when the sizes do.
long differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return -1;
    long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// The kiosk with the simulated devices and its printer, reached on the way given ("pty" or
// "tcp"), and an operator watching its fleet status.
struct EscPosKiosk {
    explicit EscPosKiosk(const std::string& way) {
        fs::create_directories(program);
        fs::copy_file(builtProgramFolder / "orivance-kiosk", program / "orivance-kiosk");
        fs::copy_file(builtProgramFolder / "barcodeimage.bmp", program / "barcodeimage.bmp");
        writePackage(program / "ORtown.swf", {{"index.html", townPage}});
        const fs::path password = folder.write("password", "k1-secret\n");
        fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
        const std::string output =
            way == "pty" ? "escpos:" + files.printer().string()
                         : "escpos:tcp://127.0.0.1:" + std::to_string(devices.printer().port());
        folder.write("kiosk.conf", "[serial]\nCOM1=" + files.com1().string() +
                                       "\n[ports]\ndevice=" + files.ports().string() +
                                       "\n[printer]\noutput=" + output +
                                       "\n[diagnostics]\ntrace=" + files.trace().string() +
                                       "\n[fleet]\nbroker=" + broker.url() +
                                       "\nid=k1\nusername=k1\npassword_file=" + password.string() +
                                       "\nmovies=" + (folder.path() / "movies").string() + "\n");
    }
    ~EscPosKiosk() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(30000);
        }
    }

    // Starts the kiosk; false unless its town is shown and its printer found ready.
    bool start() {
        if (!watcher.waitConnected())
            return false;
        startKiosk(process, program, files.config());
        return waitForTrace(R"("command":"shown","args":"town")") && fleetSays("ok");
    }

    std::string trace() const { return folder.read("trace.jsonl"); }

    // Waits until the trace from `from` on matches; false once patience runs out.
    bool waitForTrace(const std::string& pattern, size_t from = 0) const {
        const std::regex wanted(pattern);
        QElapsedTimer elapsed;
        elapsed.start();
        for (;;) {
            const std::string text = trace();
            if (text.size() > from && std::regex_search(text.substr(from), wanted))
                return true;
            if (elapsed.elapsed() > patience.count())
                return false;
            QThread::msleep(20);
        }
    }

    // Asks for the next of everyReceipt, or with `first` for receipt 1.
    void printcode(bool first = false) {
        asked.push_back(first ? "1" : everyReceipt[next++ % everyReceipt.size()]);
        devices.sendSerial(first ? "12" : "11");
    }

    // Waits until the printer has cut count receipts; false once patience runs out.
    bool waitForCuts(int count) const {
        QElapsedTimer elapsed;
        elapsed.start();
        while (devices.printer().receiptsCut() < count) {
            if (elapsed.elapsed() > patience.count())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // The fleet status's printer field says state, in a status sent after the message `from`,
    // within timeout.
    bool fleetSays(const std::string& state, size_t from = 0,
                   std::chrono::milliseconds timeout = patience) {
        return bool(watcher.waitFor(
            [&](const MqttProbe::Message& message) {
                return message.topic == "orivance/kiosks/k1/status" &&
                       message.json()["printer"].toString().toStdString() == state;
            },
            timeout, from));
    }

    // The receipt the printer cut as the number-th (from 1).
    QImage receipt(int number) const {
        std::string name = std::to_string(number);
        name.insert(0, 8 - name.size(), '0');
        return QImage(QString::fromStdString(
                          (files.receipts() / ("receipt-" + name + ".png")).string()))
            .convertToFormat(QImage::Format_RGB32);
    }

    // The printed receipt matches the one asked as the index-th (from 0).
    void expectAsAsked(int number, size_t index) const {
        const std::vector<QImage> expected = expectedReceipts(asked);
        const QImage printed = receipt(number);
        EXPECT_EQ(printed.size(), expected.at(index).size());
        EXPECT_EQ(differingPixels(printed, expected.at(index)), 0)
            << "receipt " << number << ", code " << asked.at(index);
    }

    long cutsLogged() const {
        std::ifstream log(files.printerLog());
        long cuts = 0;
        for (std::string line; std::getline(log, line);)
            cuts += line.starts_with("cut ");
        return cuts;
    }

    PrivateMosquitto broker{{{"k1", "k1-secret"}, {"operator", "operator-secret"}}};
    MqttProbe watcher{broker.port(), "operator", "operator-secret", {"orivance/kiosks/+/status"}};
    TempFolder folder;
    RunFolder files{folder.path()};
    DeviceSimulator devices{folder.path()};
    fs::path program = folder.path() / "program";
    QProcess process;
    std::vector<std::string> asked;
    size_t next = 0;
};

class EscPosWays : public ::testing::TestWithParam<std::string> {};

TEST_P(EscPosWays, EachReceiptPrintsAsThePdfPathDrawsItWithOneCutEach) {
    EscPosKiosk kiosk(GetParam());
    ASSERT_TRUE(kiosk.start());
    for (size_t index = 0; index < everyReceipt.size(); ++index) {
        kiosk.printcode();
        // One at a time: COM1 hands the town one code per event.
        ASSERT_TRUE(kiosk.waitForCuts(static_cast<int>(index) + 1)) << kiosk.trace();
    }
    EXPECT_EQ(kiosk.cutsLogged(), static_cast<long>(everyReceipt.size()));
    for (size_t index = 0; index < everyReceipt.size(); ++index)
        kiosk.expectAsAsked(static_cast<int>(index) + 1, index);
    EXPECT_EQ(kiosk.trace().find(R"("op":"error")"), std::string::npos) << kiosk.trace();
}

INSTANTIATE_TEST_SUITE_P(EscPos, EscPosWays, ::testing::Values("pty", "tcp"));

struct Fault {
    std::string name;
    std::string state;
    std::string reason;
    void (EscPosPrinter::*set)(bool);
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class EscPosFaults : public ::testing::TestWithParam<Fault> {};

// Paper out, cover open, offline: the next receipt is printer error 482 with the reason, the
// fleet says so, nothing of it reaches the printer, and printing resumes once the printer is back.
TEST_P(EscPosFaults, AReceiptAskedWhileThePrinterCannotPrintIs482AndPrintingResumes) {
    const Fault& fault = GetParam();
    EscPosKiosk kiosk("pty");
    ASSERT_TRUE(kiosk.start());
    kiosk.printcode(true);
    ASSERT_TRUE(kiosk.waitForCuts(1));

    const size_t traced = kiosk.trace().size();
    const size_t statuses = kiosk.watcher.count();
    const long lines = kiosk.devices.printer().linesReceived();
    (kiosk.devices.printer().*fault.set)(true);
    QElapsedTimer asked;
    asked.start();
    kiosk.printcode(true);
    EXPECT_TRUE(kiosk.waitForTrace(R"("op":"error","handler":"[^"]*","message":"error 482: )" +
                                       fault.reason + "; the receipt is not printed",
                                   traced))
        << kiosk.trace().substr(traced);
    EXPECT_TRUE(kiosk.fleetSays(fault.state, statuses, 30s));
    EXPECT_LT(asked.elapsed(), 30000);
    // The refused receipt's raster never went out.
    EXPECT_EQ(kiosk.devices.printer().linesReceived(), lines);
    EXPECT_EQ(kiosk.devices.printer().receiptsCut(), 1);

    // Back by itself: the kiosk finds out while idle, and prints again.
    const size_t beforeCure = kiosk.watcher.count();
    (kiosk.devices.printer().*fault.set)(false);
    ASSERT_TRUE(kiosk.fleetSays("ok", beforeCure, 30s));
    kiosk.printcode(true);
    ASSERT_TRUE(kiosk.waitForCuts(2));
    kiosk.expectAsAsked(2, 2);
}

INSTANTIATE_TEST_SUITE_P(
    EscPos, EscPosFaults,
    ::testing::Values(
        Fault{"PaperOut", "paper_out", "the paper roll is at its end", &EscPosPrinter::setPaperOut},
        Fault{"CoverOpen", "cover_open", "the printer's cover is open",
              &EscPosPrinter::setCoverOpen},
        Fault{"Offline", "offline", "the printer is offline", &EscPosPrinter::setOffline}),
    [](const auto& info) { return info.param.name; });

// The roll ends half way through a receipt: that receipt is 482, and the next one, after the roll
// is changed, is whole on a clean page.
TEST(EscPosPaper, PaperThatRunsOutHalfWayFailsThatReceiptAndTheNextStartsClean) {
    EscPosKiosk kiosk("tcp");
    ASSERT_TRUE(kiosk.start());
    const size_t traced = kiosk.trace().size();
    const size_t statuses = kiosk.watcher.count();
    kiosk.devices.printer().paperOutAfter(100);
    kiosk.printcode(); // the sales draft, 671 lines
    EXPECT_TRUE(kiosk.waitForTrace(R"("message":"error 482: the paper roll is at its end half way )"
                                   R"(through the receipt; the receipt is not printed")",
                                   traced))
        << kiosk.trace().substr(traced);
    EXPECT_TRUE(kiosk.fleetSays("paper_out", statuses, 30s));
    EXPECT_EQ(kiosk.devices.printer().receiptsCut(), 0);

    const size_t beforeRoll = kiosk.watcher.count();
    kiosk.devices.printer().setPaperOut(false);
    ASSERT_TRUE(kiosk.fleetSays("ok", beforeRoll, 30s));
    kiosk.printcode(); // the gift certificate
    ASSERT_TRUE(kiosk.waitForCuts(1));
    kiosk.expectAsAsked(1, 1);
    EXPECT_EQ(kiosk.cutsLogged(), 1);
}

class EscPosHang : public ::testing::TestWithParam<std::string> {};

// A printer that takes a few bytes and then nothing: the receipt is 482 once the kiosk has waited
// its time, the event thread goes on meanwhile, and the kiosk prints again once the printer does.
// Over TCP the kernel holds little for the printer and the write itself waits out its 10 s; a
// pseudo-terminal holds more than the bands sent before the printer is asked how it is, and then
// the question goes unanswered for 2 s. Both are the timeout's 482.
TEST_P(EscPosHang, APrinterThatStopsReadingIs482AfterTheTimeoutAndTheKioskGoesOn) {
    EscPosKiosk kiosk(GetParam());
    ASSERT_TRUE(kiosk.start());
    const size_t traced = kiosk.trace().size();
    kiosk.devices.printer().stallAfter(2000);
    kiosk.printcode(true);
    const std::string printer =
        GetParam() == "pty" ? kiosk.files.printer().string()
                            : "tcp://127.0.0.1:" + std::to_string(kiosk.devices.printer().port());
    const std::string timedOut =
        GetParam() == "pty" ? "(has taken no data for 10 s|does not answer half way through "
                              "the receipt; the receipt is not printed)"
                            : "has taken no data for 10 s";
    ASSERT_TRUE(kiosk.waitForTrace(
        R"("message":"error 482: the printer at )" + printer + " " + timedOut, traced))
        << kiosk.trace().substr(traced);
    // The sensor was polled twice a second all the while.
    const std::string during = kiosk.trace().substr(traced);
    const std::regex poll(R"("src":"sensor","op":"read")");
    const auto polls = std::distance(std::sregex_iterator(during.begin(), during.end(), poll),
                                     std::sregex_iterator());
    EXPECT_GE(polls, 3) << during;
    EXPECT_EQ(kiosk.devices.printer().receiptsCut(), 0);

    const size_t statuses = kiosk.watcher.count();
    kiosk.devices.printer().resume();
    ASSERT_TRUE(kiosk.fleetSays("ok", statuses, 30s));
    kiosk.printcode(true);
    ASSERT_TRUE(kiosk.waitForCuts(1));
    kiosk.expectAsAsked(1, 1);
}

INSTANTIATE_TEST_SUITE_P(EscPos, EscPosHang, ::testing::Values("pty", "tcp"));

} // namespace

} // namespace orivance
