#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <unistd.h>

// A pseudo-terminal: the test writes on the master side, the adapter opens the slave by path.
class Pty {
public:
    Pty() {
        int slave = -1;
        char name[256];
        ::openpty(&m_master, &slave, name, nullptr, nullptr);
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

// Runs Qt's event loop until done() holds or ms have passed; returns done().
template <typename Done> bool processUntil(Done done, int ms = 2000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < ms) {
        // Blocks in the event loop for a moment, as the kiosk does, rather than polling it.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Runs Qt's event loop for ms.
inline void processFor(int ms) {
    processUntil([] { return false; }, ms);
}
