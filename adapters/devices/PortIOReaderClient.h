#pragma once

#include "adapters/core/FileDescriptor.h"
#include "adapters/core/Trace.h"
#include "controller/interfaces/PortIO.h"
#include "controller/interfaces/RuntimeError.h"

#include <string>

namespace orivance {

// Port input through orivance-portd, the privileged reader, on its Unix socket: each Inport is
// one request and one fresh reading. While the reader cannot be reached or does not answer, each
// read fails as a missing device does; the next read connects again, so reads resume by
// themselves once the reader is back. While a request is unanswered, reads fail at once instead
// of waiting again, and only a socket of root, of this user or of the reader's user is believed.
class PortIOReaderClient : public PortIO {
public:
    PortIOReaderClient(std::string socketPath, Trace& trace)
        : m_path(std::move(socketPath)), m_trace(trace) {}
    PortIOReaderClient(const PortIOReaderClient&) = delete;
    PortIOReaderClient& operator=(const PortIOReaderClient&) = delete;

    int16_t Inport(int16_t port) override;

    // How long a read may hold the kiosk's thread before it counts as failed; the reader answers
    // within a millisecond.
    static constexpr int timeoutMs = 50;
    // The reader's own user, when it binds its socket itself (DynamicUser= names it after the
    // unit); with socket activation the socket is systemd's, root's.
    static constexpr const char* readerUser = "orivance-portd";

private:
    void connect();
    // One request and its answer; 0 or the errno (ENODATA: the reader ended the connection).
    int exchange(uint16_t address, unsigned char& byte);
    // After an unanswered request: whether the reader has answered (or ended) since, in which
    // case the connection is dropped for a fresh one.
    bool answerCame();
    RuntimeError failed(uint16_t address, const std::string& why) const;

    std::string m_path;
    Trace& m_trace;
    FileDescriptor m_socket;
    bool m_unanswered = false; // m_socket holds a request the reader has not answered
};

} // namespace orivance
