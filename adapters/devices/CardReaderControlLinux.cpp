#include "adapters/devices/CardReaderControlLinux.h"

#include "adapters/core/Log.h"
#include "controller/interfaces/Secret.h"

#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orivance {

namespace {

// Swipes that wait for the presentation to take the one before; more are dropped.
constexpr size_t maxWaiting = 4;

// Tries to take the device for ourselves until the deadline.
bool takeExclusive(int fd, bool evdev, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const bool taken =
            evdev ? ::ioctl(fd, EVIOCGRAB, 1) == 0 : ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (taken)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return; // not a terminal: a plain pipe or file works as it is
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(fd, TCSANOW, &tio);
}

} // namespace

CardReaderControlLinux::CardReaderControlLinux(std::map<std::string, std::string> devices,
                                               EventDispatch& dispatch, Trace& trace)
    : m_devices(std::move(devices)), m_dispatch(dispatch), m_trace(trace) {}

CardReaderControlLinux::~CardReaderControlLinux() {
    m_notifier.reset();
    wipe(m_line);
}

int32_t CardReaderControlLinux::Open(const std::string& deviceName) {
    int32_t status = OPOS_SUCCESS;
    const auto device = m_devices.find(deviceName);
    const std::string address = device == m_devices.end() ? "" : device->second;
    if (m_opened) {
        status = OPOS_E_ILLEGAL;
    } else if (address.starts_with("serial:") && address.size() > 7) {
        m_kind = Kind::serial;
        m_path = address.substr(7);
    } else if (address.starts_with("evdev:") && address.size() > 6) {
        m_kind = Kind::evdev;
        m_path = address.substr(6);
    } else {
        status = OPOS_E_NOSERVICE;
        // The controller goes on without a reader whatever the status; the log says why.
        if (!address.empty())
            logLine("card reader " + deviceName + ": \"" + address +
                    "\" is neither serial:DEVICE nor evdev:DEVICE; no card codes are sent");
    }
    m_opened = m_opened || status == OPOS_SUCCESS;
    m_trace.record("msr", "open", {{"name", deviceName}, {"status", int64_t{status}}});
    m_trace.events.raise(kioskEvent::DeviceStateChanged{
        kioskEvent::Device::cardReader,
        status == OPOS_SUCCESS       ? kioskEvent::DeviceState::open
        : status == OPOS_E_NOSERVICE ? kioskEvent::DeviceState::absent
                                     : kioskEvent::DeviceState::failed,
        {}});
    return status;
}

int32_t CardReaderControlLinux::ClaimDevice(int32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int32_t status = OPOS_SUCCESS;
    if (!m_opened)
        status = OPOS_E_CLOSED;
    else if (!m_claimed) {
        status = openDevice(deadline);
        if (status == OPOS_E_NOHARDWARE)
            logLine("card reader: cannot open " + m_path + ": " + std::strerror(errno) +
                    "; no card codes are sent");
        else if (status == OPOS_E_TIMEOUT)
            logLine("card reader: " + m_path +
                    " is in use by another program; no card codes are sent");
    }
    m_claimed = m_claimed || status == OPOS_SUCCESS;
    m_trace.record("msr", "claim", {{"status", int64_t{status}}});
    m_trace.events.raise(kioskEvent::DeviceStateChanged{kioskEvent::Device::cardReader,
                                                        status == OPOS_SUCCESS
                                                            ? kioskEvent::DeviceState::armed
                                                            : kioskEvent::DeviceState::unavailable,
                                                        {}});
    return status;
}

int32_t CardReaderControlLinux::openDevice(std::chrono::steady_clock::time_point deadline) {
    const int flags = m_kind == Kind::evdev ? O_RDONLY : O_RDWR | O_NOCTTY;
    FileDescriptor fd(::open(m_path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return OPOS_E_NOHARDWARE;
    if (!takeExclusive(fd.get(), m_kind == Kind::evdev, deadline))
        return OPOS_E_TIMEOUT;
    if (m_kind == Kind::serial)
        makeRaw(fd.get());
    struct stat status {};
    m_isDevice = ::fstat(fd.get(), &status) == 0 && S_ISCHR(status.st_mode);
    m_fd = std::move(fd);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { onReadable(); });
    return OPOS_SUCCESS;
}

bool CardReaderControlLinux::reopen() {
    const int32_t status = openDevice(std::chrono::steady_clock::now());
    if (status != OPOS_SUCCESS)
        return false; // not back yet
    m_trace.record("msr", "reopen");
    logLine("card reader is back at " + m_path);
    return true;
}

void CardReaderControlLinux::DataEventEnabled(bool enabled) {
    m_dataEventEnabled = enabled;
    if (enabled && !m_waiting.empty())
        deliverLater();
}

void CardReaderControlLinux::onReadable() {
    if (m_kind == Kind::evdev) {
        input_event events[64];
        const ssize_t got = ::read(m_fd.get(), events, sizeof events);
        if (got <= 0) {
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                lost();
            return;
        }
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(input_event); ++i) {
            if (auto text = m_keys.feed(events[i].type, events[i].code, events[i].value))
                swiped(*text);
        }
        explicit_bzero(events, sizeof events); // nothing of a swipe stays in a buffer
        return;
    }
    char buffer[512];
    const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            lost();
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\r' || c == '\n') {
            if (m_lineOverflow)
                wipe(m_line);
            else if (!m_line.empty())
                swiped(m_line);
            m_lineOverflow = false;
        } else if (m_line.size() >= maxSwipeLength) {
            wipe(m_line);
            m_lineOverflow = true;
        } else if (!m_lineOverflow) {
            m_line += c;
        }
    }
    explicit_bzero(buffer, sizeof buffer);
}

void CardReaderControlLinux::lost() {
    // The reader was unplugged: a gone descriptor is readable for ever, so stop listening. The
    // notifier is inside its own signal here, so it goes once the event is over.
    m_notifier->setEnabled(false);
    m_notifier.release()->deleteLater();
    m_fd.reset();
    wipe(m_line); // half a swipe is no swipe
    m_lineOverflow = false;
    m_trace.record("msr", "lost");
    // A device comes back; a plain file or pipe that has run dry would only be read again.
    if (m_isDevice)
        m_retry.start();
    logLine("card reader went away from " + m_path +
            (m_isDevice ? "; it is taken again once it is back" : ""));
}

void CardReaderControlLinux::swiped(std::string& text) {
    std::optional<CardSwipe> swipe = parseSwipe(text);
    wipe(text);
    if (!swipe || !m_deviceEnabled || m_waiting.size() >= maxWaiting)
        return; // garbled or not wanted: the reader stays armed for the next swipe
    if (!m_decodeData)
        swipe = CardSwipe{};
    m_waiting.push_back(std::move(*swipe));
    if (m_dataEventEnabled)
        deliverLater();
}

void CardReaderControlLinux::deliverLater() {
    // Never from inside a handler that re-arms the reader: the next event comes after it returns.
    if (m_deliveryPending)
        return;
    m_deliveryPending = true;
    QTimer::singleShot(0, &m_context, [this] {
        m_deliveryPending = false;
        deliver();
    });
}

void CardReaderControlLinux::deliver() {
    if (!m_dataEventEnabled || m_waiting.empty())
        return;
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_dataEventEnabled = false;
    m_trace.record("msr", "data_event", {{"status", int64_t{OPOS_SUCCESS}}});
    if (on_data_event)
        m_dispatch.Run("OPOSMSR1_DataEvent", [this] { on_data_event(OPOS_SUCCESS); });
    wipe(m_current.accountNumber);
    wipe(m_current.cardholderName);
}

} // namespace orivance
