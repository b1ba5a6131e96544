#pragma once

#include "platform/Application.h"

namespace orivance {

// App.Path: the folder of the running executable.
class ProgramFolder : public Application {
public:
    ProgramFolder();
    // For tools and tests that act for a program kept elsewhere.
    explicit ProgramFolder(std::string path) : m_path(std::move(path)) {}

    std::string Path() const override { return m_path; }

private:
    std::string m_path;
};

} // namespace orivance
