// Shows a movie file in the kiosk's web player, offscreen, and saves the screen as a PNG: a
// preview for content authors, and the screenshots of the presentations.
//
//   orivance-snapshot MOVIE PNG [--size WIDTHxHEIGHT] [--after MS] [--set NAME=VALUE]...
//
// Variables are set right after the movie, in order, as the kiosk would set them.

#include "adapters/files/LocalPaths.h"
#include "adapters/player/PlayerControlLinux.h"
#include "tools/FixedScreen.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace orivance {

namespace {

struct Request {
    std::string movie;
    std::string png;
    int width = 1920;
    int height = 1080;
    int afterMs = 3000;
    std::vector<std::pair<std::string, std::string>> variables;
};

bool parse(int argc, char** argv, Request& request) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option given last, with no value after it, falls through to the positional branch:
        // "a.swf b.png --size" leaves three positionals, which the count below rejects.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--size" && hasValue) {
            // Both numbers must convert: "1280x720" gives 2, "1280" alone gives 1 and fails the
            // parse.
            if (std::sscanf(args[++i].c_str(), "%dx%d", &request.width, &request.height) != 2)
                return false;
        } else if (args[i] == "--after" && hasValue) {
            request.afterMs = std::stoi(args[++i]);
        } else if (args[i] == "--set" && hasValue) {
            const std::string& assignment = args[++i];
            // Only the first '=' splits, so "a=b=c" sets a to "b=c", and "a=" sets it to an empty
            // string.
            const size_t equals = assignment.find('=');
            if (equals == std::string::npos)
                return false;
            request.variables.emplace_back(assignment.substr(0, equals),
                                           assignment.substr(equals + 1));
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2)
        return false;
    request.movie = positional[0];
    request.png = positional[1];
    return true;
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    Request request;
    if (!parse(argc, argv, request)) {
        std::fprintf(stderr, "usage: orivance-snapshot MOVIE PNG [--size WIDTHxHEIGHT] "
                             "[--after MS] [--set NAME=VALUE]...\n");
        return 2;
    }
    // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
    // platform the caller has set is kept, for example to watch the movie on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PlayerControlLinux::prepareProcess();
    QApplication app(argc, argv);

    QWidget window;
    window.resize(request.width, request.height);
    const FixedScreen screen(request.width, request.height);
    const LocalPaths paths({});
    EventDispatch dispatch;
    Trace trace("");
    PlayerControlLinux player(window, screen, paths, dispatch, "FSCommand", trace);
    // The player's size is given in 15 units to the pixel: 1920 x 1080 becomes 28800 x 16200.
    player.Width(static_cast<float>(request.width * 15));
    player.Height(static_cast<float>(request.height * 15));
    window.show();
    player.Movie(request.movie);
    for (const auto& [name, value] : request.variables)
        player.SetVariable(name, value);

    int status = 0;
    // The delay counts from here, after the movie and variables were handed over, but the callback
    // can only run inside exec(). It captures locals by reference, which holds because main stays
    // in exec() until quit().
    QTimer::singleShot(request.afterMs, [&] {
        if (!window.grab().save(QString::fromStdString(request.png), "PNG")) {
            std::fprintf(stderr, "orivance-snapshot: cannot write %s\n", request.png.c_str());
            status = 1;
        }
        // Reached after a failed save too, so the process ends either way and status carries the
        // result.
        app.quit();
    });
    app.exec();
    return status;
}
