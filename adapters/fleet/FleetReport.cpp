/*
 * Turns kiosk events into JSON events passed straight to on_event, and into remembered fields that
 * status() and showing() hand out when asked. A remembered field calls on_status_changed only when
 * its value really changes. A receipt takes steps that must come in order: a printcode command
 * leaves its code in m_printing, the start of a job moves it to m_jobs, and the end of that job
 * counts it. Nothing here locks, so observe and the readers need to share one thread.
 */
#include "adapters/fleet/FleetReport.h"

#include "adapters/fleet/FleetTopics.h"
#include "controller/interfaces/MovieCodes.h"
#include "controller/interfaces/PresenceValues.h"

namespace orivance {

namespace {

// The file name of a kiosk path such as "C:\Kiosk\ORtown.swf" or "/opt/kiosk/ORtown.swf".
std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    // A path without a separator is the name already, and one that ends in a separator gives an
    // empty name.
    return slash == path.npos ? path : path.substr(slash + 1);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

FleetReport::FleetReport(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}

void FleetReport::observe(const KioskEvent& event) {
    using namespace kioskEvent;
    if (const auto* movie = std::get_if<MovieLoaded>(&event)) {
        const std::string file = fileName(std::string(movie->path));
        send({{"type", "movie"}, {"file", q(file)}});
        showing(file, *movie);
        setText(m_movie, file);
    } else if (const auto* failed = std::get_if<MovieFailed>(&event)) {
        // Works on a copy of the last showing, so the file key of the last load stays beside the
        // new copy and reason, and setShowing can still see the difference.
        QJsonObject showing = m_showing;
        showing[fleetTopics::keys::copy] = fleetTopics::copyNone;
        showing[fleetTopics::keys::reason] = q(std::string(failed->reason));
        setShowing(showing);
    } else if (const auto* variable = std::get_if<VariableSet>(&event)) {
        const std::string code(variable->value);
        // A card's value is cut down to accepted or not before it leaves, while a serial code goes
        // out as it is.
        if (variable->bridge == Bridge::cardReader)
            send({{"type", "card"}, {"accepted", variable->value == movieCodes::firstCard}});
        else if (variable->bridge == Bridge::serialPort)
            send({{"type", "serial"}, {"code", q(code)}});
    } else if (const auto* command = std::get_if<MovieCommand>(&event)) {
        // A second printcode before a receipt begins replaces the first code.
        if (command->command == "printcode")
            m_printing = std::string(command->args);
    } else if (const auto* started = std::get_if<ReceiptStarted>(&event)) {
        // Emptying m_printing ties the code to this job alone: a later job that no printcode asked
        // for must not get it too.
        if (m_printing)
            m_jobs[started->job] = *std::exchange(m_printing, std::nullopt);
    } else if (const auto* receipt = std::get_if<ReceiptEnded>(&event)) {
        // Comes before the lookup because every receipt shows how the printer does, also one
        // without a code.
        printerAfterReceipt(receipt->ok);
        const auto job = m_jobs.find(receipt->job);
        if (job == m_jobs.end())
            return; // a job that no printcode asked for
        const std::string code = std::move(job->second);
        m_jobs.erase(job);
        receiptEnded(code, receipt->ok);
    } else if (const auto* sensor = std::get_if<SensorRead>(&event)) {
        const bool present = sensor->value == presenceValues::visitorPresent;
        // Any value other than these two goes into the sensor's text as a number, and the visitor
        // field keeps its last known state.
        const bool known = present || sensor->value == presenceValues::kioskEmpty;
        setText(m_sensor, known ? "ok" : "reads " + std::to_string(sensor->value));
        if (known)
            visitorSeen(present);
    } else if (const auto* device = std::get_if<DeviceStateChanged>(&event)) {
        deviceChanged(device->device, device->state);
    } else if (const auto* printer = std::get_if<PrinterStateChanged>(&event)) {
        // From now on the printer's own word, not how the last receipt went.
        m_printerTells = true;
        // Compared before setText overwrites m_printer, so the event goes out only when the state
        // changes. A new reason with the same state sends nothing.
        const std::string state(printerStateName(printer->state));
        if (state != m_printer)
            send({{"type", "printer"},
                  {"state", q(state)},
                  {"reason", q(std::string(printer->reason))}});
        setText(m_printer, state);
    } else if (const auto* failed = std::get_if<HandlerFailed>(&event)) {
        const std::string handler(failed->handler);
        // Once the receipt has begun m_printing is empty, so a later failure of this handler is
        // told as an error only and the receipt's own end decides how it went.
        if (handler == "ShockwaveFlash1_FSCommand" && m_printing) {
            // Asked for and failed before it began.
            printerAfterReceipt(false);
            receiptEnded(*std::exchange(m_printing, std::nullopt), false);
        } else if (handler == "Timer1_Timer" || handler == "Timer3_Timer")
            setText(m_sensor, "error");
        error(handler, std::string(failed->message));
    }
}

void FleetReport::showing(const std::string& file, const kioskEvent::MovieLoaded& movie) {
    using namespace fleetTopics;
    // A deployed copy wins, then a load without failure means the program's copy. With no deployed
    // copy, no failure and a deployedFailure of "bad file", the result is copy "program" and
    // reason "the deployed copy: bad file".
    QJsonObject showing{{keys::file, q(file)},
                        {keys::copy, !movie.deployedCopy.empty() ? copyDeployed
                                     : movie.failure.empty()     ? copyProgram
                                                                 : copyNone}};
    if (!movie.failure.empty())
        showing[keys::reason] = q(std::string(movie.failure));
    else if (!movie.deployedFailure.empty())
        showing[keys::reason] = q("the deployed copy: " + std::string(movie.deployedFailure));
    setShowing(showing);
}

void FleetReport::setShowing(const QJsonObject& showing) {
    // The whole object is compared, so loading the same movie in the same way again signals
    // nothing.
    if (showing == m_showing)
        return;
    m_showing = showing;
    if (on_status_changed)
        on_status_changed();
}

void FleetReport::deviceChanged(kioskEvent::Device device, kioskEvent::DeviceState state) {
    using enum kioskEvent::DeviceState;
    if (device == kioskEvent::Device::serialPort) {
        setText(m_serial, state == open ? "open" : state == lost ? "lost" : "closed");
        return;
    }
    // A reader that is not configured stays "none" when its claim then fails too.
    if ((state == armed || state == unavailable) && m_cardReader == "none")
        return;
    // Together with the test above, armed and unavailable show only after the reader was open or
    // in error: "none" then unavailable stays "none", but "none", open, unavailable ends as
    // "unavailable".
    setText(m_cardReader, state == open          ? "open"
                          : state == absent      ? "none"
                          : state == armed       ? "armed"
                          : state == unavailable ? "unavailable"
                                                 : "error");
}

void FleetReport::setText(std::string& field, std::string value) {
    if (field == value)
        return;
    field = std::move(value);
    if (on_status_changed)
        on_status_changed();
}

void FleetReport::visitorSeen(bool present) {
    // An empty m_visitor equals neither true nor false, so the first known reading counts as a
    // change even when nobody is there.
    if (m_visitor == present)
        return;
    m_visitor = present;
    send({{"type", "visitor"}, {"present", present}});
    if (on_status_changed)
        on_status_changed();
}

void FleetReport::printerAfterReceipt(bool ok) {
    if (!m_printerTells)
        setText(m_printer, ok ? "ok" : "error");
}

void FleetReport::receiptEnded(const std::string& code, bool ok) {
    send({{"type", "receipt"}, {"code", q(code)}, {"ok", ok}});
    // A failed receipt goes out as an event but leaves the counts, and so this part of the status,
    // as they were.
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
    // The minute runs from the last message sent, and held ones do not extend it. Sent at 0 s, the
    // same message at 10 s and 30 s is held, and at 60 s it goes out with repeats 2. A different
    // message from the same handler goes at once and drops the held count.
    if (last.message == message && now - last.sent < std::chrono::minutes(1)) {
        ++last.held;
        return;
    }
    QJsonObject event{{"type", "error"}, {"handler", q(handler)}, {"message", q(message)}};
    if (last.message == message && last.held > 0)
        event["repeats"] = last.held;
    // Replaced only after the event is built, since repeats is taken from the old count.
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
    // Null until the first known reading, so that "not known yet" differs from "nobody there".
    status["visitor"] = m_visitor ? QJsonValue(*m_visitor) : QJsonValue();
    return status;
}

} // namespace orivance
