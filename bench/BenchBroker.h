/*
 * Runs a Mosquitto process for as long as the object lives. The constructor writes the
 * configuration into a temporary folder, spawns the broker and then tries its port up to 500
 * times, 10 ms apart, so that clients normally find it accepting connections. The destructor ends
 * the process and waits for it, so no broker outlives its benchmark.
 */
#pragma once

#include "testkit/Loopback.h"
#include "testkit/TempFolder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orivance {

// A Mosquitto of the benchmark's own on a loopback port, without accounts; `more` is more of its
// configuration (a bridge, say).
class BenchBroker {
public:
    explicit BenchBroker(const std::string& more = "") : m_port(freeLoopbackPort()) {
        // Started as root, Mosquitto switches to an account of its own by default; naming the
        // current account keeps it the user that wrote the folder.
        const passwd* self = ::getpwuid(::geteuid());
        const auto config = m_folder.write(
            "mosquitto.conf", "listener " + std::to_string(m_port) +
                                  " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                  "max_queued_messages 100000\nlog_type error\nuser " +
                                  (self ? self->pw_name : "root") + "\n" + more);
        const std::string configPath = config.string();
        char* argv[] = {const_cast<char*>("mosquitto"), const_cast<char*>("-c"),
                        const_cast<char*>(configPath.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "mosquitto", &actions, nullptr, argv, environ) != 0) {
            std::perror("mosquitto");
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && !acceptsOnLoopback(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~BenchBroker() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    BenchBroker(const BenchBroker&) = delete;
    BenchBroker& operator=(const BenchBroker&) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }

private:
    // Destroyed after the destructor's body, so the configuration outlasts the broker.
    TempFolder m_folder;
    int m_port;
    pid_t m_pid = -1;
};

} // namespace orivance
