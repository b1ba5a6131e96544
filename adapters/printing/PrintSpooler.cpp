#include "adapters/printing/PrintSpooler.h"

#include "controller/interfaces/RuntimeError.h"

#include <utility>

namespace orivance {

PrintSpooler::PrintSpooler(JobSink& sink, EventDispatch& dispatch, Trace& trace)
    : m_sink(sink), m_dispatch(dispatch), m_trace(trace), m_thread([this] { work(); }) {}

PrintSpooler::~PrintSpooler() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // The event loop has ended: what came back since is reported here, once, as always.
    deliver();
}

void PrintSpooler::submit(PrintJob job) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_waiting.size() >= maxWaiting)
            throw RuntimeError(RuntimeError::PrinterError,
                               "the printer is " + std::to_string(maxWaiting) +
                                   " receipts behind; this one is not printed");
        // A dispatch point's handler, or the caller outside one.
        const std::string& handler = m_dispatch.handler();
        m_waiting.push_back({std::move(job), handler.empty() ? "EndDoc" : handler});
    }
    m_wake.notify_one();
}

void PrintSpooler::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // stopping, and every job taken is printed
        Job next = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        Outcome outcome{std::move(next.handler), next.job.pages.size(), {}, {}};
        try {
            outcome.file = m_sink.submit(next.job);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        lock.lock();
        m_done.push_back(std::move(outcome));
        QMetaObject::invokeMethod(
            &m_context, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void PrintSpooler::deliver() {
    std::deque<Outcome> done;
    {
        const std::lock_guard lock(m_mutex);
        done.swap(m_done);
    }
    for (const Outcome& outcome : done) {
        if (!outcome.error) {
            m_trace.events.raise(kioskEvent::ReceiptEnded{true, static_cast<int64_t>(outcome.pages),
                                                          m_sink.name(), outcome.file});
            continue;
        }
        m_trace.events.raise(kioskEvent::ReceiptEnded{false, 0, {}, {}});
        m_dispatch.Run(outcome.handler, [&] { std::rethrow_exception(outcome.error); });
    }
}

} // namespace orivance
