#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

namespace orivance {

// What the adapters tell the rest of the kiosk about what happened, by meaning rather than by
// the trace's wording. Raised on the event thread; the views are only valid during the call.
// Never card data: a swipe reaches them only as the code the movie is given.
namespace kioskEvent {

// A movie was asked for and opened (or the screen went black: failure says why).
struct MovieLoaded {
    std::string_view path;         // as the controller named it
    std::string_view deployedCopy; // the fleet's copy shown instead, if any
    std::string_view failure;
    std::string_view deployedFailure; // why the fleet's copy was passed over for the program's
};

// The movie opened last cannot be played after all (the Flash emulator gave up): the screen is
// black.
struct MovieFailed {
    std::string_view path;
    std::string_view reason;
};

// Which bridge a code handed to the movie came from.
enum class Bridge { none, cardReader, serialPort };

// A variable handed to the movie; bridge says whether it was one of the bridges' codes.
struct VariableSet {
    std::string_view name;
    std::string_view value;
    Bridge bridge;
};

// A command the movie raised.
struct MovieCommand {
    std::string_view command;
    std::string_view args;
};

// A receipt's first drawing: within the command that asked for it, so that whatever the printer
// does later is told apart by the job's number.
struct ReceiptStarted {
    uint64_t job;
};

// A receipt printed whole (ok) or given up; job as it started, 0 for none.
struct ReceiptEnded {
    bool ok;
    int64_t pages;
    std::string_view sink;
    std::string_view file;
    uint64_t job;
};

// One reading of the visitor sensor.
struct SensorRead {
    int64_t value;
};

enum class Device { serialPort, cardReader };
enum class DeviceState { open, closed, lost, absent, failed, armed, unavailable };

struct DeviceStateChanged {
    Device device;
    DeviceState state;
    std::string_view reason;
};

// What the receipt printer says of itself, from the printer or its CUPS queue. Out of paper, open,
// offline or in error it prints nothing; paper low still prints.
enum class PrinterState { ok, paperLow, paperOut, coverOpen, offline, error };

// The state's name in the trace, the log and the fleet status.
constexpr std::string_view printerStateName(PrinterState state) {
    switch (state) {
    case PrinterState::ok:
        return "ok";
    case PrinterState::paperLow:
        return "paper_low";
    case PrinterState::paperOut:
        return "paper_out";
    case PrinterState::coverOpen:
        return "cover_open";
    case PrinterState::offline:
        return "offline";
    case PrinterState::error:
        break;
    }
    return "error";
}

// The printer's state has changed, or has been read for the first time.
struct PrinterStateChanged {
    PrinterState state;
    std::string_view reason; // the printer's or its queue's words; "" when ok
};

// A controller handler that ended with an error.
struct HandlerFailed {
    std::string_view handler;
    std::string_view message;
};

} // namespace kioskEvent

using KioskEvent =
    std::variant<kioskEvent::MovieLoaded, kioskEvent::MovieFailed, kioskEvent::VariableSet,
                 kioskEvent::MovieCommand, kioskEvent::ReceiptStarted, kioskEvent::ReceiptEnded,
                 kioskEvent::SensorRead, kioskEvent::DeviceStateChanged,
                 kioskEvent::PrinterStateChanged, kioskEvent::HandlerFailed>;

// The kiosk's events and their two listeners: the trace writes its lines from them, the fleet
// derives its status and events from them. Each hears every event, whether the other is there.
class KioskEvents {
public:
    void raise(const KioskEvent& event) const {
        if (on_trace)
            on_trace(event);
        if (on_fleet)
            on_fleet(event);
    }

    std::function<void(const KioskEvent& event)> on_trace;
    std::function<void(const KioskEvent& event)> on_fleet;
};

} // namespace orivance
