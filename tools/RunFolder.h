#pragma once

#include "controller/PresenceSensor.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace orivance {

// A kiosk run folder: orivance-kiosk's configuration, pointing at simulated devices and files in
// the folder under the names the device simulator gives them. The demo, the whole-program tests
// and the kiosk benchmark each run the kiosk from one.
struct RunFolder {
    std::filesystem::path folder;

    std::filesystem::path config() const { return folder / "kiosk.conf"; }
    std::filesystem::path com1() const { return folder / "com1"; }
    std::filesystem::path msr1() const { return folder / "msr1"; }
    std::filesystem::path ports() const { return folder / "ports"; }
    std::filesystem::path receipts() const { return folder / "receipts"; }
    std::filesystem::path trace() const { return folder / "trace.jsonl"; }
    // The simulated ESC/POS printer: its pseudo-terminal, its TCP port (a number in a file) and
    // what it did.
    std::filesystem::path printer() const { return folder / "printer"; }
    std::filesystem::path printerPort() const { return folder / "printer.port"; }
    std::filesystem::path printerLog() const { return folder / "printer.log"; }

    // The configuration file, and the folder its receipts go to; windowMode is "fullscreen" or
    // "window", printerOutput the "[printer] output" ("": PDF files in receipts()). The file
    // appears whole: the kiosk may be started the moment it is there.
    void writeConfig(const std::string& windowMode, const std::string& printerOutput = "") const {
        std::filesystem::create_directories(receipts());
        std::filesystem::path part = config();
        part += ".part";
        write(part, "[window]\nmode=" + windowMode + "\n[serial]\nCOM1=" + com1().string() +
                        "\n[msr]\nMSR1=serial:" + msr1().string() +
                        "\n[ports]\ndevice=" + ports().string() + "\n[printer]\noutput=" +
                        (printerOutput.empty() ? "pdf:" + receipts().string() : printerOutput) +
                        "\n[diagnostics]\ntrace=" + trace().string() + "\n");
        std::filesystem::rename(part, config());
    }

    // The sensor's port space: 64 KiB of zeros but for the sensor byte at its port address. It is
    // written in place, as a kiosk that holds the file open sees a port change.
    void writePorts(unsigned char sensor = PresenceSensor::visitorPresent) const {
        std::string space(65536, '\0');
        space[PresenceSensor::portAddress] = static_cast<char>(sensor);
        write(ports(), space);
    }

private:
    static void write(const std::filesystem::path& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!(out << content).flush())
            throw std::runtime_error("cannot write " + file.string());
    }
};

} // namespace orivance
