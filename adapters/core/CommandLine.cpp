/*
 * Answers the options that need no display: run() either returns an exit status or hands the start
 * on to the kiosk by returning nothing. Options that need the configuration load it afresh, and a
 * std::exception while it is read or checked becomes status 2. compositorOptions() and
 * screenOffWindow() give the session its answers and also serve as checks of their keys.
 * check_more and self_test_rows must be set before run(), since an empty one is skipped without a
 * message.
 */
#include "adapters/core/CommandLine.h"

#include "adapters/core/Log.h"

#include <map>
#include <string_view>
#include <vector>

namespace orivance {

namespace {

// Goes to out with status 0 for --help, and to err with status 64 for arguments that run() does
// not accept.
constexpr std::string_view usage =
    R"(usage: orivance-kiosk [--check-config [--quiet] | --self-test | --version | --help]

Without options: runs the kiosk on the session's display (the unit orivance-kiosk.service).
  --check-config  reads the whole configuration (kiosk.conf and kiosk.conf.d/*.conf), checks
                  it and says which devices, files and services the kiosk would open;
                  exit status 2 on an error. --quiet: errors only.
  --self-test     reads the configuration as --check-config does, then opens each configured
                  device briefly (sensor port, COM1, card reader, printer, fleet broker) and
                  prints one row per check: ok, failed or not configured, and what it found.
                  Exit status 0 when no check failed, 1 when one did, 2 on a configuration
                  error. Run it while the kiosk is stopped: a device the kiosk holds is in use.
  --compositor-options
                  cage's options for the [display] settings, one per line (the session's).
  --screen-off-now
                  exit status 0 and the window's end (HH:MM) inside the screen-off window,
                  1 outside it (the session's).
  --version       the kiosk's version.
  --help          this text.
The configuration is $ORIVANCE_KIOSK_CONFIG, else /etc/orivance-kiosk/kiosk.conf; see kiosk.conf(5).
)";

std::string orNone(const std::string& value, const std::string& none = "none") {
    return value.empty() ? none : value;
}

} // namespace

// Values are compared as exact text, so "090" or "All" is refused. Some callers drop the result
// and call this only for its exceptions.
std::vector<std::string> CommandLine::compositorOptions(const Config& config) {
    static const std::map<std::string, int> turns{{"0", 0}, {"90", 1}, {"180", 2}, {"270", 3}};
    const auto turn = turns.find(config.value("display/rotation"));
    if (turn == turns.end())
        throw config.invalid("display/rotation", "not 0, 90, 180 or 270");
    const std::string& outputs = config.value("display/outputs");
    if (outputs != "all" && outputs != "last")
        throw config.invalid("display/outputs", "not all or last");
    // Each -r is a quarter turn: "180" maps to 2 and, with outputs "all", gives -r -r -m extend;
    // "0" gives no -r at all.
    std::vector<std::string> options(static_cast<size_t>(turn->second), "-r");
    options.insert(options.end(), {"-m", outputs == "all" ? "extend" : "last"});
    return options;
}

std::optional<ScreenOffWindow> CommandLine::screenOffWindow(const Config& config) {
    try {
        // parse() gets the bare value, so its std::invalid_argument is rethrown as a ConfigError
        // that names the key and, where a file set it, the file and line.
        return ScreenOffWindow::parse(config.value("display/screen_off"));
    } catch (const std::invalid_argument& error) {
        throw config.invalid("display/screen_off", error.what());
    }
}

std::optional<int> CommandLine::run(int argc, char** argv, std::ostream& out,
                                    std::ostream& err) const {
    // Skips the program name, so argc must be at least 1. The views point into argv; nothing is
    // copied.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.empty())
        return std::nullopt;
    const auto& first = arguments.front();
    // Each option is matched together with its argument count: "--version now" fits no branch and
    // ends at the usage text with 64.
    if (first == "--version" && arguments.size() == 1) {
        out << "orivance-kiosk " << KIOSK_VERSION << "\n";
        return 0;
    }
    if (first == "--help" && arguments.size() == 1) {
        out << usage;
        return 0;
    }
    if (first == "--compositor-options" && arguments.size() == 1) {
        try {
            // The list is complete before the first line is printed, so a bad value leaves out
            // empty and the session never gets half the options.
            for (const auto& option : compositorOptions(Config::load()))
                out << option << "\n";
            return 0;
        } catch (const std::exception& error) {
            err << "orivance-kiosk: " << error.what() << "\n";
            return 2;
        }
    }
    if (first == "--screen-off-now" && arguments.size() == 1) {
        try {
            const auto window = screenOffWindow(Config::load());
            // No window at all counts as outside it. The test for an empty optional must come
            // first, as the second half dereferences it.
            if (!window || !window->contains(ScreenOffWindow::now()))
                return 1;
            out << window->endText() << "\n";
            return 0;
        } catch (const std::exception& error) {
            err << "orivance-kiosk: " << error.what() << "\n";
            return 2;
        }
    }
    // The condition admits a second argument only if it is --quiet, so a size of 2 is enough to
    // mean quiet.
    if (first == "--check-config" &&
        (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == "--quiet")))
        return checkConfig(arguments.size() == 2, out, err);
    if (first == "--self-test" && arguments.size() == 1)
        return selfTest(out, err);
    // Qt's own options (-platform ...) are the kiosk run's.
    if (!first.starts_with("--"))
        return std::nullopt;
    err << usage;
    return 64;
}

int CommandLine::checkConfig(bool quiet, std::ostream& out, std::ostream& err) const {
    try {
        const Config config = Config::load();
        // The results are dropped: these calls are here for what they throw. All checks come
        // before the first output, so a faulty configuration prints no summary.
        compositorOptions(config);
        screenOffWindow(config);
        // Also a check, as staffCode() throws on a malformed code. Only whether there is a code is
        // kept for the summary, which must not print the code itself.
        const bool staffExit = !config.staffCode().empty();
        if (check_more)
            check_more(config);
        if (quiet)
            return 0;
        out << "configuration read from:";
        for (const auto& file : config.files())
            out << " " << file;
        if (config.files().empty())
            out << " nothing (" << config.path() << " does not exist; every key its default)";
        out << "\n";
        const auto show = [&](std::string_view what, const std::string& value) {
            // Pads the label to a column of 14: "COM1" gets 10 spaces. A label must not be longer
            // than 14 characters, because the subtraction is unsigned and would wrap.
            out << "  " << what << std::string(14 - what.size(), ' ') << value << "\n";
        };
        show("window", config.value("window/mode"));
        show("display", "rotated " + config.value("display/rotation") + ", outputs " +
                            config.value("display/outputs") + ", off " +
                            orNone(config.value("display/screen_off"), "never"));
        show("COM1", config.value("serial/COM1"));
        show("MSR1", orNone(config.value("msr/MSR1")));
        show("sensor port", config.value("ports/device"));
        show("printer", config.value("printer/output"));
        for (const auto& [letter, folder] : config.drives())
            show(std::string("drive ") + letter + ":", folder);
        show("trace", orNone(config.value("diagnostics/trace"), "off"));
        // The id is shown only beside a broker, since without one there is no fleet link to name.
        show("fleet", config.value("fleet/broker").empty()
                          ? "none"
                          : config.value("fleet/broker") + " as " +
                                orNone(config.value("fleet/id"), "the host name"));
        show("shop", config.value("shop/host") + "/" + config.value("shop/page"));
        show("staff exit", staffExit ? "with the staff code" : "none (no staff code)");
        out << "the configuration is sound\n";
        return 0;
    } catch (const std::exception& error) {
        return configurationError(error, err);
    }
}

int CommandLine::selfTest(std::ostream& out, std::ostream& err) const {
    SelfTest table;
    try {
        const Config config = Config::load();
        compositorOptions(config);
        config.staffCode();
        if (check_more)
            check_more(config);
        // config ends with this try block, before table.run() below, so the rows must hold copies
        // of the values they use, not references into it.
        if (self_test_rows)
            self_test_rows(config, table);
    } catch (const std::exception& error) {
        return configurationError(error, err);
    }
    // Outside the try block, so that a failure while the rows run is not reported as a
    // configuration error.
    return table.run(out, selfTestBound);
}

// Returns the status as well as reporting, so that a catch block can end with a single return. The
// message goes to the journal or to err, not to both.
int CommandLine::configurationError(const std::exception& error, std::ostream& err) {
    // From the unit's ExecStartPre: an error entry, not the stream's debug chatter.
    if (logIsJournal())
        logLine(LogPriority::error, "configuration", error.what());
    else
        err << "orivance-kiosk: " << error.what() << "\n";
    return 2;
}

} // namespace orivance
