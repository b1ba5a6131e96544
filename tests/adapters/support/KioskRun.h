#pragma once

#include "testkit/Patience.h"
#include "testkit/TempFolder.h"
#include "tests/adapters/support/KioskProcess.h"
#include "tools/RunFolder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace orivance {

// The program folder of this build (the test's KIOSK_PROGRAM_FOLDER).
inline const std::filesystem::path builtProgramFolder = KIOSK_PROGRAM_FOLDER;

// A run folder of its own: configuration, sensor port space (a visitor present), trace and
// receipts.
struct KioskRun {
    TempFolder folder;
    RunFolder files{folder.path()};

    KioskRun() {
        files.writePorts();
        files.writeConfig("fullscreen");
    }

    std::string trace() const { return folder.read("trace.jsonl"); }

    // Starts the kiosk of the program folder.
    void start(QProcess& kiosk, const std::filesystem::path& programFolder,
               QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) const {
        startKiosk(kiosk, programFolder, files.config(), channels);
    }

    // A program folder of the built kiosk, the bar code and the Flash emulator, whose town movie is
    // this Flash movie.
    std::filesystem::path flashProgram(const std::string& town) const {
        const std::filesystem::path program = folder.path() / "program";
        std::filesystem::create_directories(program);
        for (const char* file : {"orivance-kiosk", "barcodeimage.bmp"})
            std::filesystem::copy_file(builtProgramFolder / file, program / file);
        std::filesystem::create_directory_symlink(builtProgramFolder / "ruffle",
                                                  program / "ruffle");
        std::ofstream(program / "ORtown.swf", std::ios::binary) << town;
        return program;
    }

    // Waits until the trace matches; false after the patience.
    bool waitForTrace(const std::regex& pattern) const {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!std::regex_search(trace(), pattern)) {
            if (elapsed.elapsed() > patience.count())
                return false;
            QThread::msleep(20);
        }
        return true;
    }
};

} // namespace orivance
