#pragma once

#include "adapters/printing/JobRenderer.h"
#include "adapters/printing/JobSink.h"

#include <cstdint>
#include <filesystem>

namespace orivance {

// One PDF file per job in a folder, named receipt-00000001.pdf and on, so that the names sort in
// print order, also after a restart. A file appears whole or not at all.
class PdfFolderSink : public JobSink {
public:
    explicit PdfFolderSink(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    std::string submit(const PrintJob& job) override;
    std::string name() const override { return "pdf"; }
    // Whether a receipt could be written into the folder now, or the folder made where missing.
    std::string check() override;

private:
    std::filesystem::path m_folder;
    JobRenderer m_renderer;
    uint64_t m_next = 0; // 0 until the folder has been looked at
};

} // namespace orivance
