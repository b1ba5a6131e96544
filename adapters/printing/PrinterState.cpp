/*
 * Gives each printer state its fixed word; error leaves the switch, as would a value outside the
 * enumeration, and both come out as "error".
 */
#include "adapters/printing/PrinterState.h"

namespace orivance {

std::string_view stateName(PrinterState state) {
    switch (state) {
    case PrinterState::ok:
        return "ok";
    case PrinterState::paper_low:
        return "paper_low";
    case PrinterState::paper_out:
        return "paper_out";
    case PrinterState::cover_open:
        return "cover_open";
    case PrinterState::offline:
        return "offline";
    case PrinterState::error:
        break;
    }
    return "error";
}

} // namespace orivance
