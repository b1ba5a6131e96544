#pragma once

#include "adapters/printing/JobSink.h"

#include <vector>

namespace orivance {

// Keeps every job's drawing operations, for tests, previews and benchmarks.
class MemorySink : public JobSink {
public:
    std::string submit(const PrintJob& job) override {
        m_jobs.push_back(job);
        return "";
    }
    std::string name() const override { return "memory"; }

    const std::vector<PrintJob>& jobs() const { return m_jobs; }
    void clear() { m_jobs.clear(); }

private:
    std::vector<PrintJob> m_jobs;
};

} // namespace orivance
