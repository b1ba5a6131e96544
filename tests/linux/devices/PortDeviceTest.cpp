/*
 * Reads a sensor byte through a port device that is an ordinary file here, with the port address
 * as the offset into it. The tests change, remove, replace or shorten that file between reads and
 * expect either the current byte or a RuntimeError. One PortDevice lives through these changes, so
 * it has to recover by itself.
 */
#include "platform/linux/devices/PortDevice.h"

#include "platform/RuntimeError.h"
#include "tests/linux/support/TempFolder.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

// 0x8048 is 32840, too large for int16_t, so the constant is -32696. Inport must turn it back into
// the unsigned offset, or it would seek to a negative position.
constexpr int16_t sensorPort = static_cast<int16_t>(0x8048);

// A 64 KiB port space with one byte at the sensor's address.
void setPort(const TempFolder& folder, unsigned char value) {
    std::string space(65536, '\0');
    space[0x8048] = static_cast<char>(value);
    folder.write("ports", space);
}

TEST(PortDevice, ReadsTheByteAtThePortAddressFreshEachTime) {
    TempFolder folder;
    Trace trace("");
    PortDevice ports((folder.path() / "ports").string(), trace);
    // 255 and 143 have the top bit set and would come out negative if the byte were read as
    // signed. 0 shows that a zero byte is a reading and not a failure.
    for (const int value : {175, 143, 0, 255, 191, 159}) {
        setPort(folder, static_cast<unsigned char>(value));
        EXPECT_EQ(ports.Inport(sensorPort), value);
    }
}

TEST(PortDevice, MissingDeviceFailsEachReadUntilItAppears) {
    TempFolder folder;
    Trace trace("");
    // The file does not exist yet, so construction must succeed without it; only the reads throw.
    PortDevice ports((folder.path() / "ports").string(), trace);
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError);
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError);
    setPort(folder, 143);
    EXPECT_EQ(ports.Inport(sensorPort), 143);
}

TEST(PortDevice, ADeviceThatVanishesFailsItsReadsAndTheyResumeOnceItIsBack) {
    TempFolder folder;
    setPort(folder, 175);
    Trace trace((folder.path() / "trace").string());
    PortDevice ports((folder.path() / "ports").string(), trace);
    EXPECT_EQ(ports.Inport(sensorPort), 175);
    // On Linux an open descriptor still reads a file whose name has been removed, so the device
    // must notice that the name is gone instead of returning the old 175.
    std::filesystem::remove(folder.path() / "ports");
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError) << "not the file that is gone";
    // Back as a new file, written beside its name and moved into place.
    std::string space(65536, '\0');
    space[0x8048] = static_cast<char>(143);
    folder.write("ports.new", space);
    // A rename within one folder is atomic, so the name never points to a half-written port space.
    std::filesystem::rename(folder.path() / "ports.new", folder.path() / "ports");
    EXPECT_EQ(ports.Inport(sensorPort), 143);
    // Each byte is 0x40, which differs from the earlier 143. This time the name exists throughout,
    // so only the identity of the file tells the device to open it again.
    folder.write("ports.new", std::string(65536, '\x40'));
    std::filesystem::rename(folder.path() / "ports.new", folder.path() / "ports");
    EXPECT_EQ(ports.Inport(sensorPort), 0x40) << "replaced without a gap";
    EXPECT_NE(folder.read("trace").find(R"("src":"sensor","op":"reopen")"), std::string::npos);
}

TEST(PortDevice, AShortPortSpaceFails) {
    TempFolder folder;
    // With 100 bytes the file opens, but offset 32840 lies past its end. The read gets no byte and
    // must throw rather than return 0.
    folder.write("ports", std::string(100, '\0'));
    Trace trace("");
    PortDevice ports((folder.path() / "ports").string(), trace);
    EXPECT_THROW(ports.Inport(sensorPort), RuntimeError);
}

TEST(PortDevice, EachReadIsTraced) {
    TempFolder folder;
    setPort(folder, 175);
    {
        Trace trace((folder.path() / "trace").string());
        PortDevice ports((folder.path() / "ports").string(), trace);
        ports.Inport(sensorPort);
    }
    EXPECT_NE(folder.read("trace").find(R"("src":"sensor","op":"read","value":175})"),
              std::string::npos);
}

} // namespace

} // namespace orivance
