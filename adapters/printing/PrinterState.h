#pragma once

#include "adapters/core/KioskEvents.h"

#include <string>

namespace orivance {

using kioskEvent::PrinterState;

// The printer's state with the reason in words, for the log, the trace and a refused receipt.
struct PrinterStatus {
    PrinterState state = PrinterState::ok;
    std::string reason; // "" when ok

    bool operator==(const PrinterStatus&) const = default;
};

// Whether a receipt may be sent in this state.
constexpr bool canPrint(PrinterState state) {
    return state == PrinterState::ok || state == PrinterState::paperLow;
}

} // namespace orivance
