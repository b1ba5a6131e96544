/*
 * Prints receipts into a CUPS scheduler that the test itself starts, and checks what arrives
 * there. In the kiosk tests a code goes through the controller to the real JobPrinter and
 * CupsSink; the queue test drives those two directly. The results are read back as finished jobs,
 * as the text pdftotext finds in a spooled document, as collected errors and from the trace. The
 * scheduler is started before anything prints, and finishedJobs is asked only after the printing.
 */
#include "platform/RuntimeError.h"
#include "platform/linux/core/DispatchLog.h"
#include "platform/linux/files/ProgramFolder.h"
#include "platform/linux/printing/CupsSink.h"
#include "platform/linux/printing/JobPrinter.h"
#include "tests/controller/KioskFixture.h"
#include "tests/linux/support/PrivateCupsd.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace orivance {

// The kiosk printing on a real CUPS scheduler: one started by the test, with its own queue.

namespace {

// The real printer on CUPS, with the program folder its coupon reads the bar code from.
struct CupsPrinter {
    explicit CupsPrinter(const std::string& tracePath) : trace(tracePath), dispatchLog(trace) {
        jobPrinter.ScaleMode(PrinterDevice::vbMillimeters);
    }

    // Members are built in this order: trace must precede dispatchLog and jobPrinter, which take
    // it, and sink and paths must precede jobPrinter.
    Trace trace;
    DispatchLog dispatchLog;
    ProgramFolder folder;
    CupsSink sink{""};
    LocalPaths paths{{}};
    JobPrinter jobPrinter{sink, paths, trace};
};

// The controller with its devices faked, except the printer: the real one, on CUPS.
struct KioskOnCups : CupsPrinter, FakedKiosk {
    // CupsPrinter is the first base, so jobPrinter and folder exist before FakedKiosk receives
    // them, and outlive it.
    explicit KioskOnCups(const std::string& tracePath)
        : CupsPrinter(tracePath), FakedKiosk(jobPrinter, folder) {
        dispatch.on_error = [this](const std::string& handler, const std::string& message) {
            errors.push_back(handler + ": " + message);
            dispatchLog.report(handler, message);
        };
    }

    // The presentation asks for a receipt.
    void printcode(const std::string& code) { command("printcode", code); }
};

struct CupsSpooler : ::testing::Test {
    // GTEST_SKIP returns from here and the test body does not run, so a machine without the tools
    // skips instead of failing.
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
        const std::string document = cupsd.folder().read(job.document);
        if (!document.starts_with("%PDF-"))
            return "";
        QProcess process;
        // The "-" sends the text to standard output, where it is read below; if pdftotext cannot
        // start, the result is empty and the caller's search for its phrase fails.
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
    // Each code is paired with a phrase only its own receipt should hold. Codes count as text, not
    // numbers: "1" prints the Space Man's receipt, "01" the error receipt.
    const std::vector<std::pair<std::string, std::string>> receipts = {
        {"1", "The Space Man's Wife"},        {"2", "This is your Gift Certificate"},
        {"3", "Orivance Kiosk Portal"},       {"4", "Roast Stuffed Turkey"},
        {"5", "This is your ticket to view"}, {"01", "Invalid printer message."}};
    for (const auto& [code, text] : receipts)
        kiosk.printcode(code);
    EXPECT_EQ(kiosk.errors, std::vector<std::string>{});

    const auto jobs = cupsd.finishedJobs();
    // Must stop the test on a mismatch: the loop uses one index for both lists, relying on jobs
    // coming back in the order asked.
    ASSERT_EQ(jobs.size(), receipts.size());
    const std::string traced = cupsd.folder().read("trace.jsonl");
    for (size_t index = 0; index < jobs.size(); ++index) {
        SCOPED_TRACE("code " + receipts[index].first);
        EXPECT_EQ(jobs[index].state, IPP_JSTATE_COMPLETED);
        const std::string text = textOf(cupsd, jobs[index]);
        EXPECT_NE(text.find(receipts[index].second), std::string::npos) << text;
        // The closing quote and brace are part of the search, so job 1 looks for receipts-1"} and
        // is not satisfied by receipts-12"}.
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
    // Captures around this one printcode only, so the newline count below covers a single failure.
    testing::internal::CaptureStderr();
    kiosk.printcode("1");
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_EQ(kiosk.errors.size(), 1u);
    EXPECT_TRUE(
        kiosk.errors[0].starts_with("FSCommand: error 482: the print spooler is not running"))
        << kiosk.errors[0];
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "logged once: " << logged;
    EXPECT_NE(cupsd.folder().read("trace.jsonl").find(R"("op":"job_cancel")"), std::string::npos);

    ASSERT_EQ(cupsd.start(), "");
    EXPECT_TRUE(cupsd.jobs().empty()) << "nothing of the failed receipt reached the spooler";
    kiosk.printcode("2");
    // Still the one error from the stopped scheduler: errors is never cleared, so a second entry
    // would mean this receipt failed too.
    EXPECT_EQ(kiosk.errors.size(), 1u);
    const auto jobs = cupsd.finishedJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
    const std::string text = textOf(cupsd, jobs[0]);
    EXPECT_NE(text.find("This is your Gift Certificate"), std::string::npos) << text;
    EXPECT_EQ(text.find("Space Man"), std::string::npos) << "the next receipt is alone: " << text;
}

TEST_F(CupsSpooler, ANamedQueuePrintsAndAMissingOneOrNoDefaultIsAPrinterError) {
    // Without a default printer the queue "receipts" still exists, which lets the last case print.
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
        CupsSink sink(c.queue);
        JobPrinter printer(sink, paths, trace);
        printer.Print({"Invalid printer message."});
        try {
            // The error is expected here, not from Print, which stands outside the try. When
            // EndDoc returns normally, the next line fails any case that names an error.
            printer.EndDoc();
            EXPECT_EQ(c.error, "");
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number(), RuntimeError::PrinterError);
            EXPECT_EQ(error.what(), c.error);
        }
    }
    const auto jobs = cupsd.finishedJobs();
    // Three cases ran, but the two refused ones must leave no job behind.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
}

} // namespace

} // namespace orivance
