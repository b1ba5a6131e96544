/*
 * Drives the kiosk's printing end to end against a private CUPS scheduler. A printcode command
 * passes through the controller to the printer device, whose finished job goes to PrintSpooler;
 * that submits it through CupsSink on its own thread and reports back through the controller's
 * dispatch point and the trace file. Tests with a kiosk therefore run the event loop until the
 * trace, the error list or the scheduler shows the outcome, before they judge it. Two tests use a
 * sink without the kiosk, and the last one puts a silent socket in the scheduler's place.
 */
#include "adapters/core/DispatchLog.h"
#include "adapters/files/ApplicationLinux.h"
#include "adapters/fleet/FleetReport.h"
#include "adapters/printing/CupsSink.h"
#include "adapters/printing/EscPos.h"
#include "adapters/printing/PrintSpooler.h"
#include "adapters/printing/PrinterDeviceLinux.h"
#include "adapters/printing/PrinterOutput.h"
#include "adapters/printing/PrinterRig.h"
#include "controller/ReceiptPrinter.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/EventLoop.h"
#include "testkit/Patience.h"
#include "testkit/PrivateCupsd.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/CapturedStderr.h"
#include "tests/controller/KioskFixture.h"
#include "tools/devsim/EscPosDecoder.h"

#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace orivance {

// The kiosk printing on a real CUPS scheduler: one started by the test, with its own queue.

namespace {

// What the kiosk prints on: a CUPS spooler, and the program folder its coupon reads the bar code
// from.
struct CupsOutput {
    // In these initializers tracePath is the parameter, so trace can use it although the member of
    // that name is built later. dispatchLog is built on trace, which must stay declared before it.
    CupsOutput(const std::string& tracePath, std::chrono::seconds answerTimeout)
        : trace(tracePath), dispatchLog(trace), tracePath(tracePath), sink("", answerTimeout) {}

    Trace trace;
    DispatchLog dispatchLog;
    std::string tracePath;
    ApplicationLinux folder;
    CupsSink sink;
    LocalPaths paths{{}};
};

// The controller with its devices faked, except the printer: the real one, on CUPS, through the
// spooling thread as in the kiosk.
struct KioskOnCups : CupsOutput, FakedKiosk {
    // CupsOutput is the first base so that folder, trace and sink exist before FakedKiosk and the
    // members are built. jobPrinter is handed to FakedKiosk before its own construction, so
    // FakedKiosk must not call it while it is being built.
    explicit KioskOnCups(const std::string& tracePath,
                         std::chrono::seconds answerTimeout = std::chrono::seconds(10))
        : CupsOutput(tracePath, answerTimeout), FakedKiosk(jobPrinter, folder) {
        jobPrinter.ScaleMode(PrinterDevice::vbMillimeters);
        // Each error is kept for the tests and still reported to the log, so that tests which
        // capture stderr can compare the lines logged with the errors raised.
        dispatch.on_error = [this](const std::string& handler, const std::string& message) {
            errors.push_back(handler + ": " + message);
            dispatchLog.report(handler, message);
        };
    }

    // The presentation asks for a receipt.
    void printcode(const std::string& code) { command("printcode", code); }

    // Runs the event loop until the trace tells what became of count jobs in all; false when
    // it does not within ms.
    bool settle(long count, int ms = 30000) {
        // The whole trace is read again on each poll, so count is the total since the trace began
        // and not since the last call. After one cancelled and one printed receipt the total is 1
        // + 1 = 2, which is why a second receipt is awaited with settle(2). A trace that cannot be
        // opened reads as empty and counts 0.
        return processUntil(
            [&] {
                std::ifstream in(tracePath);
                const std::string traced{std::istreambuf_iterator<char>(in), {}};
                long outcomes = 0;
                for (const char* op : {R"("op":"job_end")", R"("op":"job_cancel")"})
                    for (size_t at = traced.find(op); at != std::string::npos;
                         at = traced.find(op, at + 1))
                        ++outcomes;
                return outcomes >= count;
            },
            ms);
    }

