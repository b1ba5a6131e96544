#pragma once

#include "adapters/core/FileDescriptor.h"

#include <string>

namespace orivance {

// The listening socket of the port reader: a sequenced-packet Unix socket, so that one request
// and one answer are each one message.

// The socket systemd passed (socket activation: LISTEN_PID names this process and LISTEN_FDS
// holds one socket at descriptor 3); an empty descriptor when none was passed. Throws
// std::runtime_error when what was passed is not a listening sequenced-packet socket.
FileDescriptor activatedSocket();

// A socket bound at path, mode 0660, in a folder that only its owner may write to. A
// socket file nobody listens on is replaced; one that a program answers on is not. Throws
// std::runtime_error.
FileDescriptor boundSocket(const std::string& path);

} // namespace orivance
