#pragma once

#include "controller/interfaces/Application.h"

namespace orivance {

// App.Path: the folder of the running executable.
class ApplicationLinux : public Application {
public:
    ApplicationLinux();
    // For tools and tests that act for a program kept elsewhere.
    explicit ApplicationLinux(std::string path) : m_path(std::move(path)) {}

    std::string Path() const override { return m_path; }

private:
    std::string m_path;
};

} // namespace orivance
