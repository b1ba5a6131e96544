/*
 * Finds the program's folder through the link Linux keeps at /proc/self/exe.
 */
#include "platform/linux/files/ProgramFolder.h"

#include <filesystem>

namespace orivance {

ProgramFolder::ProgramFolder()
    : m_path(std::filesystem::read_symlink("/proc/self/exe").parent_path().string()) {}

} // namespace orivance
