#pragma once

#include "adapters/devices/SwipeSource.h"

#include <string>

namespace orivance {

// A serial stripe reader ("serial:/dev/ttyUSB0"): one swipe a line, at 9600 baud raw.
class StripeLineSource : public SwipeSource {
public:
    ~StripeLineSource() override;

    FileDescriptor open(const std::string& path) const override;
    bool take(int fd) const override;
    void read(WatchedDevice& device) override;
    void reset() override;

private:
    std::string m_line; // the swipe so far
    bool m_overflow = false;
};

} // namespace orivance
