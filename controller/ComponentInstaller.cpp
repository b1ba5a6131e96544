/*
 * Copies a control file from the program folder into the Windows system folder when it is absent
 * there. Each public routine hands its own table to ensure(), which walks it in order and acts on
 * the first folder that exists. Nothing is remembered between calls, so the routines do not depend
 * on each other's order.
 */
#include "controller/ComponentInstaller.h"

namespace orivance {

namespace {

// The System32 rows come before the System rows, so a machine with both gets the file in System32.
const ComponentInstaller::Candidates sysInfoControl{{
    {R"(C:\WINNT\System32)", R"(C:\WINNT\System32\SYSINFO.OCX)", R"(\SysInfo.ocx)"},
    {R"(C:\WINDOWS\System32)", R"(C:\WINDOWS\System32\SYSINFO.OCX)", R"(\SYSINFO.OCX)"},
    {R"(C:\WINNT\System)", R"(C:\WINNT\System\SYSINFO.OCX)", R"(\SYSINFO.OCX)"},
    {R"(C:\WINDOWS\System)", R"(C:\WINDOWS\System\SYSINFO.OCX)", R"(\SYSINFO.OCX)"},
}};

const ComponentInstaller::Candidates commControl{{
    {R"(C:\WINNT\System32)", R"(C:\WINNT\System32\MSComm32.ocx)", R"(\MSComm32.ocx)"},
    {R"(C:\Windows\System32)", R"(C:\Windows\System32\MSComm32.ocx)", R"(\MSComm32.ocx)"},
    {R"(C:\WINNT\System)", R"(C:\WINNT\System\MSComm32.ocx)", R"(\MSComm32.ocx)"},
    {R"(C:\Windows\System)", R"(C:\Windows\System\MSComm32.ocx)", R"(\MSComm32.ocx)"},
}};

const ComponentInstaller::Candidates playerControl{{
    {R"(C:\WINNT\System32)", R"(C:\WINNT\System32\swflash.ocx)", R"(\swflash.ocx)"},
    {R"(C:\Windows\System32)", R"(C:\Windows\System32\swflash.ocx)", R"(\swflash.ocx)"},
    {R"(C:\WINNT\System)", R"(C:\WINNT\System\swflash.ocx)", R"(\swflash.ocx)"},
    {R"(C:\Windows\System)", R"(C:\Windows\System\swflash.ocx)", R"(\swflash.ocx)"},
}};

} // namespace

void ComponentInstaller::EnsureSysInfoControl() { ensure(sysInfoControl); }
void ComponentInstaller::EnsureCommControl() { ensure(commControl); }
void ComponentInstaller::EnsurePlayerControl() { ensure(playerControl); }

// If no candidate folder exists, the loop runs out and nothing is copied or reported.
void ComponentInstaller::ensure(const Candidates& candidates) {
    for (const Candidate& candidate : candidates) {
        if (!m_fileSystem.FolderExists(candidate.folder))
            continue;
        // Each source starts with its own backslash: C:\Kiosk and \swflash.ocx give
        // C:\Kiosk\swflash.ocx.
        if (!m_fileSystem.FileExists(candidate.destination))
            m_fileSystem.CopyFile(m_app.Path() + candidate.source, candidate.destination, false);
        return;
    }
}

} // namespace orivance
