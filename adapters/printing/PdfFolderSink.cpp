#include "adapters/printing/PdfFolderSink.h"

#include "adapters/core/FileDescriptor.h"
#include "controller/interfaces/RuntimeError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orivance {

namespace fs = std::filesystem;

namespace {

constexpr int digits = 8;
const std::string prefix = "receipt-";
const std::string suffix = ".pdf";
// Receipts are for the kiosk and whoever collects them from its group, less what the umask takes;
// so are the folders made for them, whatever the umask leaves (a umask of 0 would leave 0777).
constexpr mode_t receiptMode = 0640;
constexpr mode_t folderMode = 0750;

// The folder and those above it that are missing; 0 or the errno.
int makeFolders(const fs::path& folder) {
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), folderMode) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

RuntimeError folderError(const std::string& what, const fs::path& path, int error) {
    return RuntimeError(RuntimeError::PrinterError,
                        what + " " + path.string() + ": " + std::strerror(error));
}

std::string fileName(uint64_t number) {
    std::string count = std::to_string(number);
    count.insert(0, digits - std::min<size_t>(digits, count.size()), '0');
    return prefix + count + suffix;
}

// The number after the highest receipt-NNNNNNNN.pdf in the folder.
uint64_t nextNumber(const fs::path& folder) {
    uint64_t highest = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string count = name.substr(prefix.size(), digits);
        if (std::all_of(count.begin(), count.end(),
                        [](unsigned char c) { return std::isdigit(c); }))
            highest = std::max<uint64_t>(highest, std::stoull(count));
    }
    return highest + 1;
}

} // namespace

std::string PdfFolderSink::check() {
    // A missing folder is left to the kiosk to make: made here by root, it would be root's.
    fs::path above = m_folder;
    while (!above.empty() && ::access(above.c_str(), F_OK) != 0 && above != above.parent_path())
        above = above.parent_path();
    if (above.empty())
        above = ".";
    if (above != m_folder) {
        struct stat info {};
        if (::stat(above.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw folderError("cannot create the receipt folder", m_folder, ENOTDIR);
        if (::access(above.c_str(), W_OK | X_OK) != 0)
            throw folderError("cannot create the receipt folder", m_folder, errno);
        return "folder made at the first receipt, in " + above.string();
    }
    try {
        // Made as a receipt is, and gone again with its temporary name.
        const TemporaryFile probe(m_folder / ".receipt-", receiptMode);
    } catch (const std::system_error& error) {
        throw folderError("cannot write into", m_folder, error.code().value());
    }
    return "folder writable";
}

std::string PdfFolderSink::submit(const PrintJob& job) {
    const QByteArray pdf = m_renderer.pdf(job);
    if (const int error = makeFolders(m_folder); error != 0)
        throw folderError("cannot create the receipt folder", m_folder, error);
    if (m_next == 0)
        m_next = nextNumber(m_folder);

    // Written beside its final name and linked into place: link() never replaces a file, and a
    // half-written receipt is never seen. No fsync: a receipt is not worth holding the kiosk's
    // thread for the disk.
    std::optional<TemporaryFile> receipt;
    try {
        receipt.emplace(m_folder / ".receipt-", receiptMode);
    } catch (const std::system_error& error) {
        throw folderError("cannot write into", m_folder, error.code().value());
    }
    int error = writeAll(receipt->fd(), {pdf.constData(), static_cast<size_t>(pdf.size())});
    if (const int closed = receipt->close(); error == 0)
        error = closed;
    if (error != 0)
        throw folderError("cannot write a receipt into", m_folder, error);
    for (;; ++m_next) {
        const fs::path file = m_folder / fileName(m_next);
        const int linked = receipt->linkTo(file);
        if (linked == 0) {
            ++m_next;
            return file.string();
        }
        if (linked != EEXIST)
            throw folderError("cannot write a receipt into", m_folder, linked);
    }
}

} // namespace orivance
