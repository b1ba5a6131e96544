#include "adapters/devices/SerialControlLinux.h"

#include "adapters/core/Log.h"
#include "controller/interfaces/RuntimeError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace {

constexpr int invalidPortNumber = 8002;
constexpr int portAlreadyOpen = 8005;
constexpr int portNotOpen = 8012;
constexpr int portInUse = 8010;

struct LineSettings {
    speed_t speed;
    tcflag_t parity; // PARENB, PARODD, CMSPAR bits
    tcflag_t size;   // CS5 … CS8
    bool twoStopBits;
};

RuntimeError invalidSettings(const std::string& settings) {
    return RuntimeError(RuntimeError::InvalidPropertyValue,
                        "Invalid property value: settings \"" + settings + "\"");
}

// "baud,parity,data,stop", as in "9600,N,8,1".
LineSettings parseSettings(const std::string& settings) {
    std::vector<std::string> fields;
    std::stringstream in(settings);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    if (fields.size() != 4)
        throw invalidSettings(settings);
    static const std::map<std::string, speed_t> speeds{
        {"110", B110},     {"300", B300},     {"600", B600},       {"1200", B1200},
        {"2400", B2400},   {"4800", B4800},   {"9600", B9600},     {"19200", B19200},
        {"38400", B38400}, {"57600", B57600}, {"115200", B115200}, {"230400", B230400},
    };
    static const std::map<std::string, tcflag_t> parities{
        {"N", 0},
        {"E", PARENB},
        {"O", PARENB | PARODD},
        {"M", PARENB | CMSPAR | PARODD},
        {"S", PARENB | CMSPAR},
    };
    static const std::map<std::string, tcflag_t> sizes{
        {"5", CS5}, {"6", CS6}, {"7", CS7}, {"8", CS8}};
    std::string parity = fields[1];
    for (char& c : parity)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto speed = speeds.find(fields[0]);
    const auto bits = parities.find(parity);
    const auto size = sizes.find(fields[2]);
    if (speed == speeds.end() || bits == parities.end() || size == sizes.end() ||
        (fields[3] != "1" && fields[3] != "2"))
        throw invalidSettings(settings);
    return {speed->second, bits->second, size->second, fields[3] == "2"};
}

void applyLine(int fd, const std::string& settings) {
    const LineSettings line = parseSettings(settings);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw RuntimeError(invalidPortNumber,
                           std::string("not a serial port: ") + std::strerror(errno));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | line.size | line.parity | (line.twoStopBits ? CSTOPB : 0);
    // Characters with line errors and breaks are dropped from the data; the driver counts them,
    // and the counts are raised as events.
    tio.c_iflag &= ~(BRKINT | PARMRK | IXON | IXOFF | ISTRIP);
    tio.c_iflag |= IGNBRK | IGNPAR | (line.parity ? INPCK : 0);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, line.speed);
    ::cfsetospeed(&tio, line.speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw invalidSettings(settings);
}

// The device at path, for this process alone, with the line settings; throws RuntimeError.
FileDescriptor openLine(const std::string& path, const std::string& settings) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw RuntimeError(invalidPortNumber, "cannot open " + path + ": " + std::strerror(errno));
    // Exclusive use: a lock that other programs honour, and TIOCEXCL for those that do not.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw RuntimeError(portInUse, path + " is in use by another program");
    ::ioctl(fd.get(), TIOCEXCL);
    applyLine(fd.get(), settings);
    return fd;
}

} // namespace

SerialControlLinux::SerialControlLinux(std::map<int, std::string> devices, EventDispatch& dispatch,
                                       std::string handler, Trace& trace)
    : m_devices(std::move(devices)), m_dispatch(dispatch), m_handler(std::move(handler)),
      m_trace(trace) {
    // Only real ports count line errors and modem-line changes; they are looked at a few times
    // a second.
    m_linePoll.setInterval(200);
    QObject::connect(&m_linePoll, &QTimer::timeout, [this] { pollLineState(); });
    m_device.on_readable = [this] { onReadable(); };
    m_device.on_lost = [this](bool) { lost(); };
    m_device.on_back = [this] { back(); };
}

SerialControlLinux::~SerialControlLinux() { close(); }

void SerialControlLinux::CommPort(int16_t port) {
    if (m_open)
        throw RuntimeError(portAlreadyOpen, "Port already open");
    if (port < 1 || port > 16)
        throw RuntimeError(invalidPortNumber, "Invalid port number");
    m_port = port;
}

void SerialControlLinux::Settings(const std::string& settings) {
    parseSettings(settings);
    m_settings = settings;
    if (m_device.watching())
        applySettings(m_device.fd()); // else they apply when the device is back
}

void SerialControlLinux::RThreshold(int16_t count) {
    if (count < 0)
        throw RuntimeError(RuntimeError::InvalidPropertyValue, "Invalid property value");
    m_threshold = count;
}

