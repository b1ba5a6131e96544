/*
 * Stores each print job as a PDF under the next free number in a folder and returns the path of
 * the new file. The folder is scanned for its highest number only while m_next is 0; after that
 * m_next carries the count from job to job. File system failures end in a RuntimeError naming the
 * path and the errno text.
 */
#include "platform/linux/printing/PdfFolderSink.h"

#include "platform/RuntimeError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orivance {

namespace fs = std::filesystem;

namespace {

constexpr int digits = 8;
const std::string prefix = "receipt-";
const std::string suffix = ".pdf";

RuntimeError folderError(const std::string& what, const fs::path& path, int error) {
    return RuntimeError(RuntimeError::PrinterError,
                        what + " " + path.string() + ": " + std::strerror(error));
}

std::string fileName(uint64_t number) {
    std::string count = std::to_string(number);
    // Pads with zeros to eight digits, so 42 gives receipt-00000042.pdf; the min keeps the
    // subtraction from wrapping for longer numbers.
    count.insert(0, digits - std::min<size_t>(digits, count.size()), '0');
    return prefix + count + suffix;
}

// The number after the highest receipt-NNNNNNNN.pdf in the folder.
uint64_t nextNumber(const fs::path& folder) {
    uint64_t highest = 0;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty loop, and so
    // number 1, not an exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string count = name.substr(prefix.size(), digits);
        // Eight digits and nothing else, so stoull can neither throw nor overflow.
        if (std::all_of(count.begin(), count.end(),
                        [](unsigned char c) { return std::isdigit(c); }))
            highest = std::max<uint64_t>(highest, std::stoull(count));
    }
    return highest + 1;
}

// 0, or the errno of the write that failed.
int writeAll(int fd, const QByteArray& data) {
    const char* next = data.constData();
    size_t left = static_cast<size_t>(data.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // write() may take only part of the data, so the next round continues behind it.
        next += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

} // namespace

std::string PdfFolderSink::submit(const PrintJob& job) {
    const QByteArray pdf = m_renderer.pdf(job);
    std::error_code created;
    fs::create_directories(m_folder, created);
    if (created)
        throw folderError("cannot create the receipt folder", m_folder, created.value());
    if (m_next == 0)
        m_next = nextNumber(m_folder);

    // Written beside its final name and linked into place: link() never replaces a file, and a
    // half-written receipt is never seen. No fsync: a receipt is not worth holding the kiosk's
    // thread for the disk.
    std::string temporary = (m_folder / ".receipt-XXXXXX").string();
    // Replaces the X's in the string itself, which therefore names the real file for link() and
    // unlink() below.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw folderError("cannot write into", m_folder, errno);
    int error = writeAll(fd, pdf);
    // mkstemp creates the file readable by its owner only.
    if (error == 0 && ::fchmod(fd, 0644) != 0)
        error = errno;
    // Closing can report a write error too, but an earlier error is kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    while (error == 0) {
        const fs::path file = m_folder / fileName(m_next);
        if (::link(temporary.c_str(), file.c_str()) == 0) {
            ::unlink(temporary.c_str());
            ++m_next;
            return file.string();
        }
        // A taken number is skipped: if 7 exists, 8 is tried next.
        if (errno == EEXIST)
            ++m_next;
        else
            error = errno;
    }
    ::unlink(temporary.c_str());
    throw folderError("cannot write a receipt into", m_folder, error);
}

} // namespace orivance