    // After the fakes: the spooler reports through the controller's dispatch point.
    PrintSpooler spooler{sink, dispatch, trace};
    // Declared after the spooler it prints to and so destroyed before it. The spooler in turn goes
    // before the bases, which hold the sink and trace it works with.
    PrinterDeviceLinux jobPrinter{spooler, paths, trace};
};

// A skip in SetUp keeps the test body from running, so the bodies can rely on a usable scheduler
// and on pdftotext holding the path of the tool.
struct CupsSpooler : ::testing::Test {
    void SetUp() override {
        if (const std::string why = PrivateCupsd::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        pdftotext = QStandardPaths::findExecutable("pdftotext");
        if (pdftotext.isEmpty())
            GTEST_SKIP()
                << "pdftotext is missing (Debian's poppler-utils; scripts/install-deps.sh)";
    }

    // The text of a spooled document, or "" when it is no PDF.
    std::string textOf(const PrivateCupsd& cupsd, const PrivateCupsd::Job& job) const {
        // The document's path is relative to the scheduler's folder, both for this read and for
        // the tool's argument below.
        const std::string document = cupsd.folder().read(job.document);
        if (!document.starts_with("%PDF-"))
            return "";
        QProcess process;
        // The final "-" makes pdftotext write to its standard output, which is collected once the
        // process has ended.
        process.start(
            pdftotext,
            {QString::fromStdString((cupsd.folder().path() / job.document).string()), "-"});
        process.waitForFinished(30000);
        return process.readAllStandardOutput().toStdString();
    }

    QString pdftotext;
};

TEST_F(CupsSpooler, EachReceiptArrivesAsACompletedJob) {
    PrivateCupsd cupsd;
    ASSERT_EQ(cupsd.start(), "");
    const std::string trace = (cupsd.folder().path() / "trace.jsonl").string();
    KioskOnCups kiosk(trace);
    // Each code is paired with a phrase found on its receipt. Codes are told apart as text: "01"
    // is not "1" and gets the error receipt. That receipt prints like any other, so it counts as a
    // job and raises no error.
    const std::vector<std::pair<std::string, std::string>> receipts = {
        {"1", "The Space Man's Wife"},        {"2", "This is your Gift Certificate"},
        {"3", "Orivance Kiosk Portal"},       {"4", "Roast Stuffed Turkey"},
        {"5", "This is your ticket to view"}, {"01", "Invalid printer message."}};
    // All six are asked for before the event loop runs, so receipts have to wait their turn in the
    // spooler. The comparison by index below also checks that they come out in the order asked.
    for (const auto& [code, text] : receipts)
        kiosk.printcode(code);
    ASSERT_TRUE(kiosk.settle(static_cast<long>(receipts.size())));
    EXPECT_EQ(kiosk.errors, std::vector<std::string>{});

    const auto jobs = cupsd.finishedJobs();
    ASSERT_EQ(jobs.size(), receipts.size());
    const std::string traced = cupsd.folder().read("trace.jsonl");
    for (size_t index = 0; index < jobs.size(); ++index) {
        SCOPED_TRACE("code " + receipts[index].first);
        EXPECT_EQ(jobs[index].state, IPP_JSTATE_COMPLETED);
        const std::string text = textOf(cupsd, jobs[index]);
        EXPECT_NE(text.find(receipts[index].second), std::string::npos) << text;
        // The record ties the trace to the scheduler's own job id. Its closing quote matters:
        // without it "receipts-1" would also be found in "receipts-12".
        const std::string record = R"("op":"job_end","pages":1,"sink":"cups","file":"receipts-)" +
                                   std::to_string(jobs[index].id) + "\"}";
        EXPECT_NE(traced.find(record), std::string::npos) << traced;
    }
}

TEST_F(CupsSpooler, WithTheSpoolerStoppedPrintcodeFailsCleanlyAndTheKioskGoesOn) {
    PrivateCupsd cupsd;
    ASSERT_EQ(cupsd.start(), "");
    cupsd.stop();
    KioskOnCups kiosk((cupsd.folder().path() / "trace.jsonl").string());
    CapturedStderr captured;
    kiosk.printcode("1");
    // The result is not checked here, because a receipt that never settled fails the check for
    // exactly one error below.
    kiosk.settle(1);
    const std::string logged = captured.text();
    ASSERT_EQ(kiosk.errors.size(), 1u);
    EXPECT_TRUE(
        kiosk.errors[0].starts_with("FSCommand: error 482: the print spooler is not running"))
        << kiosk.errors[0];
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "logged once: " << logged;
    EXPECT_NE(cupsd.folder().read("trace.jsonl").find(R"("op":"job_cancel")"), std::string::npos);

    ASSERT_EQ(cupsd.start(), "");
    EXPECT_TRUE(cupsd.jobs().empty()) << "nothing of the failed receipt reached the spooler";
    // The same kiosk prints again, which shows that the failure left neither the spooler nor the
    // printer device stuck.
    kiosk.printcode("2");
    // Two outcomes in all: the cancelled first receipt and this one.
    ASSERT_TRUE(kiosk.settle(2));
    EXPECT_EQ(kiosk.errors.size(), 1u);
    const auto jobs = cupsd.finishedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
    const std::string text = textOf(cupsd, jobs[0]);
    EXPECT_NE(text.find("This is your Gift Certificate"), std::string::npos) << text;
    EXPECT_EQ(text.find("Space Man"), std::string::npos) << "the next receipt is alone: " << text;
}

TEST_F(CupsSpooler, ANamedQueuePrintsAndAMissingOneOrNoDefaultIsAPrinterError) {
    // Built with false, the scheduler has the queue "receipts" but no default printer; the first
    // and last cases below rely on this.
    PrivateCupsd cupsd(false);
    ASSERT_EQ(cupsd.start(), "");
    Trace trace("");
    const LocalPaths paths({});
    struct Case {
        std::string queue;
        std::string error; // "" when it prints
    };
    for (const Case& c :
         std::vector<Case>{{"", "the print spooler has no default printer"},
                           {"nosuch", "the print spooler has no printer \"nosuch\""},
                           {"receipts", ""}}) {
        SCOPED_TRACE("queue '" + c.queue + "'");
        // Here the device prints straight into the sink with no spooler between, so a failure is
        // thrown out of EndDoc on this thread and can be caught below.
        CupsSink sink(c.queue);
        PrinterDeviceLinux printer(sink, paths, trace);
        printer.Print({"Invalid printer message."});
        try {
            printer.EndDoc();
            // Reached only when EndDoc did not throw, so a case that expects an error fails here.
            EXPECT_EQ(c.error, "");
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number(), RuntimeError::PrinterError);
            EXPECT_EQ(error.what(), c.error);
        }
    }
    // Three cases ran, but only the one that prints may have left a job.
    const auto jobs = cupsd.finishedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
}

