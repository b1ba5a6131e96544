#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orivance::portReaderProtocol {

// The port reader's messages on its Unix socket (a seqpacket socket, one message each way): the
// kiosk asks with the port's address, two bytes high byte first; the reader answers with the one
// byte it read freshly from that port, or ends the connection.
using Request = std::array<unsigned char, 2>;
inline constexpr size_t answerSize = 1;

inline constexpr Request request(uint16_t address) {
    return {static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address & 0xff)};
}

// The address a received message asks for; nothing for a message of any other size.
inline constexpr std::optional<uint16_t> addressOf(const unsigned char* message, size_t size) {
    if (size != Request{}.size())
        return std::nullopt;
    return static_cast<uint16_t>(message[0] << 8 | message[1]);
}

} // namespace orivance::portReaderProtocol
