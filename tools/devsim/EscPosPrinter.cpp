/*
 * Plays a receipt printer on a pseudo-terminal and a TCP socket, both polled by one thread that
 * hands what it reads to the decoder. The decoder's callbacks write the images and the log and run
 * the paper countdown. Setters called from other threads change the same state, so one mutex
 * guards the flags, the counters and the decoder, and the callbacks run with it already held. The
 * thread starts as the constructor's last step and is joined before the members go.
 */
#include "tools/devsim/EscPosPrinter.h"

#include <QImage>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace fs = std::filesystem;

namespace {

FileDescriptor loopbackListener(uint16_t port) {
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Address reuse must be set before bind, and the receive buffer is set here because accepted
    // connections inherit it.
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A receipt printer's receive buffer is a few KiB.
    const int buffer = 4096;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    return listener;
}

// Asks the socket itself, since for port 0 the system picks the number at bind.
uint16_t portOf(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

EscPosPrinter::EscPosPrinter(fs::path link, fs::path receipts, fs::path log, uint16_t port)
    : m_link(std::move(link)), m_receipts(std::move(receipts)), m_log(std::move(log)) {
    int master = -1;
    int slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    m_master.reset(master);
    m_slave.reset(slave);
    // Raw mode, or the terminal layer would alter binary raster data, for example by turning
    // carriage returns into newlines.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // create_symlink fails when the name exists, so a link left by an earlier run goes first.
    fs::remove(m_link);
    fs::create_symlink(name, m_link);
    m_listener = loopbackListener(port);
    m_port = portOf(m_listener.get());
    fs::create_directories(m_receipts);
    // Numbering goes on after the images already there: with three of them the next is
    // receipt-00000004.png.
    for (const auto& entry : fs::directory_iterator(m_receipts)) {
        if (entry.path().extension() == ".png")
            ++m_nextNumber;
    }

    m_decoder.on_cut = [this](PrintedPage page) { save(page); };
    m_decoder.on_discarded = [this](size_t lines) {
        note("discarded " + std::to_string(lines) + " lines");
    };
    // Runs inside feed with m_mutex held by take, so it must not lock again. With m_paperLeft at
    // 3, the third printed line sets paper out and clears printing, and the decoder drops the rest
    // of that raster.
    m_decoder.on_line = [this] {
        if (m_paperLeft > 0 && --m_paperLeft == 0) {
            m_paperLeft = -1;
            m_paperOut = true;
            m_decoder.printing = false;
            // What was printed of this receipt stays on the roll that ran out.
            const size_t lines = m_decoder.linesOnPage();
            note("paper ran out after " + std::to_string(lines) + " lines");
        }
    };
    m_thread = std::thread([this] { serve(); });
}

EscPosPrinter::~EscPosPrinter() {
    m_stopping = true;
    m_thread.join();
    fs::remove(m_link);
}

void EscPosPrinter::setPaperOut(bool out) {
    const std::lock_guard lock(m_mutex);
    // Only the change to no paper tears the page off. on_discarded then writes the log on the
    // calling thread, under this lock.
    if (out && !m_paperOut)
        m_decoder.tearOff();
    m_paperOut = out;
    m_decoder.printing = !m_paperOut && !m_coverOpen && !m_offline;
}

void EscPosPrinter::setPaperLow(bool low) {
    const std::lock_guard lock(m_mutex);
    m_paperLow = low;
}

void EscPosPrinter::setCoverOpen(bool open) {
    const std::lock_guard lock(m_mutex);
    m_coverOpen = open;
    m_decoder.printing = !m_paperOut && !m_coverOpen && !m_offline;
}

void EscPosPrinter::setOffline(bool offline) {
    const std::lock_guard lock(m_mutex);
    m_offline = offline;
    m_decoder.printing = !m_paperOut && !m_coverOpen && !m_offline;
}

void EscPosPrinter::paperOutAfter(long lines) {
    const std::lock_guard lock(m_mutex);
    m_paperLeft = lines;
}

void EscPosPrinter::stallAfter(long bytes) {
    const std::lock_guard lock(m_mutex);
    m_bytesLeft = bytes;
}

void EscPosPrinter::resume() {
    const std::lock_guard lock(m_mutex);
    m_bytesLeft = -1;
}

std::string EscPosPrinter::describe() const {
    const std::lock_guard lock(m_mutex);
    std::string text;
    const auto add = [&](bool on, const char* what) {
        if (on)
            text += (text.empty() ? "" : ", ") + std::string(what);
    };
    add(m_paperOut, "paper out");
    add(m_paperLow && !m_paperOut, "paper low");
    add(m_coverOpen, "cover open");
    add(m_offline, "offline");
    add(m_bytesLeft == 0, "hung");
    return text.empty() ? "ready" : text;
}

long EscPosPrinter::linesReceived() const {
    const std::lock_guard lock(m_mutex);
    return m_decoder.linesReceived();
}

// Call with m_mutex held. Conditions are ORed onto 0x12: with only the paper out, query 1 gives
// 0x1A, query 2 gives 0x32 and query 4 gives 0x7E. Query 3 gives 0x12 whatever the state.
uint8_t EscPosPrinter::status(int n) const {
    uint8_t byte = 0x12;
    switch (n) {
    case 1:
        return byte | (m_offline || m_coverOpen || m_paperOut ? 0x08 : 0);
    case 2:
        return byte | (m_coverOpen ? 0x04 : 0) | (m_paperOut ? 0x20 : 0);
    case 4:
        return byte | (m_paperLow || m_paperOut ? 0x0C : 0) | (m_paperOut ? 0x60 : 0);
    default:
        return byte;
    }
}

bool EscPosPrinter::take(int fd) {
    char buffer[4096];
    size_t room = sizeof buffer;
    {
        const std::lock_guard lock(m_mutex);
        if (m_bytesLeft == 0)
            return true;
        // Reading no more than the allowance makes the hang start at the exact byte: with 100
        // left, at most 100 are taken.
        if (m_bytesLeft > 0)
            room = std::min<size_t>(room, static_cast<size_t>(m_bytesLeft));
    }
    const ssize_t got = ::read(fd, buffer, room);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (got < 0)
        return true;
    std::string replies;
    {
        const std::lock_guard lock(m_mutex);
        if (m_bytesLeft > 0)
            m_bytesLeft -= got;
        // The callback refers to the local replies, so it is set for this one feed and removed
        // after it. The answers are written once the lock is released, so a slow write does not
        // hold up the setters.
        m_decoder.on_status_query = [&](int n) { replies += static_cast<char>(status(n)); };
        m_decoder.feed({buffer, static_cast<size_t>(got)});
        m_decoder.on_status_query = nullptr;
    }
    if (!replies.empty())
        (void)writeAll(fd, replies);
    return true;
}

void EscPosPrinter::serve() {
    while (!m_stopping) {
        bool reading = false;
        {
            const std::lock_guard lock(m_mutex);
            reading = m_bytesLeft != 0;
        }
        // While the printer hangs, input is not asked for: it stays in the kernel's buffers until
        // they fill up and the sender has to wait. The poll timeout below bounds how long resume()
        // or a stop request goes unnoticed.
        const short input = reading ? POLLIN : 0;
        std::vector<pollfd> fds{{m_master.get(), input, 0}, {m_listener.get(), POLLIN, 0}};
        if (m_client)
            fds.push_back({m_client.get(), input, 0});
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            take(m_master.get());
        if (fds[1].revents & POLLIN) {
            // One kiosk at a time, as a printer's raw port serves one host.
            FileDescriptor client(
                ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (client)
                m_client = std::move(client);
        }
        // When a new client was accepted in this same round, these events belong to the one before
        // it. take may then find nothing to read on the non-blocking socket, which leaves the new
        // client connected.
        if (fds.size() > 2 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !take(m_client.get()))
            m_client.reset();
    }
}

void EscPosPrinter::save(const PrintedPage& page) {
    QImage image(page.width, std::max<int>(1, static_cast<int>(page.lines.size())),
                 QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    // Format_Mono has the page's own bit order, leftmost dot in the highest bit, so lines are
    // copied as whole bytes.
    for (size_t y = 0; y < page.lines.size(); ++y)
        std::copy(page.lines[y].begin(), page.lines[y].end(), image.scanLine(static_cast<int>(y)));
    // Padded to eight digits, so 12 becomes 00000012 and names sort in printing order. The min
    // keeps the subtraction from wrapping around for longer numbers.
    std::string number = std::to_string(m_nextNumber++);
    number.insert(0, 8 - std::min<size_t>(8, number.size()), '0');
    const fs::path file = m_receipts / ("receipt-" + number + ".png");
    const fs::path part = m_receipts / (".receipt-" + number + ".png");
    // Whole or not at all, for whoever waits for it.
    if (image.save(QString::fromStdString(part.string()), "PNG"))
        fs::rename(part, file);
    ++m_cut;
    note("cut " + file.filename().string() + " " + std::to_string(page.lines.size()) + " lines");
}

void EscPosPrinter::note(const std::string& line) {
    std::ofstream(m_log, std::ios::app) << line << "\n";
}

} // namespace orivance
