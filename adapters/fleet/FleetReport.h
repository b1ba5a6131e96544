#pragma once

#include "adapters/core/KioskEvents.h"

#include <QJsonObject>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orivance {

// What the fleet is told about this kiosk, made from the adapters' kiosk events: the state of its
// devices and movie, the receipts printed, and one event per thing that happened. The events
// never hold card data, so neither does anything made from them.
class FleetReport {
public:
    using Clock = std::chrono::steady_clock;

    // now: the clock for holding back repeated errors (a test's own).
    explicit FleetReport(std::function<Clock::time_point()> now = Clock::now);

    // Event thread.
    void observe(const KioskEvent& event);

    // The status fields: movie, visitor, devices, receipts.
    QJsonObject status() const;
    // What the last load put on screen: the file, its copy (deployed, program or none) and why
    // it is not the deployed one or nothing, without the deployed copy's hash.
    const QJsonObject& showing() const { return m_showing; }

    // A thing that happened, with its "type".
    std::function<void(const QJsonObject& event)> on_event;
    // The status has changed.
    std::function<void()> on_status_changed;

private:
    struct RepeatedError {
        std::string message;
        int held = 0;
        Clock::time_point sent;
    };

    void showing(const std::string& file, const kioskEvent::MovieLoaded& movie);
    void setShowing(const QJsonObject& showing);
    void deviceChanged(kioskEvent::Device device, kioskEvent::DeviceState state);
    void setText(std::string& field, std::string value);
    void visitorSeen(bool present);
    // The printer's state as the last receipt shows it, unless the printer says it itself.
    void printerAfterReceipt(bool ok);
    void receiptEnded(const std::string& code, bool ok);
    void error(const std::string& handler, const std::string& message);
    void send(QJsonObject event);

    std::function<Clock::time_point()> m_now;
    std::string m_movie;
    QJsonObject m_showing;
    std::optional<bool> m_visitor;
    std::string m_serial = "closed";
    std::string m_cardReader = "none";
    std::string m_sensor = "unknown";
    std::string m_printer = "unknown";
    bool m_printerTells = false; // the printer reports its state itself
    std::map<std::string, int> m_receipts{{"1", 0}, {"2", 0}, {"3", 0},
                                          {"4", 0}, {"5", 0}, {"error", 0}};
    std::optional<std::string> m_printing; // the code asked for, until its receipt begins
    // The codes of the receipts begun and not ended, by job: the printer ends them later, while
    // the movie may ask for more.
    std::map<uint64_t, std::string> m_jobs;
    std::map<std::string, RepeatedError> m_errors;
};

} // namespace orivance
