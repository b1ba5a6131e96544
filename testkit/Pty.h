#pragma once

#include "adapters/core/FileDescriptor.h"
#include "testkit/EventLoop.h"

#include <fcntl.h>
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

} // namespace orivance
