// orivance-devsim: the far side of the kiosk's simulated devices, driven by keyboard or script.

#include "tools/RunFolder.h"
#include "tools/devsim/DeviceSimulator.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orivance {

namespace {

// Set by the signal handler and by the q key, and checked by the loops below. A volatile
// sig_atomic_t is a type a handler may write to, so the handler does nothing else and the cleanup
// is left to the normal way out.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

const char* usage =
    "usage: orivance-devsim --dir FOLDER [--kiosk-config MODE] [--printer pdf|pty|tcp]\n"
    "                       [--printer-port PORT] [--script FILE]\n"
    "\n"
    "Creates the kiosk's simulated devices in FOLDER (com1, msr1, ports, and an ESC/POS\n"
    "receipt printer on the pseudo-terminal FOLDER/printer and on 127.0.0.1:PORT, any free\n"
    "port unless given, written to FOLDER/printer.port) and drives them.\n"
    "With --kiosk-config it then writes FOLDER/kiosk.conf, the kiosk's configuration for\n"
    "them, its window MODE fullscreen or window; its receipts go to PDF files in\n"
    "FOLDER/receipts, or with --printer pty or tcp to the simulated printer, which saves\n"
    "each receipt it cuts there as a PNG image.\n"
    "Without --script and on a terminal it is keyboard-driven; otherwise it runs the commands\n"
    "of the script or of standard input, one a line:\n"
    "  visitor arrives | visitor leaves | sensor unplugged | sensor N\n"
    "  serial TEXT                  send TEXT on COM1\n"
    "  swipe card1 | card2 | garbled\n"
    "  printer paper-out | paper-low | paper-in     (paper-in: a new roll)\n"
    "  printer cover-open | cover-closed | offline | online\n"
    "  printer paper-out-after LINES   the roll ends after LINES more raster lines\n"
    "  printer hang-after BYTES | printer resume\n"
    "  wait MS                      let MS milliseconds pass\n"
    "  timeout SECONDS              how long the next waits may take (default 10)\n"
    "  wait-for trace TEXT          until a trace line contains TEXT\n"
    "  wait-for trace N TEXT        until N trace lines contain TEXT\n"
    "  wait-for receipts N          until N receipts are in FOLDER/receipts\n"
    "  quit\n";

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is formatted as local time. The text takes 8 characters and a terminator, which fits
// the buffer.
std::string clockTime(std::filesystem::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&seconds));
    return text;
}

// Anything but the two named values is shown as unplugged, not just the 0xFF that the unplug
// command sends.
std::string sensorMeaning(unsigned char value) {
    if (value == DeviceSimulator::visitorPresent)
        return "visitor present";
    if (value == DeviceSimulator::kioskEmpty)
        return "kiosk empty";
    return "unplugged";
}

// A printer command of the script; false when it is none.
bool printerCommand(EscPosPrinter& printer, const std::string& what) {
    // The count stays -1 when no number follows the verb, so a bare paper-out-after or hang-after
    // is refused as unknown. paper-out-after needs at least 1, while hang-after also takes 0,
    // which hangs the printer at once.
    std::istringstream words(what);
    std::string verb;
    long count = -1;
    words >> verb >> count;
    if (verb == "paper-out")
        printer.setPaperOut(true);
    else if (verb == "paper-low")
        printer.setPaperLow(true);
    else if (verb == "paper-in") {
        // A new roll ends both conditions, since the low-paper state belonged to the old one.
        printer.setPaperOut(false);
        printer.setPaperLow(false);
    } else if (verb == "cover-open" || verb == "cover-closed")
        printer.setCoverOpen(verb == "cover-open");
    else if (verb == "offline" || verb == "online")
        printer.setOffline(verb == "offline");
    else if (verb == "paper-out-after" && count > 0)
        printer.paperOutAfter(count);
    else if (verb == "hang-after" && count >= 0)
        printer.stallAfter(count);
    else if (verb == "resume")
        printer.resume();
    else
        return false;
    return true;
}

