// Faults on the whole program: the real orivance-kiosk, offscreen, meets a dying renderer, a hung
// or greedy presentation, devices that vanish and come back, a printer folder it cannot write and
// broken movie files. Each time it must not crash, must say what happened in one clear log line,
// and must go on answering everything else.

#include "testkit/PackageWriter.h"
#include "testkit/Patience.h"
#include "testkit/Pty.h"
#include "testkit/TempFolder.h"
#include "tools/DemoCards.h"

#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace orivance {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// The town as far as the faults need it: "11" on the serial line prints receipt 1, "12" is
// answered with the command "echo", a card with "card"; "hang" and "greedy" make it misbehave.
const std::string probeMovie = R"(<!doctype html><script>
  window.addEventListener('kiosk-variable', (e) => {
    const { name, value } = e.detail;
    if (name !== 'receive') return;
    if (value === '11') kiosk.fscommand('printcode', '1');
    if (value === '12') kiosk.fscommand('echo', String(Date.now()));
    if (value === '01' || value === '02') kiosk.fscommand('card', value);
  });
  kiosk.fscommand('started');
</script>)";

// A run folder with COM1 and MSR1 on linked pseudo-terminals, a visitor present at the sensor,
// receipts as PDF files, the trace and the log, and a program folder of its own.
struct FaultRun {
    TempFolder folder;
    fs::path program = folder.path() / "program";
    fs::path receipts = folder.path() / "receipts";
    fs::path ports = folder.path() / "ports";
    LinkedPty com1{folder.path() / "com1"};
    LinkedPty msr1{folder.path() / "msr1"};
    QProcess kiosk;

    explicit FaultRun(const std::string& movie = probeMovie) {
        fs::create_directories(program);
        fs::create_directories(receipts);
        for (const char* file : {"orivance-kiosk", "barcodeimage.bmp"})
            fs::copy_file(builtProgramFolder / file, program / file);
        if (!movie.empty())
            writePackage(program / "ORtown.swf", {{"index.html", movie}});
        setSensor(143);
    }

    ~FaultRun() {
        if (::testing::Test::HasFailure()) {
            const std::string all = trace();
            std::fprintf(stderr, "kiosk log:\n%s\ntrace (its end, without the sensor):\n",
                         log().c_str());
            std::istringstream lines(all.substr(all.size() > 20000 ? all.size() - 20000 : 0));
            for (std::string line; std::getline(lines, line);) {
                if (line.find(R"("src":"sensor")") == std::string::npos)
                    std::fprintf(stderr, "%s\n", line.substr(0, 300).c_str());
            }
        }
        if (kiosk.state() != QProcess::NotRunning) {
            kiosk.terminate();
            if (!kiosk.waitForFinished(10000))
                kiosk.kill();
        }
    }

    void setSensor(unsigned char value) const {
        std::string space(65536, '\0');
        space[0x8048] = static_cast<char>(value);
        folder.write("ports.new", space);
        fs::rename(folder.path() / "ports.new", ports);
    }

    void start() {
        folder.write("kiosk.conf",
                     "[window]\nmode=fullscreen\n[serial]\nCOM1=" + com1.link().string() +
                         "\n[msr]\nMSR1=serial:" + msr1.link().string() + "\n[ports]\ndevice=" +
                         ports.string() + "\n[printer]\noutput=pdf:" + receipts.string() +
                         "\n[diagnostics]\ntrace=" + (folder.path() / "trace.jsonl").string() +
                         "\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ORIVANCE_KIOSK_CONFIG",
                           QString::fromStdString((folder.path() / "kiosk.conf").string()));
        kiosk.setProcessEnvironment(environment);
        kiosk.setStandardOutputFile(QProcess::nullDevice());
        kiosk.setStandardErrorFile(QString::fromStdString((folder.path() / "kiosk.log").string()));
        // Ends with this test, however it ends: a kiosk left behind goes on reopening its devices
        // by path, and takes the pseudo-terminals that later tests get under the same names.
        kiosk.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        kiosk.start(QString::fromStdString((program / "orivance-kiosk").string()), {});
        ASSERT_TRUE(kiosk.waitForStarted());
    }

    std::string trace() const { return folder.read("trace.jsonl"); }
    std::string log() const { return folder.read("kiosk.log"); }

