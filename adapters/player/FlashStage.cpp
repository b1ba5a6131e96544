/*
 * Answers a page's requests by file name with built-in pages, the movie, a generated start.json or
 * files from the emulator's folder. Variables gather through set until start.json is read, which
 * marks the movie as started. After that, set refuses them until restart supplies a new collection
 * and clears the mark.
 */
#include "adapters/player/FlashStage.h"

#include "adapters/files/ApplicationLinux.h"
#include "adapters/player/MoviePackage.h"

#include <QFile>
#include <QJsonDocument>

#include <fstream>
#include <iterator>

namespace orivance {

std::filesystem::path FlashStage::emulatorFolder() {
    return std::filesystem::path(ApplicationLinux().Path()) / "ruffle";
}

// The movie is read first, so a movie that cannot be played is reported even when the emulator is
// missing too.
FlashStage::FlashStage(const std::filesystem::path& movie, std::filesystem::path emulator)
    : m_movie(movie), m_emulator(std::move(emulator)) {
    if (!std::filesystem::is_regular_file(m_emulator / "ruffle.js"))
        throw MovieError(movie.string() +
                         " is a Flash movie, and the Flash emulator is missing (no " +
                         (m_emulator / "ruffle.js").string() + ")");
}

bool FlashStage::set(const QString& name, const QString& value) {
    if (m_started)
        return false;
    m_variables.insert(name, value);
    return true;
}

void FlashStage::restart(const QJsonObject& variables) {
    // The new variables replace the old collection rather than being merged into it.
    m_variables = variables;
    m_started = false;
}

std::optional<std::string> FlashStage::read(std::string_view name) const {
    if (name == "index.html" || name == "flash.js") {
        QFile page(name == "flash.js" ? ":/player/flash.js" : ":/player/flash.html");
        page.open(QIODevice::ReadOnly);
        return page.readAll().toStdString();
    }
    if (name == "movie.swf")
        return m_movie.bytes();
    if (name == "start.json") {
        m_started = true;
        QJsonObject start{{"parameters", m_variables}, {"sound", m_movie.makesSound()}};
        // The key is "=" for a callback movie of version 8, empty for one of version 9, and absent
        // when there is no callback.
        if (m_movie.takesVariablesWhilePlaying())
            start.insert("prefix", m_movie.prefixesValues() ? "=" : "");
        return QJsonDocument(start).toJson(QJsonDocument::Compact).toStdString();
    }
    // The emulator's files lie side by side in its folder.
    constexpr std::string_view emulator = "ruffle/";
    if (!name.starts_with(emulator))
        return std::nullopt;
    const std::string_view file = name.substr(emulator.size());
    // The path check refuses "..", and the slash test refuses subfolders: "ruffle/a/b.js" leaves
    // "a/b.js", which is not served.
    if (!MoviePackage::isPackagePath(file) || file.find('/') != file.npos)
        return std::nullopt;
    const std::filesystem::path path = m_emulator / file;
    std::ifstream in(path, std::ios::binary);
    // Opening a directory as a stream can succeed on Linux, so the file type is tested as well.
    if (!std::filesystem::is_regular_file(path) || !in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace orivance
