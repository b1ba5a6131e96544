/*
 * Turns a configured device name into card data events. Open() chooses a swipe source from the
 * address prefix, and ClaimDevice() opens and takes the device and gives its descriptor to
 * m_device, whose callbacks then read it and report its loss and return. Swipe text runs from the
 * source through swiped(), which parses and queues it, to deliver(), which hands out one swipe for
 * each arming by DataEventEnabled(true). Open() must succeed before ClaimDevice() can, and swipes
 * read while DeviceEnabled is off are dropped, not queued.
 */
#include "adapters/devices/CardReaderControlLinux.h"

#include "adapters/core/Log.h"
#include "adapters/devices/KeyboardWedgeSource.h"
#include "adapters/devices/StripeLineSource.h"
#include "controller/interfaces/RuntimeError.h"
#include "controller/interfaces/Secret.h"

#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace orivance {

namespace {

// Swipes that wait for the presentation to take the one before; more are dropped.
constexpr size_t maxWaiting = 4;

// The kind of reader an address names, and its path; none for anything else.
std::unique_ptr<SwipeSource> sourceFor(const std::string& address, std::string& path) {
    // The size test asks for at least one character after the prefix, so a bare "serial:" names no
    // reader.
    if (address.starts_with("serial:") && address.size() > 7) {
        path = address.substr(7);
        return std::make_unique<StripeLineSource>();
    }
    if (address.starts_with("evdev:") && address.size() > 6) {
        path = address.substr(6);
        return std::make_unique<KeyboardWedgeSource>();
    }
    return nullptr;
}

} // namespace

CardReaderControlLinux::CardReaderControlLinux(std::map<std::string, std::string> devices,
                                               EventDispatch& dispatch, std::string handler,
                                               Trace& trace)
    : m_devices(std::move(devices)), m_dispatch(dispatch), m_handler(std::move(handler)),
      m_trace(trace) {
    // These use m_source unchecked: a descriptor is watched only after ClaimDevice(), which
    // refuses until Open() has set the source.
    m_device.on_readable = [this] { m_source->read(m_device); };
    m_device.on_lost = [this](bool retrying) { lost(retrying); };
    m_device.on_back = [this] { back(); };
}

