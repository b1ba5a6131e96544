// The movie package reader and its scheme handler on random and mutated zip archives: every file
// the archive names (among them "..", absolute and duplicate names, and sizes that lie) is asked
// for, as a page would, along with names the package must never serve.

#include "adapters/player/MoviePackage.h"
#include "adapters/player/PackageSchemeHandler.h"
#include "fuzz/MemoryFile.h"

#include <QUrl>

#include <cstdlib>
#include <zip.h>

using namespace orivance;

namespace {

// The names the archive holds, at most a few dozen of them.
std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return names;
    const zip_int64_t count = std::min<zip_int64_t>(zip_get_num_entries(archive, 0), 32);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(archive, i, 0))
            names.emplace_back(name);
    }
    zip_discard(archive);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemoryFile file(data, size);
    std::optional<MoviePackage> package;
    try {
        package.emplace(file.path());
    } catch (const MovieError&) {
        return 0;
    }
    PackageSchemeHandler handler;
    handler.serve("load", &*package);
    std::vector<std::string> names = namesIn(file.path());
    for (const char* outside : {"index.html", "../index.html", "/index.html", "a/../index.html"})
        names.emplace_back(outside);
    for (const std::string& name : names) {
        try {
            const auto content = package->read(name);
            if (content &&
                (content->size() > MoviePackage::maxFileSize || !MoviePackage::isPackagePath(name)))
                std::abort();
        } catch (const MovieError&) {
        }
        QUrl url("movie://load/");
        url.setPath("/" + QString::fromStdString(name));
        const auto answer = handler.answer("GET", url);
        if (answer.error == QWebEngineUrlRequestJob::NoError &&
            answer.body->bytes().size() > static_cast<qsizetype>(MoviePackage::maxFileSize))
            std::abort();
    }
    return 0;
}
