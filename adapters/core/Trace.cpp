#include "adapters/core/Trace.h"

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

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

Trace::Trace(const std::string& path) : m_path(path) {
    events.on_trace = [this](const KioskEvent& event) { write(event); };
    if (path.empty())
        return;
    // The trace is for diagnosis: without it the kiosk still serves its visitors.
    try {
        open();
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

void Trace::open() {
    // Other users have no business reading it (0640, less the umask).
    FileDescriptor fd =
        openChecked(m_path, O_WRONLY | O_CREAT | O_APPEND, FileKinds::regularOrDevice, 0640);
    struct stat status {};
    ::fstat(fd.get(), &status);
    m_fd = std::move(fd);
    m_file = {status.st_dev, status.st_ino};
}

void Trace::keepPath(std::chrono::steady_clock::time_point now) {
    // A stat a second, not one a record: the trace is written at every event.
    if (now - m_checked < std::chrono::seconds(1))
        return;
    m_checked = now;
    struct stat status {};
    if (::stat(m_path.c_str(), &status) == 0 && std::pair{status.st_dev, status.st_ino} == m_file)
        return;
    // Removed or replaced (log rotation without a signal, a hand that cleaned up): written on
    // into a file nobody can open, the trace would be lost.
    try {
        open();
        logLine("trace file " + m_path + " was removed or replaced; it is written anew");
        m_reopenFailed = false;
    } catch (const std::runtime_error& error) {
        if (!m_reopenFailed)
            logLine("trace file " + m_path + " was removed and cannot be made again: " +
                    error.what() + "; trying once a second");
        m_reopenFailed = true;
    }
}

void Trace::record(std::string_view src, std::string_view op, std::initializer_list<Field> fields) {
    if (!m_fd)
        return;
    const auto now = std::chrono::steady_clock::now();
    keepPath(now);
    std::string line = "{\"t_ns\":";
    line += std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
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
        // A movie that cannot be shown: the log says why, and so does the flight recorder.
        if (!movie->failure.empty() && !movie->path.empty())
            record("player", "failed", {{"path", movie->path}, {"message", movie->failure}});
        if (!movie->deployedCopy.empty())
            record("player", "deployed", {{"file", movie->deployedCopy}});
    } else if (const auto* failed = std::get_if<MovieFailed>(&event)) {
        record("player", "flash_failed", {{"path", failed->path}, {"message", failed->reason}});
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
