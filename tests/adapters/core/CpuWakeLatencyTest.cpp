/*
 * Builds CpuWakeLatency from a setting and a device path, then compares asked() and the bytes in
 * the file with a table. An accepted number arrives as one raw int32_t, not as text. A negative,
 * padded, suffixed or overflowing setting leaves the file empty, and so nothing is asked.
 */
#include "adapters/core/CpuWakeLatency.h"

#include "testkit/TempFolder.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orivance {

namespace {

// A plain file stands for the device: it receives what the kernel's device would.
TEST(CpuWakeLatency, AsksForANumberOfMicrosecondsAndNothingElse) {
    struct Case {
        std::string setting;
        bool asked;
        int32_t value;
    };
    for (const Case& c : std::vector<Case>{{"", false, 0},
                                           {"0", true, 0},
                                           {"20", true, 20},
                                           {"-1", false, 0},
                                           {"20us", false, 0},
                                           {" 5", false, 0},
                                           {"99999999999", false, 0}}) {
        TempFolder folder;
        const auto device = folder.write("cpu_dma_latency", "");
        {
            const CpuWakeLatency latency(c.setting, device.string());
            EXPECT_EQ(latency.asked(), c.asked) << c.setting;
        }
        // Read after the inner scope has closed, so the check also covers whatever the destructor
        // does to the file.
        const std::string written = folder.read("cpu_dma_latency");
        if (!c.asked) {
            EXPECT_EQ(written, "") << c.setting;
            continue;
        }
        // Stops the test here on a wrong size, since the memcpy below reads four bytes whatever
        // the string holds.
        ASSERT_EQ(written.size(), sizeof(int32_t)) << c.setting;
        int32_t value = -1;
        std::memcpy(&value, written.data(), sizeof value);
        EXPECT_EQ(value, c.value) << c.setting;
    }
}

TEST(CpuWakeLatency, ADeviceThatCannotBeOpenedAsksNothing) {
    const CpuWakeLatency latency("0", "/nonexistent/cpu_dma_latency");
    EXPECT_FALSE(latency.asked());
}

} // namespace

} // namespace orivance
