#pragma once

#include <functional>
#include <string>

namespace orivance {

// The presentation player that fills the window: plays one movie at a time, takes presentation
// variables and raises presentation commands.
class PlayerControl {
public:
    virtual ~PlayerControl() = default;

    // Place and size in the window's client area, in twips.
    virtual void Left(float twips) = 0;
    virtual void Top(float twips) = 0;
    virtual void Width(float twips) = 0;
    virtual void Height(float twips) = 0;

    // A file path loads that movie in place of the current one and runs it from its beginning;
    // "" unloads the movie.
    virtual void Movie(const std::string& path) = 0;
    virtual std::string Movie() const = 0;

    // Stops the current movie, its animation and its sound.
    virtual void StopPlay() = 0;

    // Sets the variable in the current movie.
    virtual void SetVariable(const std::string& name, const std::string& value) = 0;

    // Raised by the movie with a command and its argument, on the window's thread.
    std::function<void(const std::string& command, const std::string& args)> on_fs_command;
};

} // namespace orivance
