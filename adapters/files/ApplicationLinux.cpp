/*
 * Finds the running executable's folder through the /proc/self/exe link, whatever the working
 * directory is.
 */
#include "adapters/files/ApplicationLinux.h"

#include <filesystem>

namespace orivance {

ApplicationLinux::ApplicationLinux()
    : m_path(std::filesystem::read_symlink("/proc/self/exe").parent_path().string()) {}

} // namespace orivance
