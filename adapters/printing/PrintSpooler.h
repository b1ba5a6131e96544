#pragma once

#include "adapters/core/Trace.h"
#include "adapters/printing/JobSink.h"
#include "adapters/printing/PrintJob.h"
#include "controller/interfaces/EventDispatch.h"

#include <QObject>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orivance {

// Prints finished jobs on one thread of its own, one at a time in the order they were handed
// over, so that no spooler, disk or PDF writer ever holds the event thread. What became of a job
// comes back on the thread that made the spooler: job_end in the trace, or job_cancel and the
// sink's error through the dispatch point, under the handler that ended the job, as if it had
// been thrown there. A stopping kiosk prints the jobs it has taken before the spooler goes: a
// visitor was promised them, there are at most maxWaiting, and every sink gives up on its own.
class PrintSpooler {
public:
    // Jobs taken but not yet printed; a presentation that asks for more is refused, so that a
    // stalled spooler cannot pile receipts up without end.
    static constexpr size_t maxWaiting = 16;

    // atThreadStart runs first on the spooling thread, to place it (its CPUs, its priority).
    PrintSpooler(JobSink& sink, EventDispatch& dispatch, Trace& trace,
                 const std::function<void()>& atThreadStart = {});
    ~PrintSpooler();
    PrintSpooler(const PrintSpooler&) = delete;
    PrintSpooler& operator=(const PrintSpooler&) = delete;

    // Takes the job; throws RuntimeError (PrinterError) when maxWaiting jobs wait already, and
    // the job is discarded.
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
    };

    void work();
    // Reports the outcomes that have come in; on the spooler's own thread of creation.
    void deliver();

    JobSink& m_sink;
    EventDispatch& m_dispatch;
    Trace& m_trace;
    QObject m_context; // lives on the thread of creation: outcomes are posted to it

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;
    std::deque<Outcome> m_done;
    bool m_stopping = false;
    std::thread m_thread; // last: started once everything above is there
};

} // namespace orivance
