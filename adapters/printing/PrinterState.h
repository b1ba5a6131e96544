#pragma once

#include <string>
#include <string_view>

namespace orivance {

// What the receipt printer says of itself, read from the printer or from its CUPS queue. A
// receipt asked for while it is out of paper, open or offline is not printed; paper low still
// prints.
enum class PrinterState { ok, paper_low, paper_out, cover_open, offline, error };

struct PrinterStatus {
    PrinterState state = PrinterState::ok;
    std::string reason; // what the printer or its queue said, for the log; "" when ok

    bool operator==(const PrinterStatus&) const = default;
};

// The state's name in the trace, the log and the fleet status: "ok", "paper_low", ...
std::string_view stateName(PrinterState state);

// Whether a receipt may be sent in this state.
constexpr bool canPrint(PrinterState state) {
    return state == PrinterState::ok || state == PrinterState::paper_low;
}

} // namespace orivance
