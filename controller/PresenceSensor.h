#pragma once

#include "controller/interfaces/PortIO.h"
#include "controller/interfaces/PresenceValues.h"

#include <cstdint>

namespace orivance {

// The visitor sensor on its I/O port. Every Read() is one fresh port input.
class PresenceSensor {
public:
    static constexpr int16_t kioskEmpty = presenceValues::kioskEmpty;
    static constexpr int16_t visitorPresent = presenceValues::visitorPresent;
    static constexpr uint16_t portAddress = 0x8048;

    explicit PresenceSensor(PortIO& ports) : m_ports(ports) {}

    // The sensor value: 175 empty, 143 visitor present, anything else neither.
    int16_t Read() { return m_ports.Inport(static_cast<int16_t>(portAddress)); }

private:
    PortIO& m_ports;
};

} // namespace orivance
