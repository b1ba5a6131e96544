#pragma once

#include "adapters/core/Config.h"
#include "adapters/core/ScreenOffWindow.h"
#include "adapters/core/SelfTest.h"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orivance {

// What orivance-kiosk does without a display, for a technician on site and for the unit's
// ExecStartPre: --version, --help, --check-config [--quiet] and --self-test.
class CommandLine {
public:
    // More checks of a loaded configuration (other parts' sections); each throws
    // std::exception with what is wrong.
    std::function<void(const Config&)> check_more;

    // The rows of --self-test for a loaded configuration, one per device the kiosk opens.
    std::function<void(const Config&, SelfTest&)> self_test_rows;

    // How long one row of --self-test may take.
    static constexpr std::chrono::seconds selfTestBound{5};

    // The compositor's options for [display] (cage's -r and -m), as the session passes them;
    // throws ConfigError for a value the compositor cannot do.
    static std::vector<std::string> compositorOptions(const Config& config);

    // [display] screen_off=; throws ConfigError for a value that is no window.
    static std::optional<ScreenOffWindow> screenOffWindow(const Config& config);

    // The exit status where the arguments ask for one of these, nothing for a kiosk run.
    // Exit status 2: a configuration error; 64: arguments the kiosk does not know.
    std::optional<int> run(int argc, char** argv, std::ostream& out, std::ostream& err) const;

private:
    int checkConfig(bool quiet, std::ostream& out, std::ostream& err) const;
    int selfTest(std::ostream& out, std::ostream& err) const;
    // Exit status 2 for an error of the configuration, said where the technician looks.
    static int configurationError(const std::exception& error, std::ostream& err);
};

} // namespace orivance
