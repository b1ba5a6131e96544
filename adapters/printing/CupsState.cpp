/*
 * Reduces a queue's IPP state number and comma-separated reasons to one status. Keywords are
 * matched without their severity suffix, and the finding with the lowest rank wins, reported in
 * the queue's own wording. Unknown keywords count only when they end in -error.
 */
#include "adapters/printing/CupsState.h"

#include <algorithm>
#include <optional>

namespace orivance {

namespace {

constexpr int stopped = 5;

std::string_view withoutSeverity(std::string_view reason) {
    for (const std::string_view severity : {"-report", "-warning", "-error"}) {
        if (reason.ends_with(severity))
            return reason.substr(0, reason.size() - severity.size());
    }
    return reason;
}

} // namespace

PrinterStatus cupsQueueStatus(const std::string& queue, int state, std::string_view reasons) {
    using enum PrinterState;
    // What the queue says that matters most: paper out, cover open, offline, error, paper low.
    const auto rank = [](PrinterState found) {
        return found == paperLow ? 99 : static_cast<int>(found);
    };
    std::optional<PrinterState> worst;
    std::string said;
    const auto note = [&](PrinterState found, std::string_view reason) {
        // Strictly lower, so on equal rank the first reason stays: a stopped queue that already
        // said paused is reported as paused.
        if (!worst || rank(found) < rank(*worst)) {
            worst = found;
            said = reason;
        }
    };
    // With <=, an empty string or trailing comma gives one empty keyword, which matches nothing;
    // start then passes size and the loop ends.
    for (size_t start = 0; start <= reasons.size();) {
        const size_t comma = std::min(reasons.find(',', start), reasons.size());
        const std::string_view keyword = reasons.substr(start, comma - start);
        start = comma + 1;
        // media-low-warning is matched as media-low; keyword keeps the suffix for the -error test
        // and the message.
        const std::string_view reason = withoutSeverity(keyword);
        if (reason == "media-empty" || reason == "media-needed")
            note(paperOut, keyword);
        else if (reason == "cover-open" || reason == "door-open" || reason == "interlock-open")
            note(coverOpen, keyword);
        else if (reason == "offline" || reason == "paused" || reason == "shutdown" ||
                 reason == "stopped")
            note(offline, keyword);
        else if (reason == "media-low")
            note(paperLow, keyword);
        else if (keyword.ends_with("-error") || reason == "media-jam")
            note(error, keyword);
    }
    if (state == stopped)
        note(offline, "stopped");
    if (!worst)
        return {ok, ""};
    return {*worst, "the print queue " + queue + " reports " + said};
}

} // namespace orivance
