#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orivance {

// A magnetic stripe card reader: opened by logical name, claimed, armed, and read after each swipe.
class CardReaderControl {
public:
    virtual ~CardReaderControl() = default;

    // Links the control to the reader configured under the logical name; returns a status.
    virtual int32_t Open(const std::string& deviceName) = 0;

    // Takes exclusive use of the reader, waiting at most the timeout; returns a status.
    virtual int32_t ClaimDevice(int32_t timeoutMs) = 0;

    // With all three set, the next swipe raises one data event.
    virtual void DeviceEnabled(bool enabled) = 0;
    virtual void DecodeData(bool decode) = 0;
    virtual void DataEventEnabled(bool enabled) = 0;

    // The data of the swipe just delivered: the account number, and the holder as "First Surname".
    virtual std::string AccountNumber() const = 0;
    virtual std::string CardholderName() const = 0;

    // Raised on the window's thread after a card has been read, with the reader's status.
    std::function<void(int32_t status)> on_data_event;
};

} // namespace orivance
