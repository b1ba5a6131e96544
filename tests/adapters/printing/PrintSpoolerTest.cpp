#include "adapters/printing/PrintSpooler.h"

#include "adapters/printing/PrinterDeviceLinux.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/EventLoop.h"
#include "testkit/TempFolder.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace orivance {

namespace {

// A sink that holds every job until it is let through, notes the first text of each and the
// thread it ran on, and refuses a job whose first text is "refused".
class GateSink : public JobSink {
public:
    std::string submit(const PrintJob& job) override {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        const std::string text = std::get<TextOp>(job.pages.at(0).ops.at(0)).text;
        m_printed.push_back(text);
        m_thread = std::this_thread::get_id();
        if (text == "refused")
            throw RuntimeError(RuntimeError::PrinterError, "the printer refused it");
        return "job-" + std::to_string(m_printed.size());
    }
    std::string name() const override { return "gate"; }

    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void waitEntered(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered >= count; });
    }
    std::vector<std::string> printed() {
        const std::lock_guard lock(m_mutex);
        return m_printed;
    }
    std::thread::id thread() {
        const std::lock_guard lock(m_mutex);
        return m_thread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_entered = 0;
    std::vector<std::string> m_printed;
    std::thread::id m_thread;
};

struct Spooled {
    Spooled() {
        dispatch.on_error = [this](const std::string& handler, const std::string& message) {
            errors.push_back(handler + ": " + message);
        };
    }

    // The presentation's command that prints one line and ends the job; the error it raises
    // there, if any.
    std::string printcode(const std::string& text) {
        std::string raised;
        dispatch.Run("FSCommand", [&] {
            try {
                printer.Print({text});
                printer.EndDoc();
            } catch (const RuntimeError& error) {
                raised = error.what();
                throw;
            }
        });
        return raised;
    }

    long traced(const std::string& record) const {
        const std::string text = folder.read("trace.jsonl");
        long found = 0;
        for (size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1))
            ++found;
        return found;
    }

    TempFolder folder;
    Trace trace{(folder.path() / "trace.jsonl").string()};
    EventDispatch dispatch;
    std::vector<std::string> errors;
    GateSink sink;
    LocalPaths paths{{}};
    std::optional<PrintSpooler> spooler{std::in_place, sink, dispatch, trace};
    PrinterDeviceLinux printer{*spooler, paths, trace};
};

TEST(PrintSpooler, PrintsInOrderOffTheEventThreadAndReportsAFailureOnceUnderItsHandler) {
    Spooled s;
    // The sink holds every job, yet each command returns: the event thread never waits for it.
    for (const char* text : {"one", "refused", "three"})
        EXPECT_EQ(s.printcode(text), "");
    EXPECT_EQ(s.traced(R"("src":"printer")"), 0) << "nothing is done yet";
    s.sink.open();
    ASSERT_TRUE(processUntil([&] { return s.traced(R"("src":"printer")") == 3; }));

    EXPECT_EQ(s.sink.printed(), (std::vector<std::string>{"one", "refused", "three"}));
    EXPECT_NE(s.sink.thread(), std::this_thread::get_id());
    EXPECT_EQ(s.errors, std::vector<std::string>{"FSCommand: error 482: the printer refused it"});
    EXPECT_EQ(s.traced(R"("op":"job_end","pages":1,"sink":"gate","file":"job-1"})"), 1);
    EXPECT_EQ(s.traced(R"("op":"job_cancel"})"), 1);
    EXPECT_EQ(s.traced(R"("op":"job_end","pages":1,"sink":"gate","file":"job-3"})"), 1);
}

// What places the spooling thread (its CPUs) runs on that thread, once, before it prints.
TEST(PrintSpooler, PlacesItsThreadBeforeItPrints) {
    TempFolder folder;
    Trace trace{(folder.path() / "trace.jsonl").string()};
    EventDispatch dispatch;
    GateSink sink;
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, size_t>> placed; // the thread, and jobs printed by then
    {
        PrintSpooler spooler(sink, dispatch, trace, [&] {
            const std::lock_guard lock(mutex);
            placed.emplace_back(std::this_thread::get_id(), sink.printed().size());
        });
        PrintJob job;
        DrawOp& op = job.pages.emplace_back().ops.emplace_back(std::in_place_type<TextOp>);
        std::get<TextOp>(op).text = "one";
        spooler.submit(std::move(job));
        sink.open();
    }
    const std::lock_guard lock(mutex);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].first, sink.thread());
    EXPECT_NE(placed[0].first, std::this_thread::get_id());
    EXPECT_EQ(placed[0].second, 0u);
}

TEST(PrintSpooler, RefusesAJobWhenTooManyWaitAndPrintsAllItTookBeforeItGoes) {
    Spooled s;
    s.printcode("printing");
    s.sink.waitEntered(1);
    for (size_t job = 0; job < PrintSpooler::maxWaiting; ++job)
        EXPECT_EQ(s.printcode("waiting"), "");
    EXPECT_EQ(s.printcode("one too many"),
              "the printer is 16 receipts behind; this one is not printed");
    EXPECT_EQ(s.traced(R"("op":"job_cancel"})"), 1) << "the refused job is discarded";
    EXPECT_EQ(s.printer.CurrentY(), 0);

    // A kiosk that stops prints what it took, and reports it, before the spooler goes.
    std::thread opener([&] { s.sink.open(); });
    s.spooler.reset();
    opener.join();
    EXPECT_EQ(s.sink.printed().size(), PrintSpooler::maxWaiting + 1);
    EXPECT_EQ(s.traced(R"("op":"job_end")"), static_cast<long>(PrintSpooler::maxWaiting + 1));
}

// A printer that never answers: each job is given up on at the sink's own timeout, yet the stop
// as a whole is bounded; what was not begun in time is cancelled and reported, not lost.
TEST(PrintSpooler, AStopBehindAPrinterThatNeverAnswersIsBoundedAsAWhole) {
    struct SilentSink : JobSink {
        std::string submit(const PrintJob&) override {
            ++entered;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            throw RuntimeError(RuntimeError::PrinterError, "the printer does not answer");
        }
        std::string name() const override { return "silent"; }
        std::atomic<int> entered{0};
    } sink;
    TempFolder folder;
    Trace trace{(folder.path() / "trace.jsonl").string()};
    EventDispatch dispatch;
    std::vector<std::string> errors;
    dispatch.on_error = [&](const std::string&, const std::string& message) {
        errors.push_back(message);
    };
    {
        PrintSpooler spooler(sink, dispatch, trace, {}, std::chrono::milliseconds(600));
        LocalPaths paths{{}};
        PrinterDeviceLinux printer(spooler, paths, trace);
        for (size_t job = 0; job < PrintSpooler::maxWaiting; ++job)
            dispatch.Run("FSCommand", [&] {
                printer.Print({"receipt"});
                printer.EndDoc();
            });
    }
    // At most the one begun before the stop, and those begun within its budget.
    EXPECT_LE(sink.entered, 4);
    const std::string traced = folder.read("trace.jsonl");
    size_t cancelled = 0;
    for (size_t at = traced.find("job_cancel"); at != traced.npos;
         at = traced.find("job_cancel", at + 1))
        ++cancelled;
    EXPECT_EQ(cancelled, PrintSpooler::maxWaiting) << "every receipt is accounted for";
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "error 482: the kiosk stopped before the printer took this receipt"),
              static_cast<long>(PrintSpooler::maxWaiting) - sink.entered);
}

} // namespace

} // namespace orivance
