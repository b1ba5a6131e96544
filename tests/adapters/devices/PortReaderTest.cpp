#include "adapters/core/DispatchLog.h"
#include "adapters/core/FileDescriptor.h"
#include "adapters/devices/PortIOLinux.h"
#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/TempFolder.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orivance {

// orivance-portd, the privileged port reader, for real, and the kiosk's side of its socket.

namespace {

constexpr int16_t sensorPort = static_cast<int16_t>(0x8048);
const std::string portd = std::string(KIOSK_PROGRAM_FOLDER) + "/orivance-portd";

void setPort(const TempFolder& folder, unsigned char value, int address = 0x8048) {
    std::string space(65536, '\0');
    space[address] = static_cast<char>(value);
    folder.write("ports", space);
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// A sequenced-packet connection to the socket, or an empty descriptor.
FileDescriptor connectTo(const std::string& path) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(path);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        socket.reset();
    return socket;
}

// The reader as a child process, ended with the test.
class Reader {
public:
    // listener: a socket to hand over as systemd does, or -1.
    explicit Reader(std::vector<std::string> arguments, int listener = -1) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (listener >= 0) {
                ::dup2(listener, 3);
                ::setenv("LISTEN_FDS", "1", 1);
                ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            }
            std::vector<char*> argv{const_cast<char*>(portd.c_str())};
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(portd.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Reader() { stop(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // Its exit status once it has ended by itself within 10 s, else -1.
    int exitStatus() {
        for (int tries = 0; tries < 1000; ++tries) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Waits until it answers at path.
    static bool answers(const std::string& path) {
        for (int tries = 0; tries < 1000; ++tries) {
            if (connectTo(path))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};

// A reading, given a loaded machine a few seconds to answer within the kiosk's short timeout.
int readingOf(PortIO& input, int16_t port) {
    for (int tries = 1;; ++tries) {
        try {
            return input.Inport(port);
        } catch (const RuntimeError&) {
            if (tries == 20)
                throw;
        }
    }
}

struct PortReader : ::testing::Test {
    std::string socket() const { return (folder.path() / "ports.sock").string(); }
    std::string ports() const { return (folder.path() / "ports").string(); }

    TempFolder folder;
    Trace trace{""};
};

TEST_F(PortReader, AnswersWithTheByteAtThePortFreshEachTime) {
    setPort(folder, 175);
    Reader reader({"--socket", socket(), "--ports", ports()});
    ASSERT_TRUE(Reader::answers(socket()));
    const auto input = openPortInput("unix:" + socket(), trace);
    for (const int value : {175, 143, 0, 255, 175}) {
        setPort(folder, static_cast<unsigned char>(value));
        EXPECT_EQ(readingOf(*input, sensorPort), value);
    }
}

TEST_F(PortReader, ServesItsOnePortAndNoRequestReachesAnother) {
    setPort(folder, 7, 0x60);
    Reader reader({"--socket", socket(), "--ports", ports(), "--port", "0x60"});
    ASSERT_TRUE(Reader::answers(socket()));
    const auto input = openPortInput("unix:" + socket(), trace);
    EXPECT_EQ(readingOf(*input, 0x60), 7);
    EXPECT_THROW(input->Inport(sensorPort), RuntimeError) << "another port is refused";
    EXPECT_EQ(readingOf(*input, 0x60), 7) << "and the next request is served again";

    // Requests of any other shape end the connection unanswered.
    for (const std::string& request : {std::string("\x00", 1), std::string("\x00\x60\x00", 3),
                                       std::string("\x80\x48", 2), std::string()}) {
        const FileDescriptor client = connectTo(socket());
        ASSERT_TRUE(client);
        ASSERT_EQ(::send(client.get(), request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        char answer = 0;
        EXPECT_EQ(::recv(client.get(), &answer, 1, 0), 0) << "request of " << request.size();
    }
    EXPECT_EQ(readingOf(*input, 0x60), 7);
}

TEST_F(PortReader, TakesTheSocketSystemdPasses) {
    setPort(folder, 143);
    FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(socket());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    // A client may connect before the reader has started, as with socket activation.
    const auto input = openPortInput("unix:" + socket(), trace);
    Reader reader({"--ports", ports()}, listener.get());
    EXPECT_EQ(readingOf(*input, sensorPort), 143);
}

// A reader that does not answer in time fails that reading; its late answer is never taken for
// the next one's.
TEST_F(PortReader, ALateAnswerIsNeverTakenForTheNextReading) {
    FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(socket());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    const auto input = openPortInput("unix:" + socket(), trace);
    try {
        input->Inport(sensorPort);
        ADD_FAILURE() << "a reading without an answer";
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find("no answer"), std::string::npos) << error.what();
    }
    const FileDescriptor first(::accept(listener.get(), nullptr, nullptr));
    unsigned char request[2];
    ASSERT_EQ(::recv(first.get(), request, sizeof request, 0), 2);
    EXPECT_EQ(request[0] << 8 | request[1], 0x8048);
    const unsigned char late = 99;
    ::send(first.get(), &late, 1, MSG_NOSIGNAL);

    std::thread reader([&] {
        const FileDescriptor second(::accept(listener.get(), nullptr, nullptr));
        unsigned char asked[2];
        if (::recv(second.get(), asked, sizeof asked, 0) == 2) {
            const unsigned char fresh = 42;
            ::send(second.get(), &fresh, 1, MSG_NOSIGNAL);
        }
    });
    EXPECT_EQ(input->Inport(sensorPort), 42);
    reader.join();
}

TEST_F(PortReader, WhileTheReaderIsDownReadsFailLoggedOnceAndResumeWhenItIsBack) {
    setPort(folder, 175);
    const auto input = openPortInput("unix:" + socket(), trace);
    DispatchLog log(trace);
    EventDispatch dispatch;
    dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        log.report(handler, message);
    };
    int value = -1;
    const auto poll = [&] {
        dispatch.Run("Timer1_Timer", [&] { value = input->Inport(sensorPort); });
    };

    testing::internal::CaptureStderr();
    poll();
    poll();
    poll();
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("error 53: cannot reach the port reader at " + socket()),
              std::string::npos)
        << logged;
    EXPECT_EQ(value, -1);

    {
        Reader reader({"--socket", socket(), "--ports", ports()});
        ASSERT_TRUE(Reader::answers(socket()));
        poll();
        EXPECT_EQ(value, 175);
        reader.stop();
        value = -1;
        testing::internal::CaptureStderr();
        poll();
        poll();
        logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, -1) << "a stopped reader gives no value";
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
    Reader again({"--socket", socket(), "--ports", ports()});
    ASSERT_TRUE(Reader::answers(socket())) << "its socket file left behind is taken over";
    setPort(folder, 143);
    poll();
    EXPECT_EQ(value, 143);
}

TEST_F(PortReader, AWrongCommandLineOrAMissingPortSpaceEndsItWithAnError) {
    setPort(folder, 175);
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    for (const Case& c :
         std::vector<Case>{{{"--port", "0x10000", "--socket", socket(), "--ports", ports()}, 2},
                           {{"--port", "-1", "--socket", socket(), "--ports", ports()}, 2},
                           {{"--port", "12ab", "--socket", socket(), "--ports", ports()}, 2},
                           {{"--sockets", socket()}, 2},
                           {{"--socket"}, 2},
                           {{"--socket", socket(), "--ports", ports() + ".missing"}, 1}}) {
        testing::internal::CaptureStderr();
        Reader reader(c.arguments);
        EXPECT_EQ(reader.exitStatus(), c.status) << c.arguments.back();
        testing::internal::GetCapturedStderr();
    }
    Reader first({"--socket", socket(), "--ports", ports()});
    ASSERT_TRUE(Reader::answers(socket()));
    testing::internal::CaptureStderr();
    Reader second({"--socket", socket(), "--ports", ports()});
    EXPECT_EQ(second.exitStatus(), 1) << "a socket a running reader answers on is not taken";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("another port reader answers"),
              std::string::npos);
}

} // namespace

} // namespace orivance
