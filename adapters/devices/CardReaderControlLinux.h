#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Trace.h"
#include "adapters/devices/CardSwipe.h"
#include "adapters/devices/SwipeSource.h"
#include "adapters/devices/WatchedDevice.h"
#include "controller/interfaces/CardReaderControl.h"
#include "controller/interfaces/EventDispatch.h"

#include <QObject>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace orivance {

// A magnetic stripe reader: a serial reader ("serial:/dev/ttyUSB0", one swipe a line) or a USB
// keyboard-wedge reader read through evdev ("evdev:/dev/input/..."), grabbed so that a swipe never
// types into the presentation. As with OPOS readers, delivering a data event clears
// DataEventEnabled; swipes that come meanwhile wait, and the card data is wiped once the event
// that reads it is over. A claimed reader that goes away stays claimed, enabled and decoding for
// its user, and is taken again as soon as its path leads to a device again.
class CardReaderControlLinux : public CardReaderControl {
public:
    static constexpr int32_t OPOS_SUCCESS = 0;
    static constexpr int32_t OPOS_E_CLOSED = 101;
    static constexpr int32_t OPOS_E_CLAIMED = 102;
    static constexpr int32_t OPOS_E_NOSERVICE = 104;
    static constexpr int32_t OPOS_E_ILLEGAL = 106;
    static constexpr int32_t OPOS_E_NOHARDWARE = 107;
    static constexpr int32_t OPOS_E_TIMEOUT = 112;

    // devices maps logical names to "serial:PATH" or "evdev:PATH"; an empty value is no device.
    // handler names the controller's handler of on_data_event for the dispatch point.
    CardReaderControlLinux(std::map<std::string, std::string> devices, EventDispatch& dispatch,
                           std::string handler, Trace& trace);
    CardReaderControlLinux(const CardReaderControlLinux&) = delete;
    CardReaderControlLinux& operator=(const CardReaderControlLinux&) = delete;

    // Opens and takes the reader at address ("serial:PATH" or "evdev:PATH") as ClaimDevice does,
    // reads nothing and lets it go; returns what was opened, or throws RuntimeError with why not.
    static std::string check(const std::string& address);

    int32_t Open(const std::string& deviceName) override;
    int32_t ClaimDevice(int32_t timeoutMs) override;
    void DeviceEnabled(bool enabled) override { m_deviceEnabled = enabled; }
    void DecodeData(bool decode) override { m_decodeData = decode; }
    void DataEventEnabled(bool enabled) override;
    std::string AccountNumber() const override { return m_current.accountNumber; }
    std::string CardholderName() const override { return m_current.cardholderName; }

private:
    // Opens the device and takes it for ourselves until the deadline; returns an OPOS status.
    int32_t openDevice(std::chrono::steady_clock::time_point deadline);
    FileDescriptor reopen() const;
    void lost(bool retrying);
    void back();
    void swiped(std::string& text);
    void deliverLater();
    void deliver();

    std::map<std::string, std::string> m_devices;
    EventDispatch& m_dispatch;
    std::string m_handler;
    Trace& m_trace;
    std::unique_ptr<SwipeSource> m_source; // from Open() on
    std::string m_path;
    bool m_opened = false;
    bool m_claimed = false; // for the reader's user: while the device is away too
    WatchedDevice m_device{[this] { return reopen(); }}; // while it is there
    QObject m_context; // ends the deliveries still queued when the reader goes
    bool m_deviceEnabled = false;
    bool m_decodeData = false;
    bool m_dataEventEnabled = false;
    bool m_deliveryPending = false;
    std::deque<CardSwipe> m_waiting;
    CardSwipe m_current;
};

} // namespace orivance
