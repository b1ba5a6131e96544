/*
 * Turns JSON payloads into wishes and keeps, for each movie, the time of the newest wish recorded.
 * Parsing yields either a wish that passed every check or a reason as text. The book is loaded
 * from its file once, at construction; isNewer then looks only at the map in memory, while record
 * changes the map and rewrites the whole file. Since record does not compare times itself, isNewer
 * has to be asked first.
 */
#include "adapters/fleet/Wishes.h"

#include "adapters/fleet/FleetTopics.h"
#include "adapters/player/DeployedMovies.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace orivance {

std::variant<Wish, std::string> Wish::parse(const std::string& movie, std::string_view payload) {
    using namespace fleetTopics;
    if (payload.size() > 4096)
        return std::string("a wish larger than 4 KiB");
    // Broken JSON gives an empty object here, so it is refused below for having no time.
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray(payload.data(), qsizetype(payload.size()))).object();
    // The range is tested before the cast, because converting a double that int64_t cannot hold is
    // undefined. A fraction fails the last test: 1.5 is cast to 1, which differs.
    const QJsonValue when = object[keys::wish];
    // Whole milliseconds that a double holds exactly.
    if (!when.isDouble() || when.toDouble() < 1 || when.toDouble() > 9007199254740991.0 ||
        when.toDouble() != static_cast<double>(static_cast<int64_t>(when.toDouble())))
        return std::string("no \"wish\" time");
    Wish wish{static_cast<int64_t>(when.toDouble()), movie, false, {}};
    if (!DeployedMovies::isMovieName(movie) ||
        object[keys::movie].toString().toStdString() != movie)
        return std::string("a wish for another movie than its topic's");
    const QString source = object[keys::source].toString();
    if (source == sourceProgram) {
        wish.program = true;
        return wish;
    }
    wish.sha256 = object[keys::sha256].toString().toStdString();
    const bool hex = wish.sha256.size() == 64 &&
                     wish.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (source != sourceDeployed || !hex)
        return std::string("neither a program folder's movie nor a deployed one with its sha256");
    return wish;
}

WishBook::WishBook(std::filesystem::path file) : m_file(std::move(file)) {
    QFile in(QString::fromStdString(m_file.string()));
    // Without a file the book starts empty, and the first wish for a movie counts as newer.
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QJsonObject saved = QJsonDocument::fromJson(in.read(4096)).object();
    for (auto entry = saved.begin(); entry != saved.end(); ++entry)
        m_newest[entry.key().toStdString()] = static_cast<int64_t>(entry.value().toDouble());
}

bool WishBook::isNewer(const Wish& wish) const {
    const auto newest = m_newest.find(wish.movie);
    // An equal time is not newer, so the same wish delivered twice is taken once.
    return newest == m_newest.end() || wish.wish > newest->second;
}

void WishBook::record(const Wish& wish) {
    m_newest[wish.movie] = wish.wish;
    QJsonObject saved;
    for (const auto& [movie, when] : m_newest)
        saved[QString::fromStdString(movie)] = static_cast<double>(when);
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    // Written aside and renamed: a power cut leaves the old book or the new one.
    QSaveFile out(QString::fromStdString(m_file.string()));
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
        out.commit();
    }
}

} // namespace orivance
