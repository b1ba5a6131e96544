#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Trace.h"
#include "adapters/devices/WatchedDevice.h"
#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/SerialControl.h"

#include <QTimer>

#include <linux/serial.h>
#include <map>
#include <string>

namespace orivance {

// The serial communications control on a termios device (a real port, a USB adapter or a
// pseudo-terminal). Received characters wait in a buffer until Input() takes them; line errors
// and modem-line changes are raised as their own event codes. A device that goes away is raised
// once as comEvDeviceLost; the port stays open for its user, and the device is opened again with
// the same settings as soon as its path leads to one again.
class SerialControlLinux : public SerialControl {
public:
    static constexpr int16_t comEvCTS = 3;
    static constexpr int16_t comEvDSR = 4;
    static constexpr int16_t comEvCD = 5;
    static constexpr int16_t comEvRing = 6;
    static constexpr int16_t comEventBreak = 1001;
    static constexpr int16_t comEventFrame = 1004;
    static constexpr int16_t comEventOverrun = 1006;
    static constexpr int16_t comEventRxParity = 1009;
    static constexpr int16_t comEvDeviceLost = 1100;

    // devices maps port numbers to device paths (1 is COM1); handler names the controller's
    // handler of on_comm for the dispatch point.
    SerialControlLinux(std::map<int, std::string> devices, EventDispatch& dispatch,
                       std::string handler, Trace& trace);
    ~SerialControlLinux() override;
    SerialControlLinux(const SerialControlLinux&) = delete;
    SerialControlLinux& operator=(const SerialControlLinux&) = delete;

    // Opens the device at path as PortOpen does, with the line settings, and lets it go again;
    // returns what was opened, or throws RuntimeError with why not.
    static std::string check(const std::string& path, const std::string& settings);

    void CommPort(int16_t port) override;
    int16_t CommPort() const override { return m_port; }
    void Settings(const std::string& settings) override;
    std::string Settings() const override { return m_settings; }
    void RThreshold(int16_t count) override;
    int16_t RThreshold() const override { return m_threshold; }
    void PortOpen(bool open) override;
    bool PortOpen() const override { return m_open; }
    int16_t CommEvent() const override { return m_event; }
    std::string Input() override;

private:
    void open();
    void close();
    // The device itself at the configured path, set up; throws RuntimeError.
    FileDescriptor openDevice() const;
    FileDescriptor reopen() const;
    void lost();
    void back();
    void applySettings(int fd) const;
    // Moves what the device holds into the buffer.
    void drain();
    void onReadable();
    void startLinePoll();
    void pollLineState();
    void raise(int16_t event, size_t bytes);

    std::map<int, std::string> m_devices;
    EventDispatch& m_dispatch;
    std::string m_handler;
    Trace& m_trace;
    int16_t m_port = 1;
    std::string m_settings = "9600,N,8,1";
    int16_t m_threshold = 0;
    int16_t m_event = 0;
    bool m_open = false; // for the port's user: while the device is away too
    std::string m_received;
    QTimer m_linePoll;
    serial_icounter_struct m_counts{};
    WatchedDevice m_device{[this] { return reopen(); }}; // while it is there
};

} // namespace orivance