// Runs script commands; returns the exit status.
int runScript(DeviceSimulator& devices, std::istream& script) {
    // The status is 0 at the end of the script, on quit or when a signal stops the loop between
    // commands, 1 when a wait gives up and 2 for an unknown command. The timeout holds for the
    // waits that follow it until the next timeout command.
    int timeoutSeconds = 10;
    // Polls done every 20 ms until the deadline or a stop request. The condition is tested before
    // the clock, so a wait that is already met succeeds even with a timeout of 0. The steady clock
    // keeps the deadline right when the system time is changed.
    const auto waitFor = [&](const std::string& what, auto done) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (!done()) {
            if (stopRequested || std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "orivance-devsim: gave up waiting for %s\n", what.c_str());
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    for (std::string line; !stopRequested && std::getline(script, line);) {
        // The first word is the command. The rest of the line is taken as it stands after the
        // blanks that follow the command, so spaces inside serial or trace text survive: "serial 1
        // 2" sends "1  2".
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command.empty() || command[0] == '#')
            continue;
        std::printf("devsim: %s\n", line.c_str());
        // Flushed for each command, so that a log fed through a pipe shows the current command
        // while a long wait is still running.
        std::fflush(stdout);
        if (command == "visitor" && rest == "arrives") {
            devices.setSensor(DeviceSimulator::visitorPresent);
        } else if (command == "visitor" && rest == "leaves") {
            devices.setSensor(DeviceSimulator::kioskEmpty);
        } else if (command == "sensor") {
            devices.setSensor(rest == "unplugged" ? DeviceSimulator::unplugged
                                                  : static_cast<unsigned char>(std::stoi(rest)));
        } else if (command == "serial") {
            devices.sendSerial(rest);
        } else if (command == "swipe") {
            devices.swipe(rest);
        } else if (command == "printer") {
            if (!printerCommand(devices.printer(), rest)) {
                std::fprintf(stderr, "orivance-devsim: unknown command: %s\n", line.c_str());
                return 2;
            }
        } else if (command == "wait") {
            // This sleep goes on for its full time even when a stop is requested; the loop sees
            // the request only afterwards. Text that is not a number makes std::stoi throw, which
            // ends the run through the handler in main.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        } else if (command == "timeout") {
            timeoutSeconds = std::stoi(rest);
        } else if (command == "wait-for" && rest.starts_with("trace ")) {
            // A leading number is a count only when digits alone come before the first space.
            // "trace 3 card" waits for three lines with "card", while "trace card 3" waits for one
            // line with "card 3". A number with nothing after it, as in "trace 12", is itself the
            // text to look for.
            std::string text = rest.substr(6);
            long count = 1;
            const size_t space = text.find(' ');
            if (space != std::string::npos && space > 0 &&
                text.find_first_not_of("0123456789") == space) {
                count = std::stol(text.substr(0, space));
                text = text.substr(space + 1);
            }
            if (!waitFor("trace " + rest.substr(6),
                         [&] { return devices.traceCount(text) >= count; }))
                return 1;
        } else if (command == "wait-for" && rest.starts_with("receipts ")) {
            // N is the total that receipts() must reach, not a number of further receipts, so a
            // script that waits twice has to raise it.
            const size_t count = std::stoul(rest.substr(9));
            if (!waitFor(rest, [&] { return devices.receipts().size() >= count; }))
                return 1;
        } else if (command == "quit") {
            return 0;
        } else {
            std::fprintf(stderr, "orivance-devsim: unknown command: %s\n", line.c_str());
            return 2;
        }
    }
    return 0;
}

