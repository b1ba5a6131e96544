#include "adapters/fleet/FleetReport.h"

namespace orivance {

namespace {

constexpr int64_t visitorPresent = 143;
constexpr int64_t kioskEmpty = 175;
constexpr int64_t serialDeviceLost = 1100;
constexpr int64_t oposSuccess = 0;
constexpr int64_t oposNoService = 104;

const Trace::Field* find(std::initializer_list<Trace::Field> fields, std::string_view name) {
    for (const Trace::Field& field : fields) {
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

std::string text(std::initializer_list<Trace::Field> fields, std::string_view name) {
    const Trace::Field* field = find(fields, name);
    const auto* value = field ? std::get_if<std::string_view>(&field->value) : nullptr;
    return value ? std::string(*value) : std::string();
}

std::optional<int64_t> number(std::initializer_list<Trace::Field> fields, std::string_view name) {
    const Trace::Field* field = find(fields, name);
    const auto* value = field ? std::get_if<int64_t>(&field->value) : nullptr;
    return value ? std::optional(*value) : std::nullopt;
}

// The file name of a kiosk path such as "C:\Kiosk\ORtown.swf" or "/opt/kiosk/ORtown.swf".
std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == path.npos ? path : path.substr(slash + 1);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

FleetReport::FleetReport(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}

void FleetReport::observe(std::string_view src, std::string_view op,
                          std::initializer_list<Trace::Field> fields) {
    if (src == "player" && op == "Movie") {
        const std::string file = fileName(text(fields, "path"));
        send({{"type", "movie"}, {"file", q(file)}});
        setText(m_movie, file);
    } else if (src == "player" && op == "SetVariable" && text(fields, "name") == "receive") {
        // The card bridge hands on "01" or "02", the serial bridge "11" or "12".
        const std::string value = text(fields, "value");
        if (value == "01" || value == "02")
            send({{"type", "card"}, {"accepted", value == "01"}});
        else
            send({{"type", "serial"}, {"code", q(value)}});
    } else if (src == "player" && op == "FSCommand" && text(fields, "command") == "printcode") {
        m_printing = text(fields, "args");
    } else if (src == "printer" && op == "state") {
        // From now on the printer's own word, not how the last receipt went.
        m_printerTells = true;
        const std::string state = text(fields, "state");
        if (state != m_printer)
            send({{"type", "printer"}, {"state", q(state)}, {"reason", q(text(fields, "reason"))}});
        setText(m_printer, state);
    } else if (src == "printer" && op == "job_end") {
        receiptEnded(true);
    } else if (src == "printer" && op == "job_cancel") {
        receiptEnded(false);
    } else if (src == "sensor" && op == "read") {
        const int64_t value = number(fields, "value").value_or(-1);
        const bool known = value == visitorPresent || value == kioskEmpty;
        setText(m_sensor, known ? "ok" : "reads " + std::to_string(value));
        if (known)
            visitorSeen(value == visitorPresent);
    } else if (src == "serial" && op == "open") {
        setText(m_serial, "open");
    } else if (src == "serial" && op == "close") {
        setText(m_serial, "closed");
    } else if (src == "serial" && op == "event" && number(fields, "event") == serialDeviceLost) {
        setText(m_serial, "lost");
    } else if (src == "msr" && op == "open") {
        const int64_t status = number(fields, "status").value_or(-1);
        setText(m_cardReader, status == oposSuccess     ? "open"
                              : status == oposNoService ? "none"
                                                        : "error");
    } else if (src == "msr" && op == "claim" && m_cardReader != "none") {
        setText(m_cardReader, number(fields, "status") == oposSuccess ? "armed" : "unavailable");
    } else if (src == "dispatch" && op == "error") {
        const std::string handler = text(fields, "handler");
        if (handler == "ShockwaveFlash1_FSCommand" && m_printing)
            receiptEnded(false);
        else if (handler == "Timer1_Timer" || handler == "Timer3_Timer")
            setText(m_sensor, "error");
        error(handler, text(fields, "message"));
    }
}

void FleetReport::setText(std::string& field, std::string value) {
    if (field == value)
        return;
    field = std::move(value);
    if (on_status_changed)
        on_status_changed();
}

void FleetReport::visitorSeen(bool present) {
    if (m_visitor == present)
        return;
    m_visitor = present;
    send({{"type", "visitor"}, {"present", present}});
    if (on_status_changed)
        on_status_changed();
}

void FleetReport::receiptEnded(bool ok) {
    if (!m_printerTells)
        setText(m_printer, ok ? "ok" : "error");
    if (!m_printing)
        return; // a job that no printcode asked for
    const std::string code = *std::exchange(m_printing, std::nullopt);
    send({{"type", "receipt"}, {"code", q(code)}, {"ok", ok}});
    if (!ok)
        return;
    // Codes other than "1" to "5" print the error receipt.
    ++m_receipts[code.size() == 1 && code[0] >= '1' && code[0] <= '5' ? code : "error"];
    if (on_status_changed)
        on_status_changed();
}

void FleetReport::error(const std::string& handler, const std::string& message) {
    // As the log has it: a message that repeats goes once a minute, with how often it came.
    RepeatedError& last = m_errors[handler];
    const Clock::time_point now = m_now();
    if (last.message == message && now - last.sent < std::chrono::minutes(1)) {
        ++last.held;
        return;
    }
    QJsonObject event{{"type", "error"}, {"handler", q(handler)}, {"message", q(message)}};
    if (last.message == message && last.held > 0)
        event["repeats"] = last.held;
    last = {message, 0, now};
    send(std::move(event));
}

void FleetReport::send(QJsonObject event) {
    if (on_event)
        on_event(event);
}

QJsonObject FleetReport::status() const {
    QJsonObject receipts;
    for (const auto& [code, count] : m_receipts)
        receipts[q(code)] = count;
    QJsonObject status{
        {"movie", q(m_movie)},   {"serial", q(m_serial)},   {"card_reader", q(m_cardReader)},
        {"sensor", q(m_sensor)}, {"printer", q(m_printer)}, {"receipts", receipts}};
    status["visitor"] = m_visitor ? QJsonValue(*m_visitor) : QJsonValue();
    return status;
}

} // namespace orivance
