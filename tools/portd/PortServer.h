#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/RepeatLog.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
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

    // At most this many clients at once (the kiosk needs one), and at most maxPerUser of one
    // user: the rest stay for the others, the kiosk's among them.
    static constexpr size_t maxClients = 16;
    static constexpr size_t maxPerUser = 12;
    // A client that has asked nothing for this long is let go (the kiosk asks twice a second)...
    static constexpr auto idleTimeout = std::chrono::seconds(10);
    // ... and one idle for this long makes way for a new client when there is no room.
    static constexpr auto idleToMakeWay = std::chrono::seconds(1);

private:
    struct Client {
        FileDescriptor socket;
        uid_t uid;
        std::chrono::steady_clock::time_point asked; // its last request, or its connection
    };

    void accept();
    // Ends the longest idle client that may make way for a new one of uid; false when none may.
    bool makeRoom(uid_t uid);
    void endIdle();
    // False when the connection is to end.
    bool answer(Client& client);

    FileDescriptor m_listener;
    FileDescriptor m_ports;
    uint16_t m_port;
    std::vector<Client> m_clients;
    RepeatLog m_log{[](const std::string& line) {
        std::fprintf(stderr, "orivance-portd: %s\n", line.c_str());
    }};
};

} // namespace orivance
