/*
 * Runs a single-threaded poll loop that owns the listener and all client connections. Each pass
 * answers the clients that have something to read, drops those idle too long, and only then
 * accepts one new connection. The time of a client's last request ties these steps together: it
 * sets how long poll may sleep, who is dropped, and who makes way when places run out. Nothing
 * here locks, so the client list may change only between the steps that index into it.
 */
#include "tools/portd/PortServer.h"

#include "adapters/devices/PortReaderProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace orivance {

namespace {

using Clock = std::chrono::steady_clock;

std::string hex(unsigned port) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", port);
    return text;
}

uid_t peerUid(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

} // namespace

void PortServer::run() {
    for (;;) {
        // Rebuilt each pass: slot 0 is the listener, and slot k belongs to m_clients[k - 1].
        std::vector<pollfd> waiting{{m_listener.get(), POLLIN, 0}};
        auto wake = Clock::time_point::max();
        for (const Client& client : m_clients) {
            waiting.push_back({client.socket.get(), POLLIN, 0});
            wake = std::min(wake, client.asked + idleTimeout);
        }
        // Without clients there is no deadline, so poll waits forever. Otherwise the wait is
        // rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the deadline
        // passed.
        const int timeout =
            m_clients.empty()
                ? -1
                : static_cast<int>(std::max<int64_t>(
                      0,
                      std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count()));
        if (retryOnInterrupt([&] { return ::poll(waiting.data(), waiting.size(), timeout); }) < 0)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        // Clients first: accepting changes the list.
        for (size_t index = waiting.size() - 1; index > 0; --index) {
            // Hang-ups and errors show up here unrequested, and answer() finds them through recv.
            // Walking from the back keeps the pairing intact, as an erase shifts only clients
            // already handled.
            if (waiting[index].revents == 0)
                continue;
            if (!answer(m_clients[index - 1]))
                m_clients.erase(m_clients.begin() + static_cast<long>(index - 1));
        }
        // After the answers, so a request that has just arrived renews its client; before accept,
        // so that expired clients free their places.
        endIdle();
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
            m_log.report("accept",
                         std::string("cannot accept a connection: ") + std::strerror(errno));
        return;
    }
    const uid_t uid = peerUid(client.get());
    if (!makeRoom(uid)) {
        m_log.report("full", "too many connections; one turned away");
        return;
    }
    m_clients.push_back({std::move(client), uid, Clock::now()});
}

bool PortServer::makeRoom(uid_t uid) {
    const auto ofUser =
        static_cast<size_t>(std::count_if(m_clients.begin(), m_clients.end(),
                                          [&](const Client& client) { return client.uid == uid; }));
    // The user's share counts even while places are free: with 12 of 13 connections its own, a
    // thirteenth must replace one of those 12.
    const bool userFull = ofUser >= maxPerUser;
    if (!userFull && m_clients.size() < maxClients)
        return true;
    // Who holds a place without using it gives it up: a user over its share its own, else anyone.
    auto idlest = m_clients.end();
    for (auto client = m_clients.begin(); client != m_clients.end(); ++client) {
        if ((!userFull || client->uid == uid) &&
            (idlest == m_clients.end() || client->asked < idlest->asked))
            idlest = client;
    }
    if (idlest == m_clients.end() || Clock::now() - idlest->asked < idleToMakeWay)
        return false;
    m_clients.erase(idlest);
    return true;
}

void PortServer::endIdle() {
    const auto now = Clock::now();
    std::erase_if(m_clients,
                  [&](const Client& client) { return now - client.asked >= idleTimeout; });
}

bool PortServer::answer(Client& client) {
    // MSG_TRUNC makes recv return the message's full length, so got can exceed this buffer; the
    // bytes beyond it were discarded.
    unsigned char request[sizeof(portReaderProtocol::Request) + 1]; // room to see one too long
    const ssize_t got = retryOnInterrupt(
        [&] { return ::recv(client.socket.get(), request, sizeof request, MSG_TRUNC); });
    if (got == 0 || (got < 0 && errno != EAGAIN))
        return false; // the client has gone
    if (got < 0)
        return true;
    client.asked = Clock::now();
    const auto asked = portReaderProtocol::addressOf(request, static_cast<size_t>(got));
    // An empty optional never equals a port, so a malformed request is refused here too.
    if (asked != m_port) {
        m_log.report("request", "refused a request for " +
                                    (asked ? "port " + hex(*asked) : "no port") +
                                    "; this reader serves port " + hex(m_port) + " only");
        return false;
    }
    unsigned char value = 0;
    // The port number is the file offset; pread leaves no position behind to affect the next read.
    const ssize_t read =
        retryOnInterrupt([&] { return ::pread(m_ports.get(), &value, 1, m_port); });
    if (read != 1) {
        m_log.report("read",
                     "cannot read port " + hex(m_port) + ": " +
                         (read < 0 ? std::strerror(errno) : "beyond the end of the port space"));
        return false;
    }
    m_log.clear("read"); // a read that works again is worth hearing about once more if it fails
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // process. The socket does not block, so a full send buffer also ends the connection.
    return retryOnInterrupt([&] {
               return ::send(client.socket.get(), &value, portReaderProtocol::answerSize,
                             MSG_NOSIGNAL);
           }) == portReaderProtocol::answerSize;
}

} // namespace orivance
