/*
 * Prints jobs on a thread of its own, so that a slow printer does not hold the caller. submit()
 * queues a job, work() takes them one by one through the sink, and post() stores each outcome and
 * signals an eventfd, on which the event loop calls deliver() to report it. m_mutex guards both
 * queues, the last known state and the stop flag, and is released around the sink's slow calls.
 */
#include "adapters/printing/PrintSpooler.h"

#include "adapters/core/Log.h"
#include "controller/interfaces/RuntimeError.h"

#include <sys/eventfd.h>
#include <system_error>
#include <utility>

namespace orivance {

namespace {

RuntimeError notPrinted(const PrinterStatus& status) {
    return RuntimeError(RuntimeError::PrinterError, status.reason + "; the receipt is not printed");
}

FileDescriptor makeEventFd() {
    // Non-blocking, so neither a read nor a write can hold up its thread.
    FileDescriptor fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "the print spooler's eventfd");
    return fd;
}

} // namespace

// The thread starts inside the initializer list and uses the other members at once, so m_thread
// has to be declared after them. An outcome posted before the connect below is not lost: the
// eventfd stays readable until it is read.
PrintSpooler::PrintSpooler(JobSink& sink, EventDispatch& dispatch, Trace& trace,
                           const std::function<void()>& atThreadStart,
                           std::chrono::milliseconds stopBudget)
    : m_sink(sink), m_dispatch(dispatch), m_trace(trace), m_stopBudget(stopBudget),
      m_outcomesReady(makeEventFd()),
      m_outcomesNotifier(m_outcomesReady.get(), QSocketNotifier::Read),
      m_thread([this, atThreadStart] {
          if (atThreadStart)
              atThreadStart();
          work();
      }) {
    QObject::connect(&m_outcomesNotifier, &QSocketNotifier::activated, [this] {
        // Read before deliver(): an outcome posted in between signals again, and at worst the next
        // call finds an empty queue.
        eventfd_t count;
        (void)::eventfd_read(m_outcomesReady.get(), &count); // one read takes them all
        deliver();
    });
}

// The join waits for a job already in the sink, even past the stop budget. The sink, dispatch and
// trace must outlive the spooler, as the last deliver() still uses them.
PrintSpooler::~PrintSpooler() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopDeadline = std::chrono::steady_clock::now() + m_stopBudget;
    }
    m_wake.notify_one();
    m_thread.join();
    // The event loop has ended: what came back since is reported here, once, as always.
    deliver();
}

void PrintSpooler::submit(PrintJob job) {
    {
        const std::lock_guard lock(m_mutex);
        // Judged by the last state read, without asking the printer; while none is known the job
        // is accepted.
        if (m_status && !canPrint(m_status->state))
            throw notPrinted(*m_status);
        // The job being printed has already left m_waiting and does not count.
        if (m_waiting.size() >= maxWaiting)
            throw RuntimeError(RuntimeError::PrinterError,
                               "the printer is " + std::to_string(maxWaiting) +
                                   " receipts behind; this one is not printed");
        // A dispatch point's handler, or the caller outside one.
        const std::string& handler = m_dispatch.handler();
        // The handler's name is copied because a failure is reported later, when another handler
        // may be running.
        m_waiting.push_back({std::move(job), handler.empty() ? "EndDoc" : handler});
    }
    m_wake.notify_one();
}

// Called with the lock held and returns with it held, but lets it go while the sink asks, so the
// queue and the stop flag may have changed meanwhile. Only a changed state is posted; no answer
// leaves the last one standing.
std::optional<PrinterStatus> PrintSpooler::readState(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::optional<PrinterStatus> status = m_sink.readState();
    lock.lock();
    if (status && status != m_status) {
        m_status = status;
        post({{}, 0, {}, {}, status});
    }
    return status;
}

// The caller holds m_mutex.
void PrintSpooler::post(Outcome outcome) {
    m_done.push_back(std::move(outcome));
    (void)::eventfd_write(m_outcomesReady.get(), 1); // only a full counter fails, and it is read
}

void PrintSpooler::work() {
    std::unique_lock lock(m_mutex);
    // Asked before the first job, so that submit() can soon refuse on a printer that is not ready.
    readState(lock);
    for (;;) {
        const auto interval = m_status && !canPrint(m_status->state) ? faultCheck : idleCheck;
        // False only when the interval ran out with no job and no stop, which is the time to ask
        // the state again.
        if (!m_wake.wait_for(lock, interval, [this] { return m_stopping || !m_waiting.empty(); })) {
            readState(lock);
            continue;
        }
        if (m_waiting.empty())
            return; // stopping, and every job taken is printed
        // Looked at between jobs only; until the deadline, waiting jobs are still printed after a
        // stop.
        if (m_stopping && std::chrono::steady_clock::now() >= m_stopDeadline) {
            // A printer that takes each job only at its sink's timeout would hold the stop for
            // all of them: what is left is cancelled, and said so.
            for (Job& left : m_waiting)
                m_done.push_back({std::move(left.handler),
                                  left.job.pages.size(),
                                  {},
                                  std::make_exception_ptr(RuntimeError(
                                      RuntimeError::PrinterError,
                                      "the kiosk stopped before the printer took this receipt")),
                                  std::nullopt,
                                  left.job.number});
            // These outcomes skip post(): the destructor that asked for the stop delivers them
            // after the join, so no signal is needed.
            m_waiting.clear();
            return;
        }
        Job next = std::move(m_waiting.front());
        m_waiting.pop_front();
        Outcome outcome{std::move(next.handler), next.job.pages.size(), {}, {}, {},
                        next.job.number};
        // Asked before anything is sent: a printer that cannot print gets nothing of the job.
        if (const auto status = readState(lock); status && !canPrint(status->state)) {
            outcome.error = std::make_exception_ptr(notPrinted(*status));
        } else {
            lock.unlock();
            // Nothing may escape the thread, which would end the process, so the exception travels
            // in the outcome instead.
            try {
                outcome.file = m_sink.submit(next.job);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            lock.lock();
            if (outcome.error)
                readState(lock); // what made it fail, for the fleet, before the failure
        }
        post(std::move(outcome));
    }
}

void PrintSpooler::reportState(const PrinterStatus& status) {
    m_trace.events.raise(kioskEvent::PrinterStateChanged{status.state, status.reason});
    // A printer found ready at start-up is not news.
    if (status.state == m_logged)
        return;
    // Only a new kind of state is logged; a new reason within the same state still raises the
    // event above.
    m_logged = status.state;
    logLine("printer: " + std::string(printerStateName(status.state)) +
            (status.reason.empty() ? "" : ": " + status.reason));
}

void PrintSpooler::deliver() {
    std::deque<Outcome> done;
    {
        const std::lock_guard lock(m_mutex);
        // Taken out under the lock and reported without it, so that a handler may call submit(),
        // which locks the same mutex.
        done.swap(m_done);
    }
    for (const Outcome& outcome : done) {
        if (outcome.state) {
            reportState(*outcome.state);
            continue;
        }
        if (!outcome.error) {
            m_trace.events.raise(kioskEvent::ReceiptEnded{true, static_cast<int64_t>(outcome.pages),
                                                          m_sink.name(), outcome.file,
                                                          outcome.job});
            continue;
        }
        m_trace.events.raise(kioskEvent::ReceiptEnded{false, 0, {}, {}, outcome.job});
        // The exception caught on the spooling thread is thrown again inside the function given to
        // Run, under the handler name kept by submit().
        m_dispatch.Run(outcome.handler, [&] { std::rethrow_exception(outcome.error); });
    }
}

} // namespace orivance