// Gathers the state afresh and builds the whole screen in one string, handed to a single write, so
// that half-drawn screens are less likely to show. The trace and the receipts are looked up again
// on each call.
void drawScreen(const DeviceSimulator& devices) {
    const DeviceSimulator::KioskState kiosk = devices.kioskState();
    const auto receipts = devices.receipts();
    // Redrawn in place: the cursor home, each line cleared to its end and what is below the last
    // one cleared. Clearing the whole screen each time would push a copy into the scrollback.
    const std::string eol = "\x1b[K\r\n";
    std::string screen = "\x1b[H";
    screen +=
        "Orivance Kiosk device simulator    run folder " + devices.folder().string() + eol + eol;
    screen += "  Sensor       " + std::to_string(devices.sensor()) + " (" +
              sensorMeaning(devices.sensor()) + ")" + eol;
    screen += "  Last sent    " + (devices.lastSent().empty() ? "-" : devices.lastSent()) + eol;
    // Keeps what follows the last slash or backslash. Without either, find_last_of gives npos, and
    // npos + 1 wraps to 0, which keeps the whole name.
    const std::string movie =
        kiosk.movie.empty() ? "-" : kiosk.movie.substr(kiosk.movie.find_last_of("/\\") + 1);
    screen += "  Kiosk        movie " + movie + "   receive \"" + kiosk.receive +
              "\"   musiccode \"" + kiosk.musiccode + "\"" + eol + eol;
    screen += "  Printer      " + devices.printer().describe() + "   (pty " +
              (devices.folder() / "printer").string() +
              ", tcp 127.0.0.1:" + std::to_string(devices.printer().port()) + ")" + eol + eol;
    screen += "  Receipts printed: " + std::to_string(receipts.size()) + eol;
    // Shows the newest eight at most. With 11 receipts the loop starts at index 3; with fewer than
    // eight it starts at 0, because shown is then the full size.
    const size_t shown = std::min<size_t>(receipts.size(), 8);
    for (size_t i = receipts.size() - shown; i < receipts.size(); ++i)
        screen += "    " + clockTime(receipts[i].time) + "  " +
                  (devices.folder() / "receipts" / receipts[i].name).string() + eol;
    screen +=
        eol + "  [a] visitor arrives   [l] visitor leaves   [u] unplug the sensor" + eol +
        "  [1] serial \"11\"       [2] serial \"12\"      [t] type serial text" + eol +
        "  [c] swipe card 1      [d] swipe card 2     [g] garbled swipe" + eol +
        "  printer: [p] paper out / new roll   [w] paper low / not   [o] cover open / closed" +
        eol + "           [f] offline / online" + eol + "  [q] quit" + eol + "\x1b[J";
    (void)!::write(STDOUT_FILENO, screen.data(), screen.size());
}

// Reads a line of serial text, echoing it.
std::string promptLine() {
    // The terminal is in the mode set by runKeyboard, without echo or line editing, so both are
    // done by hand here. The screen is not redrawn until the line ends, which keeps the prompt in
    // place.
    const char* prompt = "\r\n  serial text: ";
    (void)!::write(STDOUT_FILENO, prompt, std::strlen(prompt));
    std::string text;
    char c = 0;
    // Reads one byte at a time and ends at a line end, at the end of input or when a signal
    // interrupts the read. The line end itself is not part of the text.
    while (!stopRequested && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\r' && c != '\n') {
        if ((c == 127 || c == 8) && !text.empty()) {
            text.pop_back();
            (void)!::write(STDOUT_FILENO, "\b \b", 3);
        } else if (c >= 32) {
            text += c;
            (void)!::write(STDOUT_FILENO, &c, 1);
        }
    }
    return text;
}

