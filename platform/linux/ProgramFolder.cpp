/*
 * Finds the running executable's folder through Linux's /proc/self/exe link.
 */
#include "platform/linux/ProgramFolder.h"

#include <filesystem>

ProgramFolder::ProgramFolder()
    : m_path(std::filesystem::read_symlink("/proc/self/exe").parent_path().string()) {}
