#pragma once

#include "adapters/printing/PrinterState.h"

#include <string>
#include <string_view>

namespace orivance {

// The one state a CUPS queue's IPP printer-state (3 idle, 4 processing, 5 stopped) and
// printer-state-reasons (comma-separated keywords, each maybe with -report, -warning or -error)
// make. A paused or stopped queue is offline: it would keep the receipt and print it some day.
PrinterStatus cupsQueueStatus(const std::string& queue, int state, std::string_view reasons);

} // namespace orivance
