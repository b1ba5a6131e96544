#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orivance {

// The syslog priorities journald files lines under (journalctl -p).
enum class LogPriority { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

// Extra journal fields of a line, as NAME=value (KIOSK_HANDLER, ...).
using LogFields = std::vector<std::pair<std::string, std::string>>;

// One line of the kiosk's log, from any thread. Under systemd (stderr is the journal) it is a
// journal entry of orivance-kiosk with its priority, KIOSK_PART and the fields; elsewhere a line
// on stderr, prefixed with the program's name.
void logLine(LogPriority priority, const std::string& part, const std::string& text,
             const LogFields& fields = {});

// Whether lines go to the journal (stderr is the journal stream systemd gave the service).
bool logIsJournal();

// A notice; the part is the text's lead-in before ':' where it has one ("fleet: connected").
void logLine(const std::string& text);

} // namespace orivance
