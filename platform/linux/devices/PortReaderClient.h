#pragma once

#include "platform/PortIO.h"
#include "platform/linux/core/FileDescriptor.h"
#include "platform/linux/core/Trace.h"

#include <string>

namespace orivance {

// Port input through orivance-portd, the privileged reader, on its Unix socket: each Inport is
// one request and one fresh reading. While the reader cannot be reached or does not answer, each
// read fails as a missing device does; the next read connects again, so reads resume by
// themselves once the reader is back.
class PortReaderClient : public PortIO {
public:
    PortReaderClient(std::string socketPath, Trace& trace)
        : m_path(std::move(socketPath)), m_trace(trace) {}
    PortReaderClient(const PortReaderClient&) = delete;
    PortReaderClient& operator=(const PortReaderClient&) = delete;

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