// escpos:cups:QUEUE: the queue gets the printer's own bytes, raw, one cut a receipt.
TEST_F(CupsSpooler, ARawQueueGetsTheReceiptAsEscPosRaster) {
    PrivateCupsd cupsd;
    ASSERT_EQ(cupsd.start(), "");
    // The raster compared at the end must be made for this same width, since a narrower roll also
    // changes the height.
    const std::unique_ptr<JobSink> sink = openJobSink("escpos:cups:receipts", "576");
    PrinterRig rig;
    ApplicationLinux folder;
    ReceiptPrinter receipts(rig.printer, folder, {"www.orivance.example", "portal.html"});
    receipts.PrintReceipt("3");
    sink->submit(rig.lastJob());
    const auto jobs = cupsd.finishedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
    std::vector<PrintedPage> cut;
    EscPosDecoder decoder;
    decoder.on_cut = [&](PrintedPage page) { cut.push_back(std::move(page)); };
    // The spooled document is read back and decoded as a printer would; on_cut must be set before
    // this, since the pages are delivered during the feed.
    decoder.feed(cupsd.folder().read(jobs[0].document));
    ASSERT_EQ(cut.size(), 1u);
    const QImage expected = EscPos::raster(JobRenderer().image(rig.lastJob()), EscPos::wideRoll);
    EXPECT_EQ(cut[0].lines.size(), static_cast<size_t>(expected.height()));
}

// The queue's state as the fleet hears of it: a paused queue is offline, a printer that reports
// its paper out is paper_out. A receipt asked meanwhile is 482 at once and never reaches the
// queue; once the queue is back, the next prints.
TEST_F(CupsSpooler, APausedQueueAndAPrinterOutOfPaperShowInTheFleetStatus) {
    PrivateCupsd cupsd;
    ASSERT_EQ(cupsd.start(), "");
    KioskOnCups kiosk((cupsd.folder().path() / "trace.jsonl").string());
    FleetReport fleet;
    kiosk.trace.events.on_fleet = [&](const KioskEvent& event) { fleet.observe(event); };
    // Runs the event loop while it waits, because the state reaches the report by way of the
    // kiosk's events. False means that it did not arrive within patience.
    const auto fleetSays = [&](const std::string& state) {
        return processUntil([&] { return fleet.status()["printer"].toString() == state.c_str(); },
                            static_cast<int>(patience.count()));
    };
    // Starting from a known "ok" makes the states awaited below real changes.
    ASSERT_TRUE(fleetSays("ok"));
    struct Case {
        std::string reasons; // "" pauses the queue
        std::string state;
        std::string message;
    };
    for (const Case& c :
         std::vector<Case>{{"", "offline", "the print queue receipts reports paused"},
                           {"media-empty-error", "paper_out",
                            "the print queue receipts reports media-empty-error"}}) {
        SCOPED_TRACE(c.state);
        // Both calls return an error text, so the empty string compared with here means that the
        // change was made.
        ASSERT_EQ(c.reasons.empty() ? cupsd.pauseQueue(true) : cupsd.setReasons(c.reasons), "");
        // The check below expects exactly one error, so those of an earlier case must go first.
        kiosk.errors.clear();
        kiosk.printcode("1");
        ASSERT_TRUE(fleetSays(c.state)) << fleet.status()["printer"].toString().toStdString();
        ASSERT_TRUE(processUntil([&] { return !kiosk.errors.empty(); },
                                 static_cast<int>(patience.count())));
        EXPECT_EQ(kiosk.errors, std::vector<std::string>{"FSCommand: error 482: " + c.message +
                                                         "; the receipt is not printed"});
        EXPECT_TRUE(cupsd.jobs().empty());

        // The queue is mended and must be seen as "ok" before the next receipt, which would
        // otherwise be refused on the old state.
        ASSERT_EQ(c.reasons.empty() ? cupsd.pauseQueue(false) : cupsd.setReasons("none"), "");
        ASSERT_TRUE(fleetSays("ok"));
    }
    kiosk.errors.clear();
    kiosk.printcode("2");
    // First a job has to appear; only then does it make sense to ask for the finished ones.
    ASSERT_TRUE(
        processUntil([&] { return !cupsd.jobs().empty(); }, static_cast<int>(patience.count())));
    const auto jobs = cupsd.finishedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(kiosk.errors, std::vector<std::string>{});
}