    size_t count(const std::string& text) const {
        const std::string all = trace();
        size_t found = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++found;
        return found;
    }

    // Waits until the trace holds the text count times; false after the timeout.
    bool waitFor(const std::string& text, size_t times = 1,
                 std::chrono::milliseconds timeout = patience) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (count(text) < times) {
            if (std::chrono::steady_clock::now() > until || kiosk.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = patience) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // The whole chain still answers: serial text reaches the page, and the page's command the
    // kiosk. Asked again each second: a command right behind a flood of
    // them is dropped with the flood.
    bool answers() const {
        const size_t before = count(R"("command":"echo")");
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            com1.write("12");
            if (waitFor(R"("command":"echo")", before + 1, 1s))
                return true;
        } while (std::chrono::steady_clock::now() < until && running());
        return false;
    }

    bool running() const { return kiosk.state() == QProcess::Running; }

    size_t receiptCount() const {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(receipts))
            n += entry.path().extension() == ".pdf";
        return n;
    }
};

// The kiosk's render processes: the web engine's zygote forks them, so they are its grandchildren.
std::vector<pid_t> renderers(pid_t kiosk) {
    std::vector<pid_t> found;
    const auto parentOf = [](const std::string& pid) {
        std::ifstream in("/proc/" + pid + "/stat");
        const std::string stat{std::istreambuf_iterator<char>(in), {}};
        const size_t end = stat.rfind(')');
        if (end == std::string::npos)
            return pid_t{0};
        std::istringstream fields(stat.substr(end + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        return parent;
    };
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t parent = parentOf(name);
        if (parent > 0 && parentOf(std::to_string(parent)) == kiosk)
            found.push_back(std::stoi(name));
    }
    return found;
}

TEST(Fault, TheRenderProcessKilledComesBackAndTheKioskAnswers) {
    FaultRun run;
    run.start();
    ASSERT_TRUE(run.waitFor(R"("command":"started")"));
    const auto killed = renderers(static_cast<pid_t>(run.kiosk.processId()));
    ASSERT_FALSE(killed.empty());
    for (const pid_t pid : killed)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(run.waitFor(R"("command":"started")", 2));
    EXPECT_TRUE(run.answers());
    EXPECT_NE(run.log().find("presentation renderer ended"), std::string::npos) << run.log();
    EXPECT_TRUE(run.running());
}

// Takes a real ten seconds: the time a page has to answer.
TEST(Fault, APageInAnEndlessLoopIsEndedAndShownAgainWhileTheDevicesGoOn) {
    FaultRun run(R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'receive' && e.detail.value === '11') for (;;) {}
        if (e.detail.name === 'receive' && e.detail.value === '12') kiosk.fscommand('echo');
      });
      kiosk.fscommand('started');
    </script>)");
    run.start();
    ASSERT_TRUE(run.waitFor(R"("command":"started")"));
    run.com1.write("11");
    ASSERT_TRUE(run.waitFor(R"("name":"receive","value":"11")"));
    // While the page hangs the kiosk reads its sensor and its devices as ever.
    const size_t reads = run.count(R"("src":"sensor","op":"read")");
    run.msr1.write(std::string(DemoCards::card1Swipe) + "\r\n");
    EXPECT_TRUE(run.waitFor(R"("name":"receive","value":"01")"));
    EXPECT_TRUE(run.waitFor(R"("src":"sensor","op":"read")", reads + 4));
    ASSERT_TRUE(run.waitFor(R"("src":"player","op":"hung")"));
    ASSERT_TRUE(run.waitFor(R"("command":"started")", 2));
    // The reload hands the page its last variables: "01" now, so it does not hang again.
    EXPECT_TRUE(run.answers());
    EXPECT_NE(run.log().find("has not answered for 10 s"), std::string::npos) << run.log();
    EXPECT_TRUE(run.running());
}

