#include "adapters/core/OneCpu.h"

#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orivance {

namespace {

cpu_set_t allowedSet() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    return set;
}

int allowedCpus() {
    const cpu_set_t set = allowedSet();
    return CPU_COUNT(&set);
}

// Runs check in a child of its own, so that the test program keeps all its CPUs.
bool inChild(const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(check() ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OneCpu, NamesTheUse) {
    struct Case {
        std::string name;
        CpuUse use;
    };
    for (const Case& c : std::vector<Case>{
             {"one", CpuUse::One}, {"all", CpuUse::All}, {"", CpuUse::One}, {"ALL", CpuUse::One}})
        EXPECT_EQ(cpuUseNamed(c.name), c.use) << c.name;
}

// The thread that asks, a thread it starts and a process it starts afterwards all stay on one
// CPU.
TEST(OneCpu, KeepsTheCallerAndWhatItStartsOnOneCpu) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const CpuPlacement placement(CpuUse::One);
        int inThread = 0;
        std::thread([&] { inThread = allowedCpus(); }).join();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            ::_exit(allowedCpus() == 1 ? 0 : 1);
        int status = 0;
        ::waitpid(grandchild, &status, 0);
        const bool kept =
            allowedCpus() == 1 && inThread == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::_exit(kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A thread that leaves the event thread's CPU may use every other CPU the kiosk had; on a single
// CPU it stays where it is.
TEST(OneCpu, AThreadLeavesTheEventCpuForAllTheOthers) {
    EXPECT_TRUE(inChild([] {
        const cpu_set_t before = allowedSet();
        const CpuPlacement placement(CpuUse::One);
        const cpu_set_t event = allowedSet();
        cpu_set_t left;
        std::thread([&] {
            placement.leaveEventCpu();
            left = allowedSet();
        }).join();
        if (CPU_COUNT(&before) == 1)
            return CPU_EQUAL(&left, &event);
        cpu_set_t expected;
        CPU_XOR(&expected, &before, &event);
        return CPU_EQUAL(&left, &expected) && allowedCpus() == 1;
    }));
}

TEST(OneCpu, AllCpusKeepsEveryThreadWhereItMayRun) {
    EXPECT_TRUE(inChild([] {
        const cpu_set_t before = allowedSet();
        const CpuPlacement placement(CpuUse::All);
        placement.leaveEventCpu();
        const cpu_set_t after = allowedSet();
        return CPU_EQUAL(&before, &after);
    }));
}

} // namespace

} // namespace orivance
