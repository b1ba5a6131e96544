#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Trace.h"
#include "controller/interfaces/PortIO.h"

#include <string>

namespace orivance {

// Port input through orivance-portd, the privileged reader, on its Unix socket: each Inport is
// one request and one fresh reading. While the reader cannot be reached or does not answer, each
// read fails as a missing device does; the next read connects again, so reads resume by
// themselves once the reader is back.
class PortIOReaderClient : public PortIO {
public:
    PortIOReaderClient(std::string socketPath, Trace& trace)
        : m_path(std::move(socketPath)), m_trace(trace) {}
    PortIOReaderClient(const PortIOReaderClient&) = delete;
    PortIOReaderClient& operator=(const PortIOReaderClient&) = delete;

    int16_t Inport(int16_t port) override;

    // How long a read may hold the kiosk's thread before it counts as failed.
    static constexpr int timeoutMs = 250;

private:
    void connect();
    // One request and its answer; 0 or the errno (ENODATA: the reader ended the connection).
    int exchange(uint16_t address, unsigned char& byte);

    std::string m_path;
    Trace& m_trace;
    FileDescriptor m_socket;
};

} // namespace orivance
