#pragma once

#include "adapters/files/LocalPaths.h"
#include "adapters/player/PlayerControlLinux.h"
#include "testkit/EventLoop.h"
#include "testkit/PackageWriter.h"
#include "testkit/Patience.h"
#include "testkit/TempFolder.h"
#include "tools/FixedScreen.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orivance {

// The real web player in a shown window, with the commands it raises.
struct PlayerRig {
    using Command = std::pair<std::string, std::string>;

    TempFolder folder;
    QWidget window;
    FixedScreen screen{640, 480};
    LocalPaths paths{{}};
    EventDispatch dispatch;
    Trace trace{(folder.path() / "trace.jsonl").string()};
    PlayerControlLinux player{window, screen, paths, dispatch, "ShockwaveFlash1_FSCommand", trace};
    std::vector<Command> commands;

    PlayerRig() {
        window.resize(640, 480);
        window.show();
        player.Width(640 * 15);
        player.Height(480 * 15);
        player.on_fs_command = [this](const std::string& command, const std::string& args) {
            commands.emplace_back(command, args);
        };
    }

    // Writes a package into the rig's folder and returns its path.
    std::string movie(const std::string& name, const std::map<std::string, std::string>& files) {
        const auto file = folder.path() / name;
        writePackage(file, files);
        return file.string();
    }

    // Runs the event loop until the condition holds; false after the patience without.
    static bool waitFor(const std::function<bool()>& condition) {
        return processUntil(condition, static_cast<int>(patience.count()));
    }

    // Waits for the command to be raised count times in all.
    bool waitForCommand(const std::string& command, size_t count = 1) {
        return waitFor([&] { return argsOf(command).size() >= count; });
    }

    // The value of a script run in the page, once it has run (call it once the page has loaded).
    QVariant evaluate(const QString& script) {
        // Shared with the callback, which outlives this call if the page never answers.
        const auto result = std::make_shared<std::optional<QVariant>>();
        player.page().runJavaScript(script, [result](const QVariant& value) { *result = value; });
        waitFor([&] { return result->has_value(); });
        return result->value_or(QVariant());
    }

    std::vector<std::string> argsOf(const std::string& command) const {
        std::vector<std::string> args;
        for (const auto& [name, arg] : commands) {
            if (name == command)
                args.push_back(arg);
        }
        return args;
    }
};

} // namespace orivance
