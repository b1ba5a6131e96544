#pragma once

#include "adapters/core/FileDescriptor.h"
#include "testkit/EventLoop.h"

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pty.h>
#include <stdexcept>
#include <string>

namespace orivance {

// A pseudo-terminal: the test writes on the master side, the adapter opens the slave by path.
class Pty {
public:
    Pty() {
        int master = -1;
        int slave = -1;
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        m_master.reset(master);
        FileDescriptor(slave).close();
        // Not inherited by a kiosk the test starts: closing the master must hang the line up.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        m_path = name;
    }

    const std::string& path() const { return m_path; }
    // Writes the text whole, as the device's end of the line.
    void write(const std::string& text) const {
        if (writeAll(m_master.get(), text) != 0)
            throw std::runtime_error("cannot write to " + m_path);
    }
    void closeMaster() { m_master.reset(); }

private:
    FileDescriptor m_master;
    std::string m_path;
};

// A device behind a link, as /dev/serial/by-id names a USB adapter: it can be pulled and plugged in
// again as a new node. The link goes before the line does, so that a program looking for its device
// again never finds another test's pseudo-terminal that took the same number.
class LinkedPty {
public:
    explicit LinkedPty(std::filesystem::path link) : m_link(std::move(link)) { plug(); }
    ~LinkedPty() { pull(); }
    LinkedPty(const LinkedPty&) = delete;
    LinkedPty& operator=(const LinkedPty&) = delete;

    const std::filesystem::path& link() const { return m_link; }
    std::string path() const { return m_link.string(); }
    void write(const std::string& text) const { m_pty->write(text); }
    void pull() {
        std::error_code ignored;
        std::filesystem::remove(m_link, ignored);
        m_pty.reset();
    }
    void plug() {
        m_pty = std::make_unique<Pty>();
        std::filesystem::create_symlink(m_pty->path(), m_link);
    }

private:
    std::filesystem::path m_link;
    std::unique_ptr<Pty> m_pty;
};

} // namespace orivance