// The spooler goes away while a receipt is on its way and comes back: whatever became of that
// one, the next prints whole and alone.
TEST_F(CupsSpooler, ASpoolerStoppedDuringAJobAndStartedAgainPrintsTheNextReceiptWhole) {
    PrivateCupsd cupsd;
    ASSERT_EQ(cupsd.start(), "");
    KioskOnCups kiosk((cupsd.folder().path() / "trace.jsonl").string());
    CapturedStderr captured;
    kiosk.printcode("1");
    // The stop races with the spooling thread: the receipt may be not yet submitted, under way or
    // already accepted. The checks that follow therefore allow either no error or one, with as
    // many lines logged.
    cupsd.stop();
    const bool settled = kiosk.settle(1);
    const std::string logged = captured.text();
    ASSERT_TRUE(settled);
    EXPECT_LE(kiosk.errors.size(), 1u);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'),
              static_cast<long>(kiosk.errors.size()))
        << logged;

    ASSERT_EQ(cupsd.start(), "");
    // The first receipt may or may not have survived as a job, so the second is counted relative
    // to what the restarted scheduler already holds.
    const size_t before = cupsd.jobs().size();
    kiosk.printcode("2");
    ASSERT_TRUE(kiosk.settle(2));
    // Still one error at most: the second receipt must not add to what the first one left.
    EXPECT_EQ(kiosk.errors.size(), kiosk.errors.empty() ? 0u : 1u);
    const auto jobs = cupsd.finishedJobs();
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_EQ(jobs.back().state, IPP_JSTATE_COMPLETED);
    const std::string text = textOf(cupsd, jobs.back());
    EXPECT_NE(text.find("This is your Gift Certificate"), std::string::npos) << text;
    EXPECT_NE(text.find("www.orivance.example"), std::string::npos) << "whole: " << text;
    EXPECT_EQ(text.find("Space Man"), std::string::npos) << "alone: " << text;
}

// A spooler that takes connections and never says a word: the event thread goes on, and the
// receipt fails once with a message that names the silence rather than a missing printer.
TEST(CupsSpoolerHanging, HoldsNeitherTheEventThreadNorTheKioskAndSaysSo) {
    TempFolder folder;
    const std::string socket = (folder.path() / "silent.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array leaves a zero at the end, since the address was
    // zeroed above.
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    // Connections complete in the backlog; nothing ever reads or answers them.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ::setenv("CUPS_SERVER", socket.c_str(), 1);
    ::setenv("CUPS_SERVERROOT", folder.path().c_str(), 1);

    {
        // A timeout of one second replaces the default ten and appears as "1 s" in the message
        // expected below. The enclosing block ends the kiosk before the environment is restored
        // and the socket closed.
        KioskOnCups kiosk((folder.path() / "trace.jsonl").string(), std::chrono::seconds(1));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // The timer fires only while the event loop runs. One second of silence has room for about
        // 20 ticks of 50 ms, so asking for 5 leaves slack for a slow machine but still fails if
        // the loop is held.
        ticker.start(50);
        CapturedStderr captured;
        kiosk.printcode("1");
        const bool settled = kiosk.settle(1);
        const std::string logged = captured.text();
        ASSERT_TRUE(settled);
        EXPECT_GE(ticks, 5) << "the event loop ran while the spooler was silent";
        ASSERT_EQ(kiosk.errors.size(), 1u);
        EXPECT_EQ(kiosk.errors[0], "FSCommand: error 482: the print spooler at " + socket +
                                       " took the connection but has not answered for 1 s");
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
    ::unsetenv("CUPS_SERVER");
    ::unsetenv("CUPS_SERVERROOT");
    ::close(listener);
}

} // namespace

} // namespace orivance
