#include "tools/portd/PortServer.h"

#include "adapters/devices/PortReaderProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace orivance {

namespace {

std::string hex(unsigned port) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", port);
    return text;
}

} // namespace

void PortServer::run() {
    for (;;) {
        std::vector<pollfd> waiting{{m_listener.get(), POLLIN, 0}};
        for (const FileDescriptor& client : m_clients)
            waiting.push_back({client.get(), POLLIN, 0});
        if (retryOnInterrupt([&] { return ::poll(waiting.data(), waiting.size(), -1); }) < 0)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        // Clients first: accepting changes the list.
        for (size_t index = waiting.size() - 1; index > 0; --index) {
            if (waiting[index].revents == 0)
                continue;
            if (!answer(waiting[index].fd))
                m_clients.erase(m_clients.begin() + static_cast<long>(index - 1));
        }
        if (waiting[0].revents & POLLIN)
            accept();
    }
}

void PortServer::accept() {
    FileDescriptor client(retryOnInterrupt([&] {
        return ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }));
    if (!client) {
        if (errno != EAGAIN && errno != ECONNABORTED)
            logOnce(std::string("cannot accept a connection: ") + std::strerror(errno));
        return;
    }
    if (m_clients.size() >= maxClients) {
        logOnce("too many connections; one turned away");
        return;
    }
    m_clients.push_back(std::move(client));
}

bool PortServer::answer(int client) {
    unsigned char request[sizeof(portReaderProtocol::Request) + 1]; // room to see one too long
    const ssize_t got =
        retryOnInterrupt([&] { return ::recv(client, request, sizeof request, MSG_TRUNC); });
    if (got == 0 || (got < 0 && errno != EAGAIN))
        return false; // the client has gone
    if (got < 0)
        return true;
    const auto asked = portReaderProtocol::addressOf(request, static_cast<size_t>(got));
    if (asked != m_port) {
        logOnce("refused a request for " + (asked ? "port " + hex(*asked) : "no port") +
                "; this reader serves port " + hex(m_port) + " only");
        return false;
    }
    unsigned char value = 0;
    const ssize_t read =
        retryOnInterrupt([&] { return ::pread(m_ports.get(), &value, 1, m_port); });
    if (read != 1) {
        logOnce("cannot read port " + hex(m_port) + ": " +
                (read < 0 ? std::strerror(errno) : "beyond the end of the port space"));
        return false;
    }
    m_lastLogged.clear(); // a read that works again is worth hearing about once more if it fails
    return retryOnInterrupt([&] {
               return ::send(client, &value, portReaderProtocol::answerSize, MSG_NOSIGNAL);
           }) == portReaderProtocol::answerSize;
}

void PortServer::logOnce(const std::string& message) {
    if (message == m_lastLogged)
        return;
    m_lastLogged = message;
    std::fprintf(stderr, "orivance-portd: %s\n", message.c_str());
}

} // namespace orivance
