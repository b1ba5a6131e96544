#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Trace.h"
#include "adapters/printing/JobSink.h"
#include "adapters/printing/PrintJob.h"
#include "adapters/printing/PrinterState.h"
#include "controller/interfaces/EventDispatch.h"

#include <QSocketNotifier>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orivance {

// Prints finished jobs on one thread of its own, one at a time in the order they were handed
// over, so that no spooler, disk, PDF writer or printer ever holds the event thread. The thread
// also reads the printer's state, before each job and while idle; a job asked for while the
// printer cannot print is refused, and every change of state is traced and logged once. What became
// of a job comes back on the thread that made the spooler: job_end in the trace, or job_cancel and
// the sink's error through the dispatch point, under the handler that ended the job, as if it had
// been thrown there. A stopping kiosk prints the jobs it has taken before the spooler goes: a
// visitor was promised them, there are at most maxWaiting, and every sink gives up on its own. A
// job not begun within stopBudget of the stop is cancelled instead, so that the whole stop takes
// at most stopBudget and one sink's timeout.
class PrintSpooler {
public:
    // Jobs taken but not yet printed; a presentation that asks for more is refused, so that a
    // stalled spooler cannot pile receipts up without end.
    static constexpr size_t maxWaiting = 16;
    // How often an idle printer's state is read again: while it prints, and while it cannot (so
    // that printing resumes soon after the roll is changed).
    static constexpr std::chrono::seconds idleCheck{30};
    static constexpr std::chrono::seconds faultCheck{5};

    // Within the unit's TimeoutStopSec=, with the sinks' own 10 s and the rest of the stop.
    static constexpr std::chrono::milliseconds defaultStopBudget{15000};

    // atThreadStart runs first on the spooling thread, to place it (its CPUs, its priority).
    // Throws std::system_error when the kernel gives no eventfd.
    PrintSpooler(JobSink& sink, EventDispatch& dispatch, Trace& trace,
                 const std::function<void()>& atThreadStart = {},
                 std::chrono::milliseconds stopBudget = defaultStopBudget);
    ~PrintSpooler();
    PrintSpooler(const PrintSpooler&) = delete;
    PrintSpooler& operator=(const PrintSpooler&) = delete;

    // Takes the job; throws RuntimeError (PrinterError) when maxWaiting jobs wait already or the
    // printer was last found out of paper, open or offline, and the job is discarded.
    void submit(PrintJob job);

private:
    struct Job {
        PrintJob job;
        std::string handler;
    };
    struct Outcome {
        std::string handler;
        size_t pages = 0;
        std::string file;
        std::exception_ptr error;
        std::optional<PrinterStatus> state; // instead of a job: the printer's new state
        uint64_t job = 0;
    };

    void work();
    // Reads the printer's state and reports a change; lock held on entry and exit.
    std::optional<PrinterStatus> readState(std::unique_lock<std::mutex>& lock);
    void post(Outcome outcome);
    void reportState(const PrinterStatus& status);
    // Reports the outcomes that have come in; on the spooler's own thread of creation.
    void deliver();

    JobSink& m_sink;
    EventDispatch& m_dispatch;
    Trace& m_trace;
    const std::chrono::milliseconds m_stopBudget;
    // Counted up by the spooling thread for each outcome, read on the thread of creation. Not an
    // event posted through Qt: that hand-over happens inside the uninstrumented Qt libraries, and
    // ThreadSanitizer took the posted lambda for a race. It sees an eventfd's.
    FileDescriptor m_outcomesReady;
    QSocketNotifier m_outcomesNotifier;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;
    std::deque<Outcome> m_done;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_stopDeadline;
    std::optional<PrinterStatus> m_status;    // as last read; nothing before the sink could tell
    PrinterState m_logged = PrinterState::ok; // on the thread of creation
    std::thread m_thread;                     // last: started once everything above is there
};

} // namespace orivance
