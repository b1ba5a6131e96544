#pragma once

#include "adapters/player/FlashMovie.h"
#include "adapters/player/MovieFiles.h"

#include <QJsonObject>
#include <QString>

#include <filesystem>

namespace orivance {

// What a Flash movie is shown with under the private scheme: the player's stage page (index.html
// and flash.js), the emulator's own files (ruffle/...), the movie (movie.swf) and how it starts
// (start.json: its initial variables, whether it has the SetVariable callback and any sound). The
// emulator takes initial variables only as the movie starts, so the stage hands over those set
// until the page asks for them; later ones reach the movie through the callback, if it has one.
class FlashStage : public MovieFiles {
public:
    // The emulator's files in the program folder.
    static std::filesystem::path emulatorFolder();

    // Reads and checks the movie; throws MovieError when it cannot be played.
    FlashStage(const std::filesystem::path& movie, std::filesystem::path emulator);

    // An initial variable for the movie; false once the movie has started.
    bool set(const QString& name, const QString& value);
    // True when variables set after the start reach the movie (through its callback).
    bool takesVariablesWhilePlaying() const { return m_movie.takesVariablesWhilePlaying(); }
    // The movie is shown again from its beginning, starting with these variables.
    void restart(const QJsonObject& variables);

    std::optional<std::string> read(std::string_view name) const override;

private:
    FlashMovie m_movie;
    std::filesystem::path m_emulator;
    QJsonObject m_variables;
    // Set when the page has taken start.json: reading it is the movie's start.
    mutable bool m_started = false;
};

} // namespace orivance