int runKeyboard(DeviceSimulator& devices) {
    // The settings are saved first and put back after the loop, or the shell would be left without
    // echo.
    termios saved{};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    // Keys arrive at once and unechoed. ISIG is left alone, so Ctrl-C still raises SIGINT and the
    // loop ends by way of stopRequested, which leads to the restore below.
    raw.c_lflag &= ~(ICANON | ECHO);
    // One byte is enough for read to return, and it waits for that byte without a time limit.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    bool paperOut = false;
    bool paperLow = false;
    bool coverOpen = false;
    bool offline = false;
    while (!stopRequested) {
        drawScreen(devices);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Both a timeout and a signal end up here. After half a second without a key the screen is
        // drawn again; after a signal the loop condition sees the stop request.
        if (::poll(&input, 1, 500) <= 0)
            continue; // refresh: receipts and codes change on their own
        char key = 0;
        // At the end of input poll keeps reporting the terminal as ready, so leaving the loop here
        // prevents endless redrawing.
        if (::read(STDIN_FILENO, &key, 1) != 1)
            break;
        switch (key) {
        case 'a':
            devices.setSensor(DeviceSimulator::visitorPresent);
            break;
        case 'l':
            devices.setSensor(DeviceSimulator::kioskEmpty);
            break;
        case 'u':
            devices.setSensor(DeviceSimulator::unplugged);
            break;
        case '1':
            devices.sendSerial("11");
            break;
        case '2':
            devices.sendSerial("12");
            break;
        case 't':
            devices.sendSerial(promptLine());
            break;
        case 'c':
            devices.swipe("card1");
            break;
        case 'd':
            devices.swipe("card2");
            break;
        case 'g':
            devices.swipe("garbled");
            break;
        case 'p':
            paperOut = !paperOut;
            if (paperOut)
                devices.printer().setPaperOut(true);
            else
                printerCommand(devices.printer(), "paper-in");
            break;
        case 'w':
            paperLow = !paperLow;
            devices.printer().setPaperLow(paperLow);
            break;
        case 'o':
            coverOpen = !coverOpen;
            devices.printer().setCoverOpen(coverOpen);
            break;
        case 'f':
            offline = !offline;
            devices.printer().setOffline(offline);
            break;
        case 'q':
            // Sets the same flag as a signal instead of returning, so that the terminal settings
            // are restored on the one way out.
            stopRequested = 1;
            break;
        default:
            break;
        }
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    (void)!::write(STDOUT_FILENO, "\r\n", 2);
    return 0;
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    std::string folder;
    std::string scriptPath;
    std::string windowMode;
    std::string printer = "pdf";
    // Stays 0 unless the option is given, which lets the system choose a free port.
    long printerPort = 0;
    // An option whose value is missing or not accepted matches no branch and reaches the last one,
    // which prints the usage and returns 2. "--printer-port 70000" ends there too, as it is over
    // 65535. Only --help prints to standard output and returns 0.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (arg == "--kiosk-config" && i + 1 < argc &&
                 (std::strcmp(argv[i + 1], "fullscreen") == 0 ||
                  std::strcmp(argv[i + 1], "window") == 0))
            windowMode = argv[++i];
        else if (arg == "--printer" && i + 1 < argc &&
                 (std::strcmp(argv[i + 1], "pdf") == 0 || std::strcmp(argv[i + 1], "pty") == 0 ||
                  std::strcmp(argv[i + 1], "tcp") == 0))
            printer = argv[++i];
        else if (arg == "--printer-port" && i + 1 < argc &&
                 (printerPort = std::strtol(argv[i + 1], nullptr, 10)) > 0 && printerPort < 65536)
            ++i;
        else if (arg == "--script" && i + 1 < argc)
            scriptPath = argv[++i];
        else {
            std::fputs(usage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }
    if (folder.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The flags are zero, so SA_RESTART is not set and a signal makes a blocking read or poll
    // return early. Without that, the keyboard loop could sit in a read and not see the stop
    // request.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Writing a status reply to a connection the kiosk has closed would otherwise end the process
    // with SIGPIPE; ignored, it comes back as a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // The devices live until this block is left. Each return below destroys them first, which
        // stops the printer's thread and removes its link, so a script has to wait for what it
        // expects before it ends.
        DeviceSimulator devices(folder, static_cast<uint16_t>(printerPort));
        const RunFolder run{folder};
        // Needs the running printer, because the tcp form carries the port really in use, which is
        // known only after the bind when none was given. For pdf the value is empty.
        const std::string output = printer == "pty"   ? "escpos:" + run.printer().string()
                                   : printer == "tcp" ? "escpos:tcp://127.0.0.1:" +
                                                            std::to_string(devices.printer().port())
                                                      : "";
        if (!windowMode.empty())
            run.writeConfig(windowMode, output);
        if (!scriptPath.empty()) {
            std::ifstream script(scriptPath);
            if (!script) {
                std::fprintf(stderr, "orivance-devsim: cannot read %s\n", scriptPath.c_str());
                return 2;
            }
            return runScript(devices, script);
        }
        // Keys are read only from a terminal. With piped or redirected input, the same commands as
        // in a script file are read from standard input.
        if (::isatty(STDIN_FILENO))
            return runKeyboard(devices);
        return runScript(devices, std::cin);
    } catch (const std::exception& error) {
        // Takes failures to create the devices as well as script errors that throw: "wait abc"
        // makes std::stoi throw and ends here with status 1.
        std::fprintf(stderr, "orivance-devsim: %s\n", error.what());
        return 1;
    }
}