TEST(Fault, APageThatTakesMemoryWithoutEndIsCappedAndComesBack) {
    FaultRun run(R"(<!doctype html><script>
      kiosk.fscommand('started');
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'receive' && e.detail.value === '12') kiosk.fscommand('echo');
        if (e.detail.name !== 'receive' || e.detail.value !== '11') return;
        const held = [];
        setInterval(() => { for (let i = 0; i < 1e6; ++i) held.push({ i, s: 'x' + i }); }, 10);
      });
    </script>)");
    run.start();
    ASSERT_TRUE(run.waitFor(R"("command":"started")"));
    run.com1.write("11");
    // Its renderer ends at the script heap's cap, or, busy collecting what it cannot free, the
    // page stops answering and its renderer is ended: either way it comes back.
    ASSERT_TRUE(run.waitFor(R"("src":"player","op":"reload")"));
    ASSERT_TRUE(run.waitFor(R"("command":"started")", 2));
    run.com1.write("12"); // the last value, so the reload does not take memory again
    EXPECT_TRUE(run.waitFor(R"("command":"echo")"));
    const std::string log = run.log();
    const bool capped = log.find("presentation renderer ended") != std::string::npos;
    const bool hung = log.find("has not answered for 10 s") != std::string::npos;
    EXPECT_TRUE(capped || hung) << log;
    EXPECT_TRUE(run.running());
}

