/*
 * Checks which control files ComponentInstaller copies from a program folder into a Windows folder
 * on a stand-alone C: drive. Machine owns both as temporary folders. A test first lays out the
 * drive, then calls start(), then reads the drive and the failure count. Each start() builds its
 * objects afresh, so only the files on disk and that count pass from one start to the next. The
 * last test asks LocalPaths directly how a Windows path maps to a file.
 */
#include "adapters/files/ApplicationLinux.h"
#include "adapters/files/FileSystemObjectLinux.h"
#include "controller/ComponentInstaller.h"
#include "controller/interfaces/RuntimeError.h"
#include "testkit/TempFolder.h"

#include <gtest/gtest.h>

namespace orivance {

namespace fs = std::filesystem;

namespace {

// A drive C: and a program folder holding the three control files.
struct Machine {
    Machine() {
        program.write("SysInfo.ocx", "sysinfo v2");
        program.write("MSComm32.ocx", "mscomm v2");
        program.write("swflash.ocx", "flash v2");
    }

    // Runs the three routines as start-up does, each on its own.
    void start(bool withDrive = true) {
        // With an empty map C: has no folder behind it, although the temporary folder itself still
        // exists and can be inspected afterwards.
        LocalPaths paths(withDrive ? std::map<char, std::string>{{'C', drive.path().string()}}
                                   : std::map<char, std::string>{});
        FileSystemObjectLinux fileSystem(paths);
        ApplicationLinux app(program.path().string());
        ComponentInstaller installer(fileSystem, app);
        for (auto routine :
             {&ComponentInstaller::EnsureSysInfoControl, &ComponentInstaller::EnsureCommControl,
              &ComponentInstaller::EnsurePlayerControl}) {
            // The try is inside the loop, so a RuntimeError ends one routine only; any other
            // exception leaves start() and fails the test.
            try {
                (installer.*routine)();
            } catch (const RuntimeError&) {
                ++failures;
            }
        }
    }

    TempFolder drive;
    TempFolder program;
    // Adds up over every start() of the same Machine; nothing resets it.
    int failures = 0;
};

TEST(Installer, CopiesIntoTheFirstPresentCandidateOnly) {
    Machine machine;
    fs::create_directories(machine.drive.path() / "winnt/system32");
    fs::create_directories(machine.drive.path() / "Windows/System32");
    machine.start();
    EXPECT_EQ(machine.failures, 0);
    EXPECT_EQ(machine.drive.read("winnt/system32/SYSINFO.OCX"), "sysinfo v2");
    EXPECT_EQ(machine.drive.read("winnt/system32/MSComm32.ocx"), "mscomm v2");
    EXPECT_EQ(machine.drive.read("winnt/system32/swflash.ocx"), "flash v2");
    EXPECT_TRUE(fs::is_empty(machine.drive.path() / "Windows/System32"));
}

TEST(Installer, FirstPresentFolderDecidesEvenWhenALaterOneHoldsTheFile) {
    Machine machine;
    // System32 is there but empty, while System holds an "old" copy, which must neither count as
    // installed nor be touched.
    fs::create_directories(machine.drive.path() / "WINDOWS/System32");
    machine.drive.write("WINDOWS/System/SYSINFO.OCX", "old");
    machine.start();
    // Letter case is ignored: SYSINFO.OCX in the program folder is its SysInfo.ocx.
    EXPECT_EQ(machine.drive.read("WINDOWS/System32/SYSINFO.OCX"), "sysinfo v2");
    EXPECT_EQ(machine.drive.read("WINDOWS/System/SYSINFO.OCX"), "old");
}

TEST(Installer, NeverOverwritesAndASecondStartCopiesNothing) {
    Machine machine;
    // Writing this file also makes the folder, so the other two controls have somewhere to go.
    machine.drive.write("WINNT/System32/sysinfo.ocx", "v1");
    machine.start();
    EXPECT_EQ(machine.drive.read("WINNT/System32/sysinfo.ocx"), "v1");
    const auto copied = fs::last_write_time(machine.drive.path() / "WINNT/System32/MSComm32.ocx");
    // The source changes between the starts: a second copy would show as "v3", and the unchanged
    // write time rules out even a rewrite.
    machine.program.write("MSComm32.ocx", "mscomm v3");
    machine.start();
    EXPECT_EQ(machine.failures, 0);
    EXPECT_EQ(machine.drive.read("WINNT/System32/MSComm32.ocx"), "mscomm v2");
    EXPECT_EQ(fs::last_write_time(machine.drive.path() / "WINNT/System32/MSComm32.ocx"), copied);
}

TEST(Installer, AFailedCopyDoesNotStopTheNextRoutine) {
    Machine machine;
    fs::create_directories(machine.drive.path() / "WINNT/System32");
    fs::remove(machine.program.path() / "SysInfo.ocx");
    machine.start();
    // Only the control whose source was removed fails; the two after it still arrive.
    EXPECT_EQ(machine.failures, 1);
    EXPECT_FALSE(fs::exists(machine.drive.path() / "WINNT/System32/SYSINFO.OCX"));
    EXPECT_EQ(machine.drive.read("WINNT/System32/MSComm32.ocx"), "mscomm v2");
    EXPECT_EQ(machine.drive.read("WINNT/System32/swflash.ocx"), "flash v2");
    // No half-written or temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(machine.drive.path() / "WINNT/System32"),
                            fs::directory_iterator()),
              2);
}

TEST(Installer, NoCandidateFolderOrNoDriveDoesNothing) {
    for (const bool withDrive : {true, false}) {
        Machine machine;
        machine.start(withDrive);
        EXPECT_EQ(machine.failures, 0);
        EXPECT_TRUE(fs::is_empty(machine.drive.path()));
    }
}

TEST(LocalPaths, DrivePathsStayBelowTheirFolder) {
    TempFolder drive;
    drive.write("Windows/System32/x.ocx", "x");
    LocalPaths paths({{'C', drive.path().string()}});
    // The drive letter and every folder name match in any letter case, and the result has the
    // spelling found on disk.
    EXPECT_EQ(paths.resolve(R"(c:\WINDOWS\system32\X.OCX)"),
              drive.path() / "Windows/System32/x.ocx");
    // Going up from the drive's root would leave its folder, so there is no result.
    EXPECT_EQ(paths.resolve(R"(C:\..\etc\passwd)"), std::nullopt);
    EXPECT_EQ(paths.resolve(R"(D:\Windows)"), std::nullopt);
    // A path that already begins with the host folder is taken too, with backslashes after it.
    EXPECT_EQ(paths.resolve(drive.path().string() + R"(\Windows\System32\x.ocx)"),
              drive.path() / "Windows/System32/x.ocx");
}

} // namespace

} // namespace orivance
