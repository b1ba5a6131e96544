#pragma once

#include "tests/linux/support/EventLoop.h"

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace orivance {

// A pseudo-terminal: the test writes on the master side, the adapter opens the slave by path.
class Pty {
public:
    Pty() {
        int slave = -1;
        char name[256];
        ::openpty(&m_master, &slave, name, nullptr, nullptr);
        // Not inherited by a kiosk the test starts: closing the master must hang the line up.
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        m_path = name;
        ::close(slave);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return m_path; }
    void write(const std::string& text) const {
        (void)!::write(m_master, text.data(), text.size());
    }
    void closeMaster() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    std::string m_path;
};

} // namespace orivance
