#include "adapters/core/Trace.h"

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>

namespace orivance {

namespace {

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// A value longer than this is cut (at a character boundary) and marked with its full size: a page
// can hand over megabytes in one command, and the trace must not grow with them.
constexpr size_t longestValue = 256;

void appendValue(std::string& out, std::string_view text) {
    if (text.size() <= longestValue) {
        appendJsonString(out, text);
        return;
    }
    size_t cut = longestValue;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    appendJsonString(out, std::string(text.substr(0, cut)) + "…(" + std::to_string(text.size()) +
                              " bytes)");
}

} // namespace

Trace::Trace(const std::string& path) {
    events.on_trace = [this](const KioskEvent& event) { write(event); };
    if (path.empty())
        return;
    // The trace is for diagnosis: without it the kiosk still serves its visitors. Other users have
    // no business reading it (0640, less the umask).
    try {
        m_fd = openChecked(path, O_WRONLY | O_CREAT | O_APPEND, FileKinds::regularOrDevice, 0640);
    } catch (const std::runtime_error& error) {
        logLine("cannot open trace file " + path + ": " + error.what() + "; the trace is off");
    }
}

namespace {

// Now in UTC, to the millisecond: 2027-01-01T19:38:48.123Z.
std::string wallClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

} // namespace

void Trace::record(std::string_view src, std::string_view op, std::initializer_list<Field> fields) {
    if (!m_fd)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::string line = "{\"t_ns\":";
    line += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // The wall clock beside it, for people matching the trace with the journal and the shop.
    line += ",\"time\":\"" + wallClock() + "\"";
    line += ",\"src\":";
    appendJsonString(line, src);
    line += ",\"op\":";
    appendJsonString(line, op);
    for (const Field& field : fields) {
        line += ',';
        appendJsonString(line, field.name);
        line += ':';
        if (const auto* text = std::get_if<std::string_view>(&field.value))
            appendValue(line, *text);
        else
            line += std::to_string(std::get<int64_t>(field.value));
    }
    line += "}\n";
    // One write per line on an O_APPEND file: lines never interleave, and a crash loses none. A
    // full disk must not stop the kiosk, so a failed write is let go.
    writeAll(m_fd.get(), line);
}

void Trace::write(const KioskEvent& event) {
    using namespace kioskEvent;
    if (const auto* movie = std::get_if<MovieLoaded>(&event)) {
        record("player", "Movie", {{"path", movie->path}});
        if (!movie->deployedCopy.empty())
            record("player", "deployed", {{"file", movie->deployedCopy}});
    } else if (const auto* variable = std::get_if<VariableSet>(&event)) {
        record("player", "SetVariable", {{"name", variable->name}, {"value", variable->value}});
    } else if (const auto* command = std::get_if<MovieCommand>(&event)) {
        record("player", "FSCommand", {{"command", command->command}, {"args", command->args}});
    } else if (const auto* receipt = std::get_if<ReceiptEnded>(&event)) {
        if (receipt->ok)
            record("printer", "job_end",
                   {{"pages", receipt->pages}, {"sink", receipt->sink}, {"file", receipt->file}});
        else
            record("printer", "job_cancel");
    } else if (const auto* sensor = std::get_if<SensorRead>(&event)) {
        record("sensor", "read", {{"value", sensor->value}});
    } else if (const auto* printer = std::get_if<PrinterStateChanged>(&event)) {
        record("printer", "state",
               {{"state", printerStateName(printer->state)}, {"reason", printer->reason}});
    } else if (const auto* failed = std::get_if<HandlerFailed>(&event)) {
        record("dispatch", "error", {{"handler", failed->handler}, {"message", failed->message}});
    }
    // Device states are traced by their devices, with the paths and statuses behind them.
}

} // namespace orivance
