#pragma once

#include "adapters/core/FileDescriptor.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>

namespace orivance {

// The fuzzer's input as a file in memory, for readers that take a path.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : m_fd(::memfd_create("fuzz", MFD_CLOEXEC)) {
        if (!m_fd || writeAll(m_fd.get(), {reinterpret_cast<const char*>(data), size}) != 0)
            std::abort();
        m_path = "/proc/self/fd/" + std::to_string(m_fd.get());
    }

    const std::string& path() const { return m_path; }

private:
    FileDescriptor m_fd;
    std::string m_path;
};

} // namespace orivance
