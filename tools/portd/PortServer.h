#pragma once

#include "adapters/core/FileDescriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orivance {

// Answers requests for one I/O port on a listening socket. A request is one message holding the
// port's address (two bytes, high byte first); the answer is one message holding the byte read
// freshly from the port-space file at that address. A request for any other port, or of any other
// shape, ends that connection unanswered: nothing a client sends reaches another port, and
// nothing is ever written to one. A read that fails ends the connection as well, so that the
// client sees the failure.
class PortServer {
public:
    PortServer(FileDescriptor listener, FileDescriptor ports, uint16_t port)
        : m_listener(std::move(listener)), m_ports(std::move(ports)), m_port(port) {}

    // Serves until the process is ended; throws std::runtime_error when the socket fails.
    [[noreturn]] void run();

    // At most this many clients at once; more are turned away (the kiosk needs one).
    static constexpr size_t maxClients = 16;

private:
    void accept();
    // False when the connection is to end.
    bool answer(int client);
    void logOnce(const std::string& message);

    FileDescriptor m_listener;
    FileDescriptor m_ports;
    uint16_t m_port;
    std::vector<FileDescriptor> m_clients;
    std::string m_lastLogged;
};

} // namespace orivance
