#pragma once

#include "adapters/core/FileDescriptor.h"
#include "tools/devsim/EscPosDecoder.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace orivance {

// The simulator's ESC/POS receipt printer, reached on a pseudo-terminal (its kiosk end linked
// from link) and on a loopback TCP port, served by a thread of its own. It answers DLE EOT as its
// paper, cover and line are set, and saves each receipt it cuts as receipt-NNNNNNNN.png (one
// pixel a dot) in the receipts folder. Its log file has one line per receipt cut or thrown away.
class EscPosPrinter {
public:
    // port 0: any free port.
    EscPosPrinter(std::filesystem::path link, std::filesystem::path receipts,
                  std::filesystem::path log, uint16_t port = 0);
    ~EscPosPrinter();
    EscPosPrinter(const EscPosPrinter&) = delete;
    EscPosPrinter& operator=(const EscPosPrinter&) = delete;

    uint16_t port() const { return m_port; }

    void setPaperOut(bool out);
    void setPaperLow(bool low);
    void setCoverOpen(bool open);
    void setOffline(bool offline);
    // The paper runs out once lines more raster lines are printed.
    void paperOutAfter(long lines);
    // Takes bytes more, then reads nothing until resume(): a printer that hangs.
    void stallAfter(long bytes);
    void resume();

    // What it would tell an operator: "ready", "paper out, cover open", ...
    std::string describe() const;
    int receiptsCut() const { return m_cut; }
    // Raster lines the kiosk has sent, printed or not.
    long linesReceived() const;

private:
    void serve();
    // Takes what came on fd; false when the other end has gone.
    bool take(int fd);
    uint8_t status(int n) const;
    void save(const PrintedPage& page);
    void note(const std::string& line);

    std::filesystem::path m_link;
    std::filesystem::path m_receipts;
    std::filesystem::path m_log;
    FileDescriptor m_master;
    FileDescriptor m_slave; // held, so that the line stays up while the kiosk is not there
    FileDescriptor m_listener;
    FileDescriptor m_client;
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    EscPosDecoder m_decoder; // on the serving thread, under m_mutex
    bool m_paperOut = false;
    bool m_paperLow = false;
    bool m_coverOpen = false;
    bool m_offline = false;
    long m_paperLeft = -1; // lines until the paper runs out; -1: enough
    long m_bytesLeft = -1; // bytes until it hangs; -1: it never does
    std::atomic<int> m_cut = 0;
    int m_nextNumber = 1;

    std::atomic<bool> m_stopping = false;
    std::thread m_thread; // last: started once everything above is there
};

} // namespace orivance
