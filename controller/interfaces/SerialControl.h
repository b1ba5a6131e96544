#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orivance {

// A serial communications control: one port, configured, opened and read from the window's thread.
class SerialControl {
public:
    virtual ~SerialControl() = default;

    // Event codes of CommEvent().
    static constexpr int16_t comEvReceive = 2;

    // Selects the port for the next opening; 1 is COM1.
    virtual void CommPort(int16_t port) = 0;
    virtual int16_t CommPort() const = 0;

    // Line settings as "baud,parity,data,stop", for example "9600,N,8,1"; a malformed text throws.
    virtual void Settings(const std::string& settings) = 0;
    virtual std::string Settings() const = 0;

    // Raise the receive event whenever at least this many characters wait; 0 raises none.
    virtual void RThreshold(int16_t count) = 0;
    virtual int16_t RThreshold() const = 0;

    // Opens the port with exclusive access (throws when it cannot), or closes it.
    virtual void PortOpen(bool open) = 0;
    virtual bool PortOpen() const = 0;

    // The code of the event being handled.
    virtual int16_t CommEvent() const = 0;

    // Returns at once every character received and not yet read, possibly none, and removes them.
    virtual std::string Input() = 0;

    // Raised on the window's thread for each communication event.
    std::function<void()> on_comm;
};

} // namespace orivance
