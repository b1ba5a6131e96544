#include "adapters/core/OneCpu.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orivance {

namespace {

int allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}

// In a child of its own, so that the test program keeps all its CPUs: the thread that asks,
// a thread it starts and a process it starts afterwards all stay on one CPU.
TEST(OneCpu, KeepsTheCallerAndWhatItStartsOnOneCpu) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        keepToOneCpu();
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

} // namespace

} // namespace orivance
