// orivance-portd [--socket PATH] [--ports FILE] [--port 0x8048]: the kiosk's sensor port reader.
// The one process that may read I/O ports (CAP_SYS_RAWIO), so that the kiosk itself needs no
// privilege: it serves one port, read-only, over a Unix socket, its own or one from systemd.

#include "tools/portd/ListenSocket.h"
#include "tools/portd/PortServer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>

using namespace orivance;

namespace {

int usage() {
    std::fprintf(stderr, "usage: orivance-portd [--socket PATH] [--ports FILE] [--port 0x8048]\n");
    return 2;
}

// 0 to 0xffff, in decimal or with 0x in hexadecimal.
std::optional<uint16_t> portNumber(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xffff)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace

int main(int argc, char** argv) {
    std::string socketPath = "/run/orivance-kiosk/ports.sock";
    bool socketNamed = false;
    std::string portsPath = "/dev/port";
    uint16_t port = 0x8048;
    for (int index = 1; index < argc; index += 2) {
        const std::string option = argv[index];
        if (index + 1 >= argc)
            return usage();
        const std::string value = argv[index + 1];
        if (option == "--socket") {
            socketPath = value;
            socketNamed = true;
        } else if (option == "--ports") {
            portsPath = value;
        } else if (option == "--port") {
            const auto number = portNumber(value);
            if (!number)
                return usage();
            port = *number;
        } else {
            return usage();
        }
    }
    try {
        // /dev/port or a file standing for it: a FIFO would hold the start, or every read.
        FileDescriptor ports;
        try {
            ports = openChecked(portsPath, O_RDONLY, FileKinds::regularOrDevice);
        } catch (const std::exception& error) {
            throw std::runtime_error("cannot use " + portsPath + ": " + error.what());
        }
        FileDescriptor listener = activatedSocket();
        if (listener && socketNamed)
            std::fprintf(stderr, "orivance-portd: serving the socket from systemd, not %s\n",
                         socketPath.c_str());
        if (!listener)
            listener = boundSocket(socketPath);
        PortServer(std::move(listener), std::move(ports), port).run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orivance-portd: %s\n", error.what());
        return 1;
    }
}