void SerialControlLinux::PortOpen(bool open) {
    if (open == m_open) {
        if (open)
            throw RuntimeError(portAlreadyOpen, "Port already open");
        return;
    }
    if (open)
        this->open();
    else
        close();
}

void SerialControlLinux::open() {
    m_device.watch(openDevice());
    startLinePoll();
    m_open = true;
    m_received.clear();
    m_trace.record("serial", "open", {{"path", m_devices[m_port]}});
    m_trace.events.raise(kioskEvent::DeviceStateChanged{
        kioskEvent::Device::serialPort, kioskEvent::DeviceState::open, {}});
}

void SerialControlLinux::close() {
    if (!m_open)
        return;
    m_device.close();
    m_linePoll.stop();
    m_open = false;
    m_received.clear();
    m_trace.record("serial", "close");
    m_trace.events.raise(kioskEvent::DeviceStateChanged{
        kioskEvent::Device::serialPort, kioskEvent::DeviceState::closed, {}});
}

FileDescriptor SerialControlLinux::openDevice() const {
    const auto device = m_devices.find(m_port);
    if (device == m_devices.end() || device->second.empty())
        throw RuntimeError(invalidPortNumber,
                           "COM" + std::to_string(m_port) + " is not configured");
    return openLine(device->second, m_settings);
}

std::string SerialControlLinux::check(const std::string& path, const std::string& settings) {
    openLine(path, settings);
    // "9600,N,8,1" as a technician reads it: 9600 8N1.
    std::vector<std::string> fields;
    std::stringstream in(settings);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return path + " opened at " + fields[0] + " " + fields[2] +
           static_cast<char>(std::toupper(static_cast<unsigned char>(fields[1][0]))) + fields[3];
}

FileDescriptor SerialControlLinux::reopen() const {
    try {
        return openDevice();
    } catch (const RuntimeError&) {
        return {}; // not back yet
    }
}

// The one place where the device's coming and going is reported.
void SerialControlLinux::lost() {
    m_linePoll.stop();
    logLine("COM" + std::to_string(m_port) + " went away from " + m_devices[m_port] +
            "; it is opened again once it is back");
    raise(comEvDeviceLost, 0);
}

void SerialControlLinux::back() {
    startLinePoll();
    m_trace.record("serial", "reopen", {{"path", m_devices[m_port]}});
    logLine("COM" + std::to_string(m_port) + " is back at " + m_devices[m_port]);
}

void SerialControlLinux::startLinePoll() {
    if (::ioctl(m_device.fd(), TIOCGICOUNT, &m_counts) == 0)
        m_linePoll.start();
}

void SerialControlLinux::applySettings(int fd) const { applyLine(fd, m_settings); }

void SerialControlLinux::drain() {
    char buffer[4096];
    while (const size_t got = m_device.read(buffer, sizeof buffer))
        m_received.append(buffer, got);
}

void SerialControlLinux::onReadable() {
    const size_t before = m_received.size();
    drain();
    if (m_threshold > 0 && m_received.size() >= static_cast<size_t>(m_threshold) &&
        m_received.size() > before)
        raise(comEvReceive, m_received.size());
}

std::string SerialControlLinux::Input() {
    if (!m_open)
        throw RuntimeError(portNotOpen, "Port not open");
    if (m_device.watching())
        drain();
    std::string text;
    text.swap(m_received);
    return text;
}

void SerialControlLinux::pollLineState() {
    serial_icounter_struct counts{};
    if (!m_device.watching() || ::ioctl(m_device.fd(), TIOCGICOUNT, &counts) != 0)
        return;
    const std::pair<int serial_icounter_struct::*, int16_t> events[] = {
        {&serial_icounter_struct::cts, comEvCTS},
        {&serial_icounter_struct::dsr, comEvDSR},
        {&serial_icounter_struct::dcd, comEvCD},
        {&serial_icounter_struct::rng, comEvRing},
        {&serial_icounter_struct::brk, comEventBreak},
        {&serial_icounter_struct::frame, comEventFrame},
        {&serial_icounter_struct::overrun, comEventOverrun},
        {&serial_icounter_struct::parity, comEventRxParity},
    };
    const serial_icounter_struct before = m_counts;
    m_counts = counts;
    for (const auto& [counter, event] : events) {
        if (counts.*counter != before.*counter)
            raise(event, 0);
    }
}

void SerialControlLinux::raise(int16_t event, size_t bytes) {
    m_trace.record("serial", "event",
                   {{"event", int64_t{event}}, {"bytes", static_cast<int64_t>(bytes)}});
    if (event == comEvDeviceLost)
        m_trace.events.raise(kioskEvent::DeviceStateChanged{
            kioskEvent::Device::serialPort, kioskEvent::DeviceState::lost, {}});
    m_event = event;
    if (on_comm)
        m_dispatch.Run(m_handler, on_comm);
}

} // namespace orivance
