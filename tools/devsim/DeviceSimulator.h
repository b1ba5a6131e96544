#pragma once

#include "adapters/core/FileDescriptor.h"
#include "controller/PresenceSensor.h"
#include "tools/RunFolder.h"
#include "tools/devsim/EscPosPrinter.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orivance {

// The far side of the kiosk's simulated devices, all in one run folder (RunFolder names its
// files): COM1 and a serial card reader as pseudo-terminals (the links "com1" and "msr1" name
// their kiosk ends), the sensor's port space as the file "ports", an ESC/POS receipt printer on a
// pseudo-terminal ("printer") and on a loopback TCP port (its number in "printer.port"), and what
// the kiosk leaves there: the receipts of "receipts/" (PDF files, or the printer's PNG images)
// and the trace "trace.jsonl".
class DeviceSimulator {
public:
    static constexpr unsigned char visitorPresent = PresenceSensor::visitorPresent;
    static constexpr unsigned char kioskEmpty = PresenceSensor::kioskEmpty;
    static constexpr unsigned char unplugged = 0xFF;

    // Creates the devices in folder; the sensor starts with a visitor present. printerPort 0:
    // any free port.
    explicit DeviceSimulator(std::filesystem::path folder, uint16_t printerPort = 0);
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Writes the byte the sensor shows at its port.
    void setSensor(unsigned char value);
    unsigned char sensor() const { return m_sensor; }

    // Sends text on COM1 as the serial device would.
    void sendSerial(const std::string& text);

    // Swipes "card1", "card2" or "garbled" through the card reader.
    void swipe(const std::string& card);

    struct Receipt {
        std::string name;
        std::filesystem::file_time_type time;
    };
    // The receipts printed so far, oldest first.
    std::vector<Receipt> receipts() const;

    // The last values the kiosk gave the presentation and the movie it loaded, from the trace.
    struct KioskState {
        std::string movie;
        std::string receive;
        std::string musiccode;
        long traceLines = 0;
    };
    KioskState kioskState() const;

    // How many lines of the trace contain text.
    long traceCount(const std::string& text) const;

    EscPosPrinter& printer() { return m_printer; }
    const EscPosPrinter& printer() const { return m_printer; }

    const std::filesystem::path& folder() const { return m_run.folder; }
    std::string lastSent() const { return m_lastSent; }

private:
    void drainMasters();

    RunFolder m_run;
    FileDescriptor m_com1;
    FileDescriptor m_msr1;
    EscPosPrinter m_printer;
    unsigned char m_sensor = visitorPresent;
    std::string m_lastSent;
};

} // namespace orivance
