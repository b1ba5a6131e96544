#pragma once

#include <stdexcept>
#include <string>

namespace orivance {

// The error every platform call throws when it fails: a number and a description, like the
// run time's Err. Handlers never catch it; the dispatch point reports it.
class RuntimeError : public std::runtime_error {
public:
    RuntimeError(int number, const std::string& description)
        : std::runtime_error(description), m_number(number) {}

    int Number() const { return m_number; }
    std::string Description() const { return what(); }

    // The run time's numbers for the errors the kiosk raises itself.
    static constexpr int Overflow = 6;
    static constexpr int FileNotFound = 53;
    static constexpr int PathNotFound = 76;
    static constexpr int InvalidPropertyValue = 380;
    static constexpr int InvalidPicture = 481;
    static constexpr int PrinterError = 482;
    static constexpr int DeviceUnavailable = 68;
    static constexpr int FileAlreadyExists = 58;
    static constexpr int PermissionDenied = 70;

private:
    int m_number;
};

} // namespace orivance
