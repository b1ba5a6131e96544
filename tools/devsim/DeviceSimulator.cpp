#include "tools/devsim/DeviceSimulator.h"

#include "adapters/core/FileDescriptor.h"
#include "tools/DemoCards.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace orivance {

namespace fs = std::filesystem;

namespace {

// A pseudo-terminal whose kiosk end is linked from link; returns the master side.
FileDescriptor openLinkedPty(const fs::path& link) {
    int masterFd = -1;
    int slaveFd = -1;
    char name[256];
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    FileDescriptor master(masterFd);
    // This end is needed here just to set the line's mode; the kiosk opens its own through the
    // link.
    const FileDescriptor slave(slaveFd);
    // Raw from the start, so that nothing written before the kiosk opens its end is altered.
    termios tio{};
    ::tcgetattr(slave.get(), &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave.get(), TCSANOW, &tio);
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
    // A link left behind by an earlier run would make create_symlink fail. Removing one that is
    // not there is no error.
    fs::remove(link);
    fs::create_symlink(name, link);
    return master;
}

// The run folder, made with its receipts folder.
RunFolder made(fs::path folder) {
    const RunFolder run{std::move(folder)};
    fs::create_directories(run.receipts());
    return run;
}

// The value of "key":"…" in a trace line.
std::string field(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const size_t start = line.find(marker);
    if (start == std::string::npos)
        return "";
    const size_t from = start + marker.size();
    // The value ends at the next quote. If there is none, npos - from is still more than what
    // remains, so substr returns the rest of the line.
    return line.substr(from, line.find('"', from) - from);
}

} // namespace

DeviceSimulator::DeviceSimulator(fs::path folder, uint16_t printerPort)
    : m_run(made(std::move(folder))), m_com1(openLinkedPty(m_run.com1())),
      m_msr1(openLinkedPty(m_run.msr1())),
      m_printer(m_run.printer(), m_run.receipts(), m_run.printerLog(), printerPort) {
    m_run.writePorts(visitorPresent);
    std::ofstream(m_run.printerPort()) << m_printer.port() << "\n";
}

DeviceSimulator::~DeviceSimulator() {
    fs::remove(m_run.com1());
    fs::remove(m_run.msr1());
    fs::remove(m_run.printerPort());
}

void DeviceSimulator::setSensor(unsigned char value) {
    // Opened without O_CREAT or O_TRUNC: the constructor has made the file, and all bytes but this
    // one must stay.
    const FileDescriptor ports(::open(m_run.ports().c_str(), O_WRONLY | O_CLOEXEC));
    if (!ports)
        throw std::runtime_error("cannot write the port space");
    (void)!::pwrite(ports.get(), &value, 1, PresenceSensor::portAddress);
    m_sensor = value;
}

void DeviceSimulator::drainMasters() {
    // The kiosk writes nothing back, but a full output queue must never block us.
    char buffer[256];
    for (const int fd : {m_com1.get(), m_msr1.get()}) {
        // The masters are non-blocking, so an empty queue makes read fail and ends the loop.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }
}

void DeviceSimulator::sendSerial(const std::string& text) {
    drainMasters();
    writeAll(m_com1.get(), text);
    m_lastSent = "serial \"" + text + "\"";
}

void DeviceSimulator::swipe(const std::string& card) {
    std::string track;
    if (card == "card1")
        track = DemoCards::card1Swipe;
    else if (card == "card2")
        track = DemoCards::card2Swipe;
    else if (card == "garbled")
        track = "%B4012000033?;noise";
    else
        throw std::invalid_argument("no such card: " + card);
    drainMasters();
    writeAll(m_msr1.get(), track + "\r");
    m_lastSent = "swipe " + card;
}

std::vector<DeviceSimulator::Receipt> DeviceSimulator::receipts() const {
    std::vector<Receipt> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_run.receipts(), error)) {
        const fs::path extension = entry.path().extension();
        if ((extension == ".pdf" || extension == ".png") &&
            !entry.path().filename().string().starts_with("."))
            found.push_back({entry.path().filename().string(), entry.last_write_time(error)});
    }
    std::sort(found.begin(), found.end(),
              [](const Receipt& a, const Receipt& b) { return a.name < b.name; });
    return found;
}

// Reads the whole trace each time. Later lines overwrite earlier values, so the last one stands;
// without a trace file everything stays empty and traceLines is 0.
DeviceSimulator::KioskState DeviceSimulator::kioskState() const {
    KioskState state;
    std::ifstream trace(m_run.trace());
    for (std::string line; std::getline(trace, line);) {
        ++state.traceLines;
        if (line.find(R"("src":"player")") == std::string::npos)
            continue;
        if (line.find(R"("op":"Movie")") != std::string::npos)
            state.movie = field(line, "path");
        if (line.find(R"("op":"SetVariable")") != std::string::npos) {
            const std::string name = field(line, "name");
            if (name == "receive")
                state.receive = field(line, "value");
            else if (name == "musiccode")
                state.musiccode = field(line, "value");
        }
    }
    return state;
}

long DeviceSimulator::traceCount(const std::string& text) const {
    std::ifstream trace(m_run.trace());
    long count = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace orivance
