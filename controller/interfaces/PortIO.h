#pragma once

#include <cstdint>

namespace orivance {

// Byte input from hardware I/O ports.
class PortIO {
public:
    virtual ~PortIO() = default;

    // Reads the byte present at the port now, freshly on every call, as 0 to 255. The port
    // number's 16-bit pattern is the address.
    virtual int16_t Inport(int16_t port) = 0;
};

} // namespace orivance
