#pragma once

#include "adapters/core/Trace.h"
#include "adapters/files/LocalPaths.h"
#include "adapters/printing/MemorySink.h"
#include "adapters/printing/PrinterDeviceLinux.h"

#include <map>
#include <string>
#include <utility>

namespace orivance {

// The receipt printer on its own, as the kiosk's start-up leaves it (scale in millimetres): its
// jobs stay in memory and nothing is traced. For previews, benchmarks and tests.
struct PrinterRig {
    explicit PrinterRig(std::map<char, std::string> drives = {}) : paths(std::move(drives)) {
        printer.ScaleMode(PrinterDevice::vbMillimeters);
    }
    PrinterRig(const PrinterRig&) = delete;
    PrinterRig& operator=(const PrinterRig&) = delete;

    // The job the last EndDoc handed on.
    const PrintJob& lastJob() const { return sink.jobs().back(); }

    Trace trace{""};
    MemorySink sink;
    LocalPaths paths;
    PrinterDeviceLinux printer{sink, paths, trace};
};

} // namespace orivance
