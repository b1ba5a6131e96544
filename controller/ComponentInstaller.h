#pragma once

#include "controller/interfaces/Application.h"
#include "controller/interfaces/FileSystemObject.h"

#include <array>
#include <string>

namespace orivance {

// Makes sure the three control files are in the system folder, copying each from the program
// folder when it is missing there. Never overwrites.
class ComponentInstaller {
public:
    ComponentInstaller(FileSystemObject& fileSystem, Application& app)
        : m_fileSystem(fileSystem), m_app(app) {}

    void EnsureSysInfoControl();
    void EnsureCommControl();
    void EnsurePlayerControl();

    // One candidate system folder, its destination file, and the source after the program folder.
    struct Candidate {
        const char* folder;
        const char* destination;
        const char* source;
    };
    using Candidates = std::array<Candidate, 4>;

private:
    // The first candidate folder that exists decides; the later ones are not looked at.
    void ensure(const Candidates& candidates);

    FileSystemObject& m_fileSystem;
    Application& m_app;
};

} // namespace orivance