int32_t CardReaderControlLinux::Open(const std::string& deviceName) {
    int32_t status = OPOS_SUCCESS;
    const auto device = m_devices.find(deviceName);
    // An unknown name and a name mapped to an empty value both end as OPOS_E_NOSERVICE, without a
    // log line.
    const std::string address = device == m_devices.end() ? "" : device->second;
    // Tested before the source is assigned, because the next branch would otherwise replace a
    // source that may be in use.
    if (m_opened) {
        status = OPOS_E_ILLEGAL;
    } else if ((m_source = sourceFor(address, m_path))) {
        m_source->on_swipe = [this](std::string& text) { swiped(text); };
    } else {
        status = OPOS_E_NOSERVICE;
        // The controller goes on without a reader whatever the status; the log says why.
        if (!address.empty())
            logLine("card reader " + deviceName + ": \"" + address +
                    "\" is neither serial:DEVICE nor evdev:DEVICE; no card codes are sent");
    }
    // A second Open() returns OPOS_E_ILLEGAL but must not close the reader that is already open.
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

std::string CardReaderControlLinux::check(const std::string& address) {
    std::string path;
    const auto source = sourceFor(address, path);
    if (!source)
        throw RuntimeError(RuntimeError::InvalidPropertyValue,
                           "\"" + address + "\" is neither serial:DEVICE nor evdev:DEVICE");
    // Opened and taken as ClaimDevice does; nothing is read from it, and closing lets it go.
    const FileDescriptor fd = source->open(path);
    if (!fd)
        throw RuntimeError(RuntimeError::FileNotFound, path + ": " + std::strerror(errno));
    // One try only, without the wait that ClaimDevice() allows for another program to let go.
    if (!source->take(fd.get()))
        throw RuntimeError(RuntimeError::DeviceUnavailable, path + " is in use by another program");
    // For "serial:/dev/ttyUSB0" this gives "/dev/ttyUSB0 opened and taken (serial)".
    return path + " opened and taken (" + address.substr(0, address.find(':')) + ")";
}

// Claiming again after a success returns OPOS_SUCCESS without touching the device, even while it
// is away. After a failure m_claimed stays false, so a later call tries again.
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

// A device that cannot be opened fails at once; only the taking is repeated, and it blocks the
// calling thread. The clock is read after each try, so a timeout of 0 still gets one. With 50 ms
// the tries come at about 0, 20, 40 and 60 ms.
int32_t CardReaderControlLinux::openDevice(std::chrono::steady_clock::time_point deadline) {
    FileDescriptor fd = m_source->open(m_path);
    if (!fd)
        return OPOS_E_NOHARDWARE;
    while (!m_source->take(fd.get())) {
        if (std::chrono::steady_clock::now() >= deadline)
            return OPOS_E_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_device.watch(std::move(fd));
    return OPOS_SUCCESS;
}

// Gives m_device a descriptor that is already taken, or an empty one to say that it should try
// again later. It never waits, unlike openDevice().
FileDescriptor CardReaderControlLinux::reopen() const {
    FileDescriptor fd = m_source->open(m_path);
    if (!fd || !m_source->take(fd.get()))
        return {}; // not back yet
    return fd;
}

// The one place where the reader's coming and going is reported.
void CardReaderControlLinux::lost(bool retrying) {
    // Drops a half-read swipe, so that its start is not joined to the first text after the reader
    // returns. Swipes already in m_waiting are kept.
    m_source->reset();
    m_trace.record("msr", "lost");
    logLine("card reader went away from " + m_path +
            (retrying ? "; it is taken again once it is back" : ""));
}

void CardReaderControlLinux::back() {
    m_trace.record("msr", "reopen");
    logLine("card reader is back at " + m_path);
}

void CardReaderControlLinux::DataEventEnabled(bool enabled) {
    m_dataEventEnabled = enabled;
    // Swipes that came while events were off get their turn now, one for each arming.
    if (enabled && !m_waiting.empty())
        deliverLater();
}

void CardReaderControlLinux::swiped(std::string& text) {
    std::optional<CardSwipe> swipe = parseSwipe(text);
    // The parsed swipe has its own copies, so the raw text is wiped whether or not it parsed.
    wipe(text);
    if (!swipe || !m_deviceEnabled || m_waiting.size() >= maxWaiting)
        return; // garbled or not wanted: the reader stays armed for the next swipe
    // With decoding off the user still gets an event for the swipe, but the number and name are
    // empty.
    if (!m_decodeData)
        swipe = CardSwipe{};
    // CardSwipe declares a destructor and so has no implicit move: this copies, and the original
    // is wiped when swipe goes out of scope.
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
        // Cleared before deliver(), so that a handler that arms the reader again can queue the
        // next delivery.
        m_deliveryPending = false;
        deliver();
    });
}

void CardReaderControlLinux::deliver() {
    // Checked again here because the user may have turned events off since the delivery was
    // queued.
    if (!m_dataEventEnabled || m_waiting.empty())
        return;
    m_current = std::move(m_waiting.front());
    // Destroys the queued original, which wipes it; m_current holds a copy.
    m_waiting.pop_front();
    // Cleared before the handler runs; clearing it afterwards would undo a DataEventEnabled(true)
    // made inside the handler.
    m_dataEventEnabled = false;
    m_trace.record("msr", "data_event", {{"status", int64_t{OPOS_SUCCESS}}});
    if (on_data_event)
        m_dispatch.Run(m_handler, [this] { on_data_event(OPOS_SUCCESS); });
    // AccountNumber() and CardholderName() give the swipe's data only until here. A swipe is used
    // up even when on_data_event is not set.
    wipe(m_current.accountNumber);
    wipe(m_current.cardholderName);
}

} // namespace orivance
