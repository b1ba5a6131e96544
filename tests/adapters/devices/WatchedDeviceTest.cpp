#include "adapters/devices/WatchedDevice.h"

#include "testkit/EventLoop.h"
#include "testkit/Pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace {

// A device with its callbacks counted; reopen never finds it back.
struct Watched {
    Watched() {
        device.on_readable = [this] {
            char buffer[16];
            while (const size_t got = device.read(buffer, sizeof buffer))
                received.append(buffer, got);
            if (closeOnRead)
                device.close();
        };
        device.on_lost = [this](bool retrying) { losses.push_back(retrying); };
    }

    int reopened = 0;
    WatchedDevice device{[this] {
        ++reopened;
        return FileDescriptor();
    }};
    bool closeOnRead = false;
    std::string received;
    std::vector<bool> losses;
};

// Long enough for two retries, were any started.
constexpr int twoRetries = 2 * DeviceRetry::everyMs + 300;

} // namespace

// A card reader may be a plain pipe: once it has run dry it is reported lost, and not opened again.
TEST(WatchedDevice, APipeThatRunsDryIsLostOnceAndNeverLookedForAgain) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    FileDescriptor writer(ends[1]);
    Watched watched;
    watched.device.watch(FileDescriptor(ends[0]));
    ASSERT_EQ(writeAll(writer.get(), "swipe\n"), 0);
    writer.reset();
    ASSERT_TRUE(processUntil([&] { return !watched.losses.empty(); }, 10000));
    processFor(twoRetries);
    EXPECT_EQ(watched.received, "swipe\n");
    EXPECT_EQ(watched.losses, std::vector<bool>{false});
    EXPECT_EQ(watched.reopened, 0);
    EXPECT_FALSE(watched.device.watching());
}

// A port's user may close it from the handler of what it read, as the line hangs up.
TEST(WatchedDevice, ClosedByItsUserWhileReadingItIsNeitherLostNorLookedFor) {
    Pty line;
    Watched watched;
    watched.closeOnRead = true;
    watched.device.watch(
        FileDescriptor(::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)));
    ASSERT_TRUE(watched.device.watching());
    line.write("x");
    line.closeMaster();
    ASSERT_TRUE(processUntil([&] { return !watched.device.watching(); }, 10000));
    processFor(twoRetries);
    EXPECT_TRUE(watched.losses.empty());
    EXPECT_EQ(watched.reopened, 0);
}

} // namespace orivance
