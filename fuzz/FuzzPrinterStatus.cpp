// What a printer sends back to DLE EOT 1 to 4, random bytes in four random replies, and a CUPS
// queue's state reasons: every reply gives at most its first status-shaped byte, and the four
// make exactly one state, with a reason unless it is ok.

#include "adapters/printing/CupsState.h"
#include "adapters/printing/EscPos.h"

#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

using namespace orivance;

namespace {

void check(const PrinterStatus& status) {
    const int state = static_cast<int>(status.state);
    if (state < static_cast<int>(PrinterState::ok) || state > static_cast<int>(PrinterState::error))
        std::abort();
    if ((status.state == PrinterState::ok) != status.reason.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    uint8_t replies[4] = {};
    bool answered = true;
    for (uint8_t& reply : replies) {
        const std::string received = input.ConsumeRandomLengthString(16);
        const std::optional<uint8_t> status = EscPos::statusByte(received);
        if (status) {
            if ((*status & 0x93) != 0x12 ||
                received.find(static_cast<char>(*status)) == std::string::npos)
                std::abort();
            // The first byte of that form, none before it.
            for (const char c : received.substr(0, received.find(static_cast<char>(*status))))
                if ((static_cast<uint8_t>(c) & 0x93) == 0x12)
                    std::abort();
            reply = *status;
        }
        answered = answered && status;
    }
    if (answered)
        check(EscPos::statusFrom(replies[0], replies[1], replies[2], replies[3]));
    const int state = input.ConsumeIntegral<int>();
    check(cupsQueueStatus("receipts", state, input.ConsumeRemainingBytesAsString()));
    return 0;
}
