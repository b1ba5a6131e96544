/*
 * Relays bytes between loopback connections on one worker thread, while another thread may drop
 * and reopen the link. The constructor listens before it starts the worker, so a client can
 * connect as soon as the object exists. The worker polls a snapshot of the descriptors, then
 * accepts, copies or drops pairs under the mutex that cut() and restore() also take. The port is
 * picked once, so clients find the link at the same address after a restore.
 */
#pragma once

#include "testkit/Loopback.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orivance {

// A TCP relay on a loopback port to another one, for a link that a benchmark cuts and restores:
// cut() closes every connection through it and refuses new ones until restore().
class LinkCutter {
public:
    explicit LinkCutter(int target) : m_port(freeLoopbackPort()), m_target(target) {
        listen();
        m_thread = std::thread([this] { run(); });
    }
    // Joins first, so that cut() closes the descriptors when the worker no longer uses them.
    ~LinkCutter() {
        m_stopping = true;
        m_thread.join();
        cut();
    }
    LinkCutter(const LinkCutter&) = delete;
    LinkCutter& operator=(const LinkCutter&) = delete;

    int port() const { return m_port; }

    void cut() {
        const std::lock_guard lock(m_mutex);
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        for (const auto& [a, b] : m_pairs) {
            ::close(a);
            ::close(b);
        }
        m_pairs.clear();
    }
    // Listens again; already listening, it does nothing.
    void restore() {
        const std::lock_guard lock(m_mutex);
        if (m_listener < 0)
            listen();
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    void listen() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A restore binds the same port while old connections may still be in TIME_WAIT, which
        // would make bind fail without this option.
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in address = loopback(m_port);
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0) {
            if (listener >= 0)
                ::close(listener);
            throw std::runtime_error("the relay cannot listen");
        }
        // Set only after socket, bind and listen have succeeded: a throw leaves -1, and restore()
        // can try again.
        m_listener = listener;
    }
    // One thread for everything: a few connections, moved in 64 KiB steps.
    void run() {
        char buffer[65536];
        while (!m_stopping) {
            // Rebuilt on each pass, with the lock released before the poll so that cut() need not
            // wait out the 50 ms. While the link is cut the list is empty and the poll is just a
            // pause.
            std::vector<pollfd> fds;
            {
                const std::lock_guard lock(m_mutex);
                if (m_listener >= 0)
                    fds.push_back({m_listener, POLLIN, 0});
                for (const auto& [a, b] : m_pairs) {
                    fds.push_back({a, POLLIN, 0});
                    fds.push_back({b, POLLIN, 0});
                }
            }
            ::poll(fds.data(), fds.size(), 50);
            const std::lock_guard lock(m_mutex);
            for (const pollfd& fd : fds) {
                // Hang-ups and errors go on to the read as well, which reports them and so gets
                // the pair dropped.
                if (!(fd.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (fd.fd == m_listener) {
                    const int inbound = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                    const int outbound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    const sockaddr_in address = loopback(m_target);
                    if (inbound >= 0 &&
                        ::connect(outbound, reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address) == 0) {
                        m_pairs.push_back({inbound, outbound});
                    } else {
                        ::close(inbound);
                        ::close(outbound);
                    }
                    continue;
                }
                // Found by descriptor, because an erase earlier in this pass shifts the indexes;
                // if the pair itself was erased, nothing matches.
                for (size_t i = 0; i < m_pairs.size(); ++i) {
                    auto [a, b] = m_pairs[i];
                    if (fd.fd != a && fd.fd != b)
                        continue;
                    const int to = fd.fd == a ? b : a;
                    const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
                    bool ok = got > 0;
                    // A write may take only part: of 65536 bytes read, if 40000 go out, the next
                    // write starts at 40000 with 25536 left.
                    for (ssize_t sent = 0; ok && sent < got;) {
                        const ssize_t n = ::write(to, buffer + sent, size_t(got - sent));
                        ok = n > 0;
                        sent += n;
                    }
                    if (!ok) {
                        ::close(a);
                        ::close(b);
                        m_pairs.erase(m_pairs.begin() + long(i));
                    }
                    break;
                }
            }
        }
    }

    int m_port;
    int m_target;
    int m_listener = -1;
    // Inbound descriptor first, outbound second; shared between the threads under m_mutex, like
    // m_listener.
    std::vector<std::pair<int, int>> m_pairs;
    std::mutex m_mutex;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace orivance