TEST(Fault, APageRaising100000CommandsInATightLoopPrintsABoundedFewAndTheKioskAnswers) {
    FaultRun run(R"(<!doctype html><script>
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'receive' && e.detail.value === '12') kiosk.fscommand('echo');
      });
      for (let i = 0; i < 100000; ++i) kiosk.fscommand('printcode', '1');
      kiosk.fscommand('started');
    </script>)");
    const auto started = std::chrono::steady_clock::now();
    run.start();
    ASSERT_TRUE(run.waitFor(R"("src":"player","op":"dropped")"));
    // The flood is over once a second passes without another report of dropped commands.
    for (size_t reports = 0; reports != run.count(R"("op":"dropped")");) {
        reports = run.count(R"("op":"dropped")");
        QThread::msleep(1500);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(run.answers());
    // The burst, and ten a second while the flood lasted: however long a loaded machine takes
    // to drain it, far fewer than were raised.
    const size_t printed = run.receiptCount();
    EXPECT_GE(printed, 20u);
    EXPECT_LE(printed, 21 + static_cast<size_t>(10 * seconds));
    EXPECT_NE(run.log().find("they were dropped"), std::string::npos) << run.log();
    EXPECT_LT(fs::file_size(run.folder.path() / "kiosk.log"), 10'000u);
    EXPECT_TRUE(run.running());
}

TEST(Fault, TheSerialDeviceAndTheCardReaderVanishAndComeBack) {
    FaultRun run;
    run.start();
    ASSERT_TRUE(run.waitFor(R"("command":"started")"));
    ASSERT_TRUE(run.answers());
    run.com1.pull();
    run.msr1.pull();
    ASSERT_TRUE(run.waitFor(R"("src":"msr","op":"lost")"));
    ASSERT_TRUE(run.waitFor(R"("event":1100)"));
    QThread::msleep(1500);
    EXPECT_EQ(run.count(R"("op":"reopen")"), 0u);
    run.com1.plug();
    run.msr1.plug();
    ASSERT_TRUE(run.waitFor(R"("src":"serial","op":"reopen")"));
    ASSERT_TRUE(run.waitFor(R"("src":"msr","op":"reopen")"));
    EXPECT_TRUE(run.answers());
    run.msr1.write(std::string(DemoCards::card1Swipe) + "\r\n");
    EXPECT_TRUE(run.waitFor(R"("command":"card","args":"01")"));
    const std::string log = run.log();
    for (const char* line :
         {"COM1 went away", "COM1 is back", "card reader went away", "card reader is back"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(run.running());
}

TEST(Fault, TheSensorsPortDeviceMissingFromTheStartAndVanishingMidRun) {
    FaultRun run;
    fs::remove(run.ports);
    run.start();
    ASSERT_TRUE(run.waitFor(R"("command":"started")"));
    ASSERT_TRUE(run.waitForLog("cannot open port device"));
    EXPECT_TRUE(run.answers());
    run.setSensor(143);
    ASSERT_TRUE(run.waitFor(R"("src":"sensor","op":"read","value":143)"));
    fs::remove(run.ports);
    const size_t errors = run.count(R"("src":"dispatch","op":"error")");
    ASSERT_TRUE(run.waitFor(R"("src":"dispatch","op":"error")", errors + 2));
    run.setSensor(175);
    ASSERT_TRUE(run.waitFor(R"("src":"sensor","op":"read","value":175)"));
    EXPECT_TRUE(run.answers());
    EXPECT_TRUE(run.running());
}

// A folder the kiosk cannot write (read-only even for root), then one that is full.
TEST(Fault, ThePdfFolderUnwritableAndTheDiskUnderItFull) {
    FaultRun run;
    if (::mount("kiosk-test", run.receipts.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{run.receipts};
    run.start();
    ASSERT_TRUE(run.waitFor(R"("command":"started")"));
    run.com1.write("11");
    ASSERT_TRUE(run.waitFor(R"("src":"dispatch","op":"error")"));
    EXPECT_TRUE(run.answers());
    const std::string unwritable = run.log();

    ASSERT_EQ(::mount("kiosk-test", run.receipts.c_str(), "tmpfs", MS_REMOUNT, "size=64k"), 0);
    {
        std::ofstream filler(run.receipts / "filler", std::ios::binary);
        filler << std::string(size_t{64} * 1024, 'x');
    }
    run.com1.write("11");
    ASSERT_TRUE(run.waitFor(R"("src":"dispatch","op":"error")", 2));
    EXPECT_TRUE(run.answers());
    EXPECT_EQ(run.receiptCount(), 0u) << "no half-written receipt";

    fs::remove(run.receipts / "filler");
    run.com1.write("11");
    ASSERT_TRUE(run.waitFor(R"("src":"printer","op":"job_end")"));
    QThread::msleep(200);
    EXPECT_EQ(run.receiptCount(), 1u) << "the next receipt prints whole";
    const std::string log = run.log();
    EXPECT_NE(unwritable.find("Read-only file system"), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    EXPECT_TRUE(run.running());
}

// A stop while the page keeps asking for files of the package: the kiosk ends as a stop ends it,
// with requests still in flight, large and small.
TEST(Fault, AStopWhileThePageLoadsEndsTheKioskCleanly) {
    for (const size_t size : {size_t{8} << 20, size_t{1} << 10}) {
        SCOPED_TRACE(size);
        FaultRun run("");
        writePackage(run.program / "ORtown.swf", {{"index.html", R"(<!doctype html><script>
                        kiosk.fscommand('started');
                        const fetchAgain = () => {
                          const xhr = new XMLHttpRequest();
                          xhr.open('GET', 'big.bin');
                          xhr.onloadend = fetchAgain;
                          xhr.send();
                        };
                        for (let i = 0; i < 8; ++i) fetchAgain();
                      </script>)"},
                                                  {"big.bin", std::string(size, 'x')}});
        run.start();
        ASSERT_TRUE(run.waitFor(R"("command":"started")"));
        ::kill(static_cast<pid_t>(run.kiosk.processId()), SIGTERM);
        ASSERT_TRUE(run.kiosk.waitForFinished(static_cast<int>(patience.count())));
        EXPECT_EQ(run.kiosk.exitStatus(), QProcess::NormalExit) << run.log();
        EXPECT_EQ(run.kiosk.exitCode(), 0) << run.log();
    }
}

TEST(Fault, BrokenMovieFilesLeaveABlackScreenAndALogLine) {
    std::string good;
    {
        TempFolder scratch;
        writePackage(scratch.path() / "m.swf", {{"index.html", probeMovie}});
        good = scratch.read("m.swf");
    }
    std::string corrupt = good;
    corrupt[60] = static_cast<char>(corrupt[60] ^ 0x55); // inside index.html's compressed data
    std::string noIndex;
    {
        TempFolder scratch;
        writePackage(scratch.path() / "m.swf", {{"other.html", probeMovie}});
        noIndex = scratch.read("m.swf");
    }
    const struct Case {
        std::string name;
        std::optional<std::string> file;
        bool logged; // a member failing its check shows a blank page without a word as yet
    } cases[] = {
        {"missing", std::nullopt, true},
        {"truncated", good.substr(0, good.size() / 2), true},
        {"not a zip", std::string(4096, '\x5a'), true},
        {"empty", "", true},
        {"corrupt", corrupt, false},
        {"without index.html", noIndex, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultRun run("");
        if (c.file)
            run.folder.write("program/ORtown.swf", *c.file);
        run.start();
        ASSERT_TRUE(run.waitFor(R"("src":"player","op":"Movie")"));
        // Serial text still reaches the player, which has nothing to hand it to.
        run.com1.write("12");
        EXPECT_TRUE(run.waitFor(R"("name":"receive","value":"12")"));
        QThread::msleep(500);
        EXPECT_TRUE(run.running());
        EXPECT_EQ(run.count(R"("command":"started")"), 0u);
        const std::string log = run.log();
        if (c.logged) {
            EXPECT_NE(log.find("ORtown.swf"), std::string::npos) << log;
            EXPECT_GE(run.count(R"("src":"player","op":"failed","path":")"), 1u);
        }
        EXPECT_EQ(log.find("Segmentation"), std::string::npos) << log;
    }
}

// The kiosk's process and the web engine's: every descendant of the kiosk.
std::vector<pid_t> kioskProcesses(pid_t kiosk) {
    std::vector<pid_t> found{kiosk};
    for (bool more = true; more;) {
        more = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::stoi(name);
            std::ifstream in("/proc/" + name + "/stat");
            const std::string stat{std::istreambuf_iterator<char>(in), {}};
            const size_t end = stat.rfind(')');
            if (end == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(end + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (std::count(found.begin(), found.end(), parent) &&
                !std::count(found.begin(), found.end(), pid)) {
                found.push_back(pid);
                more = true;
            }
        }
    }
    return found;
}

// The sockets of these processes that listen (TCP, Unix) or are bound at all (UDP), one line each;
// seen counts the ones found in the tables at all.
std::vector<std::string> listeningSockets(const std::vector<pid_t>& processes, size_t& seen) {
    std::set<std::string> inodes;
    for (const pid_t pid : processes) {
        std::error_code error;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (target.starts_with("socket:["))
                inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::vector<std::string> found;
    const std::string net = "/proc/" + std::to_string(processes.front()) + "/net/";
    for (const char* table : {"tcp", "tcp6", "udp", "udp6", "unix"}) {
        std::ifstream in(net + table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
            const bool isUnix = std::string(table) == "unix";
            if (f.size() < (isUnix ? 7u : 10u) || !inodes.count(f[isUnix ? 6 : 9]))
                continue;
            ++seen;
            const bool listens = isUnix ? (std::stoul(f[3], nullptr, 16) & 0x10000) != 0
                                 : std::string(table).starts_with("tcp") ? f[3] == "0A"
                                                                         : true;
            if (listens)
                found.push_back(std::string(table) + ": " + line);
        }
    }
    return found;
}

// Nothing reaches the kiosk from outside, nor does the presentation reach out: no socket of the
// kiosk or its engine listens, and none is bound for UDP, even while a page tries WebRTC, a
// WebSocket, fetch and a frame of its own.
TEST(Security, NoListeningOrUdpSocketWhileAPageTriesToReachOut) {
    FaultRun run(R"(<!doctype html><body><script>
      const tries = [];
      const attempt = (name, f) => { try { f(); tries.push(name + ':made'); }
                                     catch (e) { tries.push(name + ':' + e.name); } };
      attempt('rtc', () => new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:3478' }] }));
      const frame = document.createElement('iframe');
      document.body.append(frame);
      attempt('rtc in a frame', () => new frame.contentWindow.RTCPeerConnection());
      attempt('websocket', () => new WebSocket('ws://127.0.0.1:9/'));
      fetch('http://127.0.0.1:9/').catch(() => {});
      setTimeout(() => kiosk.fscommand('started', tries.join(',')), 1000);
      window.addEventListener('kiosk-variable', (e) => {
        if (e.detail.name === 'receive' && e.detail.value === '12') kiosk.fscommand('echo');
      });
    </script>)");
    run.start();
    ASSERT_TRUE(run.waitFor(R"("command":"started")"));
    EXPECT_TRUE(run.answers());
    const auto processes = kioskProcesses(static_cast<pid_t>(run.kiosk.processId()));
    EXPECT_GE(processes.size(), 3u) << "the kiosk and the engine's processes";
    size_t seen = 0;
    EXPECT_EQ(listeningSockets(processes, seen), std::vector<std::string>{});
    EXPECT_GT(seen, 0u) << "the engine's processes talk over Unix sockets of their own";
    EXPECT_NE(run.trace().find("rtc:ReferenceError,rtc in a frame:TypeError,websocket:made"),
              std::string::npos)
        << run.trace();
}

} // namespace

} // namespace orivance
