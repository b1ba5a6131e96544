#pragma once

#include "adapters/core/FileDescriptor.h"

#include <chrono>
#include <string>
#include <string_view>

namespace orivance {

// The line to an ESC/POS printer: a character device (a USB printer, a serial line) or a TCP
// connection. Used by the spooling thread alone. No call waits longer than its timeout: a printer
// that takes no byte for stallTimeout is an error, never a stuck thread. Failures throw
// RuntimeError (PrinterError) and close the line; the next call opens it again.
class PrinterLink {
public:
    explicit PrinterLink(std::chrono::milliseconds stallTimeout) : m_stallTimeout(stallTimeout) {}
    virtual ~PrinterLink() = default;
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;

    // Opens the line unless it is open; true when it has just been opened.
    bool open();
    // Sends all of bytes, opening the line first if need be.
    void send(std::string_view bytes);
    // What the printer has sent within timeout: returns once something came, "" when nothing did.
    std::string receive(std::chrono::milliseconds timeout);
    // Forgets what the printer sent before now.
    void discardInput();
    // Drops the line, and what the system still holds of the bytes sent on it.
    void close();

    // The printer as the configuration names it, for messages.
    virtual std::string describe() const = 0;

protected:
    // A descriptor for the line, non-blocking; throws RuntimeError.
    virtual FileDescriptor connect() = 0;
    // Throws away what was written but not yet taken by the printer.
    virtual void dropUnsent(int fd) { (void)fd; }

    [[noreturn]] void fail(const std::string& what);

private:
    std::chrono::milliseconds m_stallTimeout;
    FileDescriptor m_fd;
};

// A character device: escpos:/dev/usb/lp0, or escpos:serial:DEVICE[,BAUD] for a serial line
// (raw 8N1 at the baud rate, the printer's XON/XOFF obeyed).
class DeviceLink : public PrinterLink {
public:
    // baud 0: the line as it is (a USB printer, a pseudo-terminal).
    DeviceLink(std::string path, int baud, std::chrono::milliseconds stallTimeout)
        : PrinterLink(stallTimeout), m_path(std::move(path)), m_baud(baud) {}

    std::string describe() const override { return m_path; }

private:
    FileDescriptor connect() override;
    void dropUnsent(int fd) override;

    std::string m_path;
    int m_baud;
};

// escpos:tcp://HOST:PORT, the printer's raw port (9100).
class TcpLink : public PrinterLink {
public:
    TcpLink(std::string host, std::string port, std::chrono::milliseconds stallTimeout)
        : PrinterLink(stallTimeout), m_host(std::move(host)), m_port(std::move(port)) {}

    std::string describe() const override { return "tcp://" + m_host + ":" + m_port; }

private:
    FileDescriptor connect() override;
    void dropUnsent(int fd) override;

    std::string m_host;
    std::string m_port;
};

} // namespace orivance
