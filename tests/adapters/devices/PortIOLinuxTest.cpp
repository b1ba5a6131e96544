/*
 * Checks what PortIOLinux gives back for files and devices used as a port space. A test writes a
 * byte into a temporary folder, reads it through Inport at sensorPort, and compares the value, the
 * RuntimeError or the trace line. One PortIOLinux object often lives through several changes on
 * disk, since recovering without being rebuilt is part of what is tested.
 */
#include "adapters/devices/PortIOLinux.h"

#include "controller/interfaces/RuntimeError.h"
#include "testkit/TempFolder.h"
#include "tools/RunFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace orivance {

namespace {

// 0x8048 is 32840, above the int16_t maximum of 32767, so the cast wraps it to -32696; Inport has
// to turn that back into the unsigned offset.
constexpr auto sensorPort = static_cast<int16_t>(PresenceSensor::portAddress);

// A 64 KiB port space with one byte at the sensor's address.
void setPort(const TempFolder& folder, unsigned char value) {
    RunFolder{folder.path()}.writePorts(value);
}

TEST(PortIOLinux, ReadsTheByteAtThePortAddressFreshEachTime) {
    TempFolder folder;
    Trace trace("");
    PortIOLinux ports((folder.path() / "ports").string(), trace);
    // 0 and 255 are the ends of a byte's range: taken as a signed char, 255 would come back as -1.
    for (const int value : {175, 143, 0, 255, 191, 159}) {
        setPort(folder, static_cast<unsigned char>(value));
        EXPECT_EQ(ports.Inport(sensorPort), value);
    }
}

TEST(PortIOLinux, MissingDeviceFailsEachReadUntilItAppears) {
    TempFolder folder;
    Trace trace("");
    PortIOLinux ports((folder.path() / "ports").string(), trace);
    // Building the object on a missing path does not throw; the failure comes with each read.
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError);
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError);
    setPort(folder, 143);
    EXPECT_EQ(ports.Inport(sensorPort), 143);
}

// A FIFO without a writer would hold open() for ever; a folder is no port space either.
TEST(PortIOLinux, AnythingButAFileOrACharacterDeviceFailsAtOnce) {
    TempFolder folder;
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.path() / "folder");
    Trace trace("");
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"fifo", "a FIFO, not a regular file or a character device"},
             {"folder", "a directory, not a regular file or a character device"}}) {
        PortIOLinux ports((folder.path() / name).string(), trace);
        try {
            ports.Inport(sensorPort);
            ADD_FAILURE() << name << " read";
        } catch (const RuntimeError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
    PortIOLinux zeros("/dev/zero", trace);
    EXPECT_EQ(zeros.Inport(sensorPort), 0) << "a character device is a port device";
}

TEST(PortIOLinux, ADeviceThatVanishesFailsItsReadsAndTheyResumeOnceItIsBack) {
    TempFolder folder;
    setPort(folder, 175);
    Trace trace((folder.path() / "trace").string());
    PortIOLinux ports((folder.path() / "ports").string(), trace);
    EXPECT_EQ(ports.Inport(sensorPort), 175);
    std::filesystem::remove(folder.path() / "ports");
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError) << "not the file that is gone";
    // Back as a new file, written beside its name and moved into place.
    std::string space(65536, '\0');
    space[0x8048] = static_cast<char>(143);
    folder.write("ports.new", space);
    std::filesystem::rename(folder.path() / "ports.new", folder.path() / "ports");
    EXPECT_EQ(ports.Inport(sensorPort), 143);
    // With 0x40 in each byte, a descriptor still held on the replaced file would show by its old
    // 143. The rename swaps the name in one step, so the path is never missing.
    folder.write("ports.new", std::string(65536, '\x40'));
    std::filesystem::rename(folder.path() / "ports.new", folder.path() / "ports");
    EXPECT_EQ(ports.Inport(sensorPort), 0x40) << "replaced without a gap";
    EXPECT_NE(folder.read("trace").find(R"("src":"sensor","op":"reopen")"), std::string::npos);
}

TEST(PortIOLinux, AShortPortSpaceFails) {
    TempFolder folder;
    // The sensor's offset 32840 lies far past these 100 bytes, so there is no byte to return.
    folder.write("ports", std::string(100, '\0'));
    Trace trace("");
    PortIOLinux ports((folder.path() / "ports").string(), trace);
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError);
}

TEST(PortIOLinux, EachReadIsTraced) {
    TempFolder folder;
    setPort(folder, 175);
    {
        // The scope ends the trace before its file is read back below.
        Trace trace((folder.path() / "trace").string());
        PortIOLinux ports((folder.path() / "ports").string(), trace);
        ports.Inport(sensorPort);
    }
    EXPECT_NE(folder.read("trace").find(R"("src":"sensor","op":"read","value":175})"),
              std::string::npos);
}

} // namespace

} // namespace orivance
