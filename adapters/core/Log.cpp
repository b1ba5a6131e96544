/*
 * Sends a log line either to the journal, as an entry with fields, or to stderr as plain text. The
 * full logLine asks logIsJournal() which it is; the short one works out a part and calls the full
 * one. On stderr the priority, part and fields are dropped.
 */
#include "adapters/core/Log.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace orivance {

// Whether stderr is the journal stream systemd gave the service (it says which in
// $JOURNAL_STREAM), rather than a terminal or a file the kiosk was started with.
bool logIsJournal() {
    // Worked out once, on the first call; threads that call meanwhile wait for the answer.
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        struct stat status {};
        if (!stream || ::fstat(2, &status) != 0)
            return false;
        unsigned long long device = 0, inode = 0;
        return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == status.st_dev &&
               inode == status.st_ino;
    }();
    return journal;
}

void logLine(LogPriority priority, const std::string& part, const std::string& text,
             const LogFields& fields) {
    if (!logIsJournal()) {
        std::fprintf(stderr, "orivance-kiosk: %s\n", text.c_str());
        return;
    }
    std::vector<std::string> entries{
        "MESSAGE=" + text,
        "PRIORITY=" + std::to_string(static_cast<int>(priority)),
        "SYSLOG_IDENTIFIER=orivance-kiosk",
    };
    if (!part.empty())
        entries.push_back("KIOSK_PART=" + part);
    for (const auto& [name, value] : fields)
        entries.push_back(name + "=" + value);
    std::vector<iovec> vector;
    // The iovecs point into the strings of entries, so entries must be complete by now and outlive
    // the send.
    for (auto& entry : entries)
        vector.push_back({entry.data(), entry.size()});
    if (sd_journal_sendv(vector.data(), static_cast<int>(vector.size())) < 0)
        std::fprintf(stderr, "orivance-kiosk: %s\n", text.c_str());
}

void logLine(const std::string& text) {
    const auto colon = text.find(':');
    // "fleet: connected" gives the part "fleet"; a colon beyond position 16, or after a quote,
    // slash or bracket, gives none.
    const bool named =
        colon != std::string::npos && colon <= 16 && text.find_first_of("\"/[") > colon;
    logLine(LogPriority::notice, named ? text.substr(0, colon) : "", text);
}

} // namespace orivance
