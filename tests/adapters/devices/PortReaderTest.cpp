/*
 * Runs the port reader program as a child process, or plays its part with a hand-driven socket,
 * and reads through openPortInput as the kiosk does. A request is two bytes, the port with its
 * high byte first, and an answer is one byte, each a packet on a Unix socket. Reader starts and
 * ends the program, FakeReader only listens, and the tests about logging pass failures through
 * EventDispatch into DispatchLog and count the lines on stderr. A test has to wait for
 * Reader::answers before it counts on a program that makes its own socket, and has to start
 * capturing stderr before it forks a child whose output it checks.
 */
#include "adapters/core/DispatchLog.h"
#include "adapters/core/FileDescriptor.h"
#include "adapters/devices/PortIOLinux.h"
#include "controller/interfaces/EventDispatch.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/Patience.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/CapturedStderr.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orivance {

// orivance-portd, the privileged port reader, for real, and the kiosk's side of its socket.

namespace {

constexpr int16_t sensorPort = static_cast<int16_t>(0x8048);
const std::string portd = std::string(KIOSK_PROGRAM_FOLDER) + "/orivance-portd";

// All other bytes are zero, so a read at a wrong address shows up as 0 instead of value.
void setPort(const TempFolder& folder, unsigned char value, int address = 0x8048) {
    std::string space(65536, '\0');
    space[address] = static_cast<char>(value);
    folder.write("ports", space);
}

// The structure starts zeroed and at most one byte less than sun_path is copied, so the path stays
// terminated.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// A sequenced-packet connection to the socket, or an empty descriptor.
FileDescriptor connectTo(const std::string& path) {
    // SOCK_SEQPACKET keeps message borders: one send arrives as one recv, which is what lets a
    // request be judged by its length.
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
        // From here two processes run this constructor. The child never returns from it: it either
        // becomes the program or leaves through _exit with 127, so it cannot go on to run the
        // tests a second time.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Socket activation passes descriptors from number 3 on, and LISTEN_PID must name the
            // process that receives them. It is therefore set in the child, whose pid execv keeps.
            // The duplicate made by dup2 does not inherit SOCK_CLOEXEC and so outlives execv.
            if (listener >= 0) {
                ::dup2(listener, 3);
                ::setenv("LISTEN_FDS", "1", 1);
                ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            }
            // The pointers refer to portd and to the child's own copy of the arguments, which both
            // live until execv replaces the process.
            std::vector<char*> argv{const_cast<char*>(portd.c_str())};
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execv(portd.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Reader() { stop(); }
    // A copy would signal and wait for the same pid a second time.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Can be called more than once, and again by the destructor. The guard matters: kill with a
    // pid of -1 would signal every process the test may reach. Since it waits for the child to
    // end, the caller knows on return that nothing serves the socket any more.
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
            // With WNOHANG, waitpid gives 0 while the child still runs, and the loop sleeps and
            // asks again.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The child is reaped and its pid may be given to another process, so the
                // destructor must not signal it.
                m_pid = -1;
                // Death by a signal also counts as -1, so it cannot pass for an expected exit
                // status. After a timeout m_pid is kept, and the destructor still ends the child.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Waits until it answers at path.
    static bool answers(const std::string& path) {
        for (int tries = 0; tries < 1000; ++tries) {
            // The probe connection is a temporary, dropped as soon as the condition is evaluated;
            // no request is sent on it.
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
            // The twentieth failure is passed on to the test. Tests that expect a failure call
            // Inport directly, because here a refusal would be asked for twenty times.
            if (tries == 20)
                throw;
        }
    }
}

// Each test gets its own folder, so socket paths never collide. Readers are locals of the test
// body and end before these members do.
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
    // The program is told to serve 0x60, so the sensor's usual address is now the foreign one.
    Reader reader({"--socket", socket(), "--ports", ports(), "--port", "0x60"});
    ASSERT_TRUE(Reader::answers(socket()));
    const auto input = openPortInput("unix:" + socket(), trace);
    EXPECT_EQ(readingOf(*input, 0x60), 7);
    EXPECT_THROW(input->Inport(sensorPort), RuntimeError) << "another port is refused";
    EXPECT_EQ(readingOf(*input, 0x60), 7) << "and the next request is served again";

    // Requests of any other shape end the connection unanswered.
    for (const std::string& request : {std::string("\x00", 1), std::string("\x00\x60\x00", 3),
                                       std::string("\x80\x48", 2), std::string()}) {
        // Each shape needs its own connection, since the reader ends it. The lengths are 1, 3, 2
        // and 0 bytes; they are given explicitly because a zero byte would otherwise end the
        // literal. The two-byte one is well formed but asks for 0x8048, which is not the port
        // served.
        const FileDescriptor client = connectTo(socket());
        ASSERT_TRUE(client);
        ASSERT_EQ(::send(client.get(), request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        char answer = 0;
        // A recv of 0 means the far end closed without a byte; an answer would give 1.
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
    // No --socket here: the listener made above arrives as descriptor 3. The bind and listen were
    // done before, so the kiosk's side has a path to connect to whether or not the child is up
    // yet.
    Reader reader({"--ports", ports()}, listener.get());
    EXPECT_EQ(readingOf(*input, sensorPort), 143);
}

// A reader that does not answer in time fails that reading; its late answer is never taken for
// the next one's.
TEST_F(PortReader, ALateAnswerIsNeverTakenForTheNextReading) {
    // Nobody accepts on this listener at first. A connect still succeeds through the backlog and
    // the request is queued, so the reading runs into its timeout and not into a refused
    // connection.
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
    // Takes up the connection that the failed reading left in the backlog; its request is still
    // there to be received.
    const FileDescriptor first(::accept(listener.get(), nullptr, nullptr));
    unsigned char request[2];
    ASSERT_EQ(::recv(first.get(), request, sizeof request, 0), 2);
    // The shift binds tighter than the bitwise or: 0x80 << 8 is 0x8000, and with 0x48 that makes
    // 0x8048.
    EXPECT_EQ(request[0] << 8 | request[1], 0x8048);
    const unsigned char late = 99;
    ::send(first.get(), &late, 1, MSG_NOSIGNAL);

    // Inport blocks this thread while it waits, so the answer has to come from another one. 42 is
    // sent only on a second connection, while the late 99 sits on the first: the value read tells
    // which connection was used.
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

// A listener at the socket path that the test drives itself.
struct FakeReader {
    // The listener is non-blocking, so accept returns at once when no connection waits. The
    // outcome of bind and listen is kept in bound for the test to assert, as gtest's ASSERT macros
    // cannot be used in a constructor.
    explicit FakeReader(const std::string& path) {
        const sockaddr_un address = addressOf(path);
        socket = FileDescriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        ::fcntl(socket.get(), F_SETFL, O_NONBLOCK);
        bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                    0 &&
                ::listen(socket.get(), 64) == 0;
    }
    // The connections waiting to be accepted.
    size_t waiting() const {
        // Counting uses the connections up: each one is accepted into a temporary and dropped, so
        // a second call would see only newer ones.
        size_t count = 0;
        while (FileDescriptor(::accept(socket.get(), nullptr, nullptr)))
            ++count;
        return count;
    }
    FileDescriptor socket;
    bool bound = false;
};

// A reader that takes the request and never answers costs one short wait, not one a poll: until
// it answers, reads fail at once, on the connection that waits.
TEST_F(PortReader, AStalledReaderIsWaitedForOnceNotAtEveryPoll) {
    FakeReader stalled(socket());
    ASSERT_TRUE(stalled.bound);
    const auto input = openPortInput("unix:" + socket(), trace);
    DispatchLog log(trace);
    EventDispatch dispatch;
    int failed = 0;
    // Counts the failures apart from the log, so the test can tell five failed polls from the
    // single line they may leave on stderr.
    dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        ++failed;
        log.report(handler, message);
    };
    CapturedStderr captured;
    for (int poll = 0; poll < 5; ++poll)
        dispatch.Run("Timer1_Timer", [&] { input->Inport(sensorPort); });
    const std::string logged = captured.text();
    EXPECT_EQ(failed, 5);
    EXPECT_EQ(stalled.waiting(), 1u) << "one connection, one request, for five polls";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

// However a reader that turns the kiosk away ends the connection (before the request is sent,
// after it, with it unread or read), the kiosk's log has one line for it.
TEST_F(PortReader, AReaderThatEndsEveryConnectionIsOneLogLine) {
    FakeReader refusing(socket());
    ASSERT_TRUE(refusing.bound);
    std::atomic<bool> done{false};
    std::thread ending([&] {
        // The turn picks the way to end the connection: 0 closes at once, 1 receives the request
        // first, 2 gives the request 5 ms to arrive and closes with it unread. A poll that times
        // out also moves the turn on, so the ways need not follow each other strictly.
        for (int turn = 0; !done; ++turn) {
            pollfd waiting{refusing.socket.get(), POLLIN, 0};
            // The 50 ms limit lets the loop notice done when no more connections come.
            if (::poll(&waiting, 1, 50) != 1)
                continue;
            FileDescriptor client(::accept(refusing.socket.get(), nullptr, nullptr));
            if (turn % 3 == 1) {
                unsigned char request[2];
                ::recv(client.get(), request, sizeof request, 0);
            } else if (turn % 3 == 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    const auto input = openPortInput("unix:" + socket(), trace);
    DispatchLog log(trace);
    EventDispatch dispatch;
    dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        log.report(handler, message);
    };
    CapturedStderr captured;
    for (int poll = 0; poll < 30; ++poll)
        dispatch.Run("Timer1_Timer", [&] { input->Inport(sensorPort); });
    const std::string logged = captured.text();
    // The thread uses refusing and done by reference, so it has to be joined before they go out of
    // scope.
    done = true;
    ending.join();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

// Another user who takes the path first (a world-writable folder) is not believed: the kiosk
// reads nothing from it.
TEST_F(PortReader, TheKioskTakesNoValueFromASocketOfAnotherUser) {
    // The other uid has to be able to pass through this folder to reach the socket below it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string open = (folder.path() / "open").string();
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, chmod's is not, so the world-writable sticky mode is set
    // in a second step.
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    const std::string path = open + "/ports.sock";
    const pid_t impostor = ::fork();
    if (impostor == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The group goes first: once the uid is given up, the right to change the group is gone.
        // The test needs that right itself; without it the child exits here and the wait for an
        // answer below fails.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        FakeReader reader(path);
        for (;;) {
            pollfd waiting{reader.socket.get(), POLLIN, 0};
            ::poll(&waiting, 1, -1);
            const FileDescriptor client(::accept(reader.socket.get(), nullptr, nullptr));
            unsigned char request[2];
            const unsigned char visitor = 143;
            // On Linux an accepted socket does not inherit O_NONBLOCK, so recv waits here and the
            // loop serves one client until it closes or sends something else.
            while (::recv(client.get(), request, sizeof request, 0) == 2)
                ::send(client.get(), &visitor, 1, MSG_NOSIGNAL);
        }
    }
    ASSERT_TRUE(Reader::answers(path));
    std::vector<int64_t> read;
    // Also collects each value reported as a SensorRead event, so that a foreign byte is caught
    // even if Inport throws after reporting it.
    trace.events.on_fleet = [&](const KioskEvent& event) {
        if (const auto* reading = std::get_if<kioskEvent::SensorRead>(&event))
            read.push_back(reading->value);
    };
    const auto input = openPortInput("unix:" + path, trace);
    try {
        input->Inport(sensorPort);
        ADD_FAILURE() << "a value from uid 65534";
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find("uid 65534 answers there"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(read.empty());
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
}

TEST_F(PortReader, WhileTheReaderIsDownReadsFailLoggedOnceAndResumeWhenItIsBack) {
    setPort(folder, 175);
    const auto input = openPortInput("unix:" + socket(), trace);
    DispatchLog log(trace);
    EventDispatch dispatch;
    dispatch.on_error = [&](const std::string& handler, const std::string& message) {
        log.report(handler, message);
    };
    // No byte can be -1. When Inport throws, the assignment in poll is not reached, so -1 left in
    // place means that no reading came through.
    int value = -1;
    const auto poll = [&] {
        dispatch.Run("Timer1_Timer", [&] { value = input->Inport(sensorPort); });
    };

    CapturedStderr captured;
    poll();
    poll();
    poll();
    std::string logged = captured.text();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("error 53: cannot reach the port reader at " + socket()),
              std::string::npos)
        << logged;
    EXPECT_EQ(value, -1);

    {
        Reader reader({"--socket", socket(), "--ports", ports()});
        ASSERT_TRUE(Reader::answers(socket()));
        // One poll with no retry: the first reading after the reader is up must already succeed.
        poll();
        EXPECT_EQ(value, 175);
        reader.stop();
        value = -1;
        // A fresh capture for the second outage. The good read in between ends the first one, so
        // this outage gets a line of its own, and again only one for two polls.
        CapturedStderr captured2;
        poll();
        poll();
        logged = captured2.text();
        EXPECT_EQ(value, -1) << "a stopped reader gives no value";
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
    // The stopped reader leaves its socket file at the path, where a plain bind would fail because
    // the address is in use.
    Reader again({"--socket", socket(), "--ports", ports()});
    ASSERT_TRUE(Reader::answers(socket())) << "its socket file left behind is taken over";
    setPort(folder, 143);
    poll();
    EXPECT_EQ(value, 143);
}

TEST_F(PortReader, AWrongCommandLineOrAMissingPortSpaceEndsItWithAnError) {
    setPort(folder, 175);
    // A FIFO for the port space, and folders where another user could put a socket first.
    const std::string fifo = (folder.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string open = (folder.path() / "open").string();
    const std::string sticky = (folder.path() / "sticky").string();
    // The sticky folder is refused as well: its mode stops others from removing a file, but not
    // from creating the socket first.
    for (const auto& [made, mode] : {std::pair{open, 0777}, std::pair{sticky, 01777}}) {
        ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(made.c_str(), static_cast<mode_t>(mode)), 0);
    }
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // Status 2 stands for a command line that cannot be used, 1 for a socket or port space that
    // cannot. 0x10000 is 65536, one past the highest port 0xffff; 12ab starts with digits but does
    // not end with them. In the last four cases the options are well formed and only the named
    // path is at fault.
    for (const Case& c :
         std::vector<Case>{{{"--port", "0x10000", "--socket", socket(), "--ports", ports()}, 2},
                           {{"--port", "-1", "--socket", socket(), "--ports", ports()}, 2},
                           {{"--port", "12ab", "--socket", socket(), "--ports", ports()}, 2},
                           {{"--sockets", socket()}, 2},
                           {{"--socket"}, 2},
                           {{"--socket", socket(), "--ports", ports() + ".missing"}, 1},
                           {{"--socket", socket(), "--ports", fifo}, 1},
                           {{"--socket", open + "/ports.sock", "--ports", ports()}, 1},
                           {{"--socket", sticky + "/ports.sock", "--ports", ports()}, 1}}) {
        CapturedStderr captured;
        Reader reader(c.arguments);
        // A reader that wrongly keeps running gives -1 after 10 s, which matches neither status.
        EXPECT_EQ(reader.exitStatus(), c.status) << c.arguments.back();
        captured.text();
    }
    Reader first({"--socket", socket(), "--ports", ports()});
    ASSERT_TRUE(Reader::answers(socket()));
    // Made after the first reader was started and before the second is forked, so only the second
    // one's message lands in it.
    CapturedStderr captured2;
    Reader second({"--socket", socket(), "--ports", ports()});
    EXPECT_EQ(second.exitStatus(), 1) << "a socket a running reader answers on is not taken";
    EXPECT_NE(captured2.text().find("another port reader answers"), std::string::npos);
}

// A live socket of another program, of another kind, at the path is neither replaced nor taken.
TEST_F(PortReader, AnotherProgramsSocketAtItsPathIsLeftAlone) {
    setPort(folder, 175);
    const std::string other = (folder.path() / "other.sock").string();
    // A stream socket turns away a sequenced-packet connect although its owner is alive, so a
    // failed connect alone does not prove that the path is abandoned.
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(other);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    CapturedStderr captured;
    Reader reader({"--socket", other, "--ports", ports()});
    EXPECT_EQ(reader.exitStatus(), 1);
    EXPECT_NE(captured.text().find("in use, not replaced"), std::string::npos);
    // Connects with the owner's own socket type; this succeeds only if the path still leads to the
    // listener above.
    const FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0)
        << "the other program still answers at its path";
}

// Clients that connect and never ask hold no place the kiosk needs: taken before it starts,
// they make way for it.
TEST_F(PortReader, IdleConnectionsMakeWayForTheKiosk) {
    setPort(folder, 143);
    Reader reader({"--socket", socket(), "--ports", ports()});
    ASSERT_TRUE(Reader::answers(socket()));
    std::vector<FileDescriptor> idle;
    // These are held open in the vector, silent, for the whole test. The kiosk's side connects
    // after them.
    for (size_t count = 0; count < 40; ++count)
        idle.push_back(connectTo(socket()));
    CapturedStderr captured;
    const auto input = openPortInput("unix:" + socket(), trace);
    int value = -1;
    // Single failures are accepted while room is being made; only a value within the deadline
    // counts. If none comes, value stays -1 and the check below fails.
    for (const auto deadline = std::chrono::steady_clock::now() + patience;
         value < 0 && std::chrono::steady_clock::now() < deadline;) {
        try {
            value = input->Inport(sensorPort);
        } catch (const RuntimeError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    reader.stop();
    captured.text();
    EXPECT_EQ(value, 143);
}

// Counts places where text occurs, moving on one character after each, so it equals the number of
// lines only for a text that appears once in a line.
size_t linesWith(const std::string& logged, const std::string& text) {
    size_t count = 0;
    for (size_t at = logged.find(text); at != logged.npos; at = logged.find(text, at + 1))
        ++count;
    return count;
}

// A trouble that a client makes again and again is one log line (and a summary a minute), however
// good reads and other details come between.
TEST_F(PortReader, TroubleThatRepeatsIsLoggedOnce) {
    setPort(folder, 175);
    struct Case {
        const char* trouble;
        size_t busy; // connections asking all along
        std::string logged;
    };
    for (const Case& c :
         {Case{"one user asking on more connections than its share", 12, "too many connections"},
          Case{"two wrong ports asked for in turn", 2, "refused a request"}}) {
        CapturedStderr captured;
        Reader reader({"--socket", socket(), "--ports", ports()});
        ASSERT_TRUE(Reader::answers(socket()));
        std::vector<FileDescriptor> busy;
        // True only if the request was sent and one byte came back; a connection closed by the
        // reader gives false. For 0x8048 the bytes are 0x80 and 0x48.
        const auto ask = [](const FileDescriptor& client, uint16_t port) {
            const unsigned char request[2] = {static_cast<unsigned char>(port >> 8),
                                              static_cast<unsigned char>(port & 0xff)};
            unsigned char answer = 0;
            return ::send(client.get(), request, 2, MSG_NOSIGNAL) == 2 &&
                   ::recv(client.get(), &answer, 1, 0) == 1;
        };
        for (size_t index = 0; index < c.busy; ++index)
            busy.push_back(connectTo(socket()));
        for (int round = 0; round < 40; ++round) {
            // A new connection each round, dropped at its end. In the first case it asks for the
            // right port but is the thirteenth beside the 12 held open. In the second the port
            // alternates, 0x61 in even rounds and 0x60 in odd ones, so consecutive refusals are
            // never for the same port.
            const FileDescriptor extra = connectTo(socket());
            EXPECT_FALSE(ask(extra, std::string(c.trouble).starts_with("one")
                                        ? 0x8048
                                        : (round % 2 ? 0x60 : 0x61)));
            // Good reads after each refusal: they must go on working, and must not make the next
            // refusal count as new trouble.
            for (const FileDescriptor& client : busy)
                EXPECT_TRUE(ask(client, 0x8048)) << c.trouble;
        }
        reader.stop();
        const std::string logged = captured.text();
        EXPECT_EQ(linesWith(logged, c.logged), 1u) << c.trouble << ":\n" << logged;
        // The program's own prefix may occur once in all, so the line found above is the only one
        // it wrote in 40 rounds.
        EXPECT_EQ(linesWith(logged, "orivance-portd:"), 1u) << c.trouble << ":\n" << logged;
    }
}

} // namespace

} // namespace orivance
