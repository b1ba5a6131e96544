// The [fleet] section: broker addresses, the kiosk's name, the password file.

#include "adapters/fleet/FleetSettings.h"

#include "testkit/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace orivance {

namespace {

namespace fs = std::filesystem;

TEST(FleetSettings, BrokerAddresses) {
    // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. A port that is given never
    // changes tls, so mqtt with 8883 stays unencrypted. Brackets around an IPv6 address are not
    // part of the host, and a single closing slash is allowed.
    const struct {
        const char* url;
        const char* host;
        int port;
        bool tls;
    } good[] = {
        {"mqtt://broker.example", "broker.example", 1883, false},
        {"mqtts://broker.example", "broker.example", 8883, true},
        {"mqtt://10.0.0.5:11883", "10.0.0.5", 11883, false},
        {"mqtts://[fd00::5]:9000/", "fd00::5", 9000, true},
        {"mqtt://[::1]:8883", "::1", 8883, false},
        {"mqtts://[2001:db8::1]", "2001:db8::1", 8883, true},
        {"mqtts://[::ffff:10.0.0.5]:8883", "::ffff:10.0.0.5", 8883, true},
    };
    for (const auto& c : good) {
        FleetSettings settings;
        settings.setBroker(c.url);
        EXPECT_EQ(settings.host, c.host) << c.url;
        EXPECT_EQ(settings.port, c.port) << c.url;
        EXPECT_EQ(settings.tls, c.tls) << c.url;
        // The address must survive being written out and read again; for IPv6 that means
        // brokerUrl() puts the brackets back, or the port could not be told from the address.
        FleetSettings again;
        again.setBroker(settings.brokerUrl());
        EXPECT_EQ(again.host, c.host) << settings.brokerUrl();
    }
    // Refused are a missing or foreign scheme, an empty host, a port that is no number from 1 to
    // 65535, a user name, a path, and brackets that are unclosed, empty, followed by other text or
    // hold anything but a plain IPv6 address.
    for (const char* bad :
         {"broker.example", "http://broker", "mqtt://", "mqtt://host:0", "mqtt://host:99999",
          "mqtt://host:x", "mqtt://user@host", "mqtt://host/path", "mqtt://[::1",
          "mqtt://[broker.example]", "mqtt://[1::2::3]", "mqtt://[::1%eth0]:1883", "mqtt://[]",
          "mqtt://[::1]x", "mqtt://[::1]]:1883"}) {
        FleetSettings settings;
        EXPECT_THROW(settings.setBroker(bad), std::runtime_error) << bad;
    }
}

TEST(FleetSettings, TheSectionAndItsChecks) {
    TempFolder folder;
    // Each call rewrites the same kiosk.conf, with only the given lines below [fleet].
    const auto config = [&](const std::string& fleet) {
        return Config(folder.write("kiosk.conf", "[fleet]\n" + fleet).string());
    };
    // Without a broker there are no settings, which is not an error, even if an id is given.
    EXPECT_FALSE(FleetSettings::fromConfig(config("id=k1\n")));

    const fs::path password = folder.write("password", "s3cret\n");
    // Has to come before the file is used, as a password file that its group can read is refused.
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    auto settings = FleetSettings::fromConfig(config(
        "broker=mqtt://127.0.0.1\nid=k-1.a_b\nusername=k1\npassword_file=" + password.string() +
        "\n"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->id, "k-1.a_b");
    // The line end in the file is not part of the password.
    EXPECT_EQ(settings->password, "s3cret");
    EXPECT_EQ(settings->movies, "/var/lib/orivance-kiosk/movies");
    // An IPv6 broker as the package's debconf answer writes it, through the configuration reader.
    const auto ipv6 = FleetSettings::fromConfig(config("broker=mqtts://[2001:db8::1]:8883\n"));
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, "2001:db8::1");
    EXPECT_EQ(ipv6->brokerUrl(), "mqtts://[2001:db8::1]:8883");
    // The longest id there may be.
    EXPECT_TRUE(
        FleetSettings::fromConfig(config("broker=mqtt://h\nid=" + std::string(64, 'k') + "\n")));
    // No id: the host name.
    const auto named = FleetSettings::fromConfig(config("broker=mqtt://127.0.0.1\n"));
    ASSERT_TRUE(named);
    EXPECT_FALSE(named->id.empty());

    // An id that would reach other topics or stand for a folder, and a password others may read,
    // are refused; a huge id is not echoed whole.
    for (const std::string& id :
         {std::string("a/b"), std::string("+"), std::string("#"), std::string("k 1"),
          std::string("."), std::string(".."), std::string(65, 'k'), std::string(70000, 'k')}) {
        // A plain EXPECT_THROW would not give access to the message, whose length is checked too:
        // even for the 70000 character id it stays below 200.
        try {
            FleetSettings::fromConfig(config("broker=mqtt://h\nid=" + id + "\n"));
            ADD_FAILURE() << id << " is taken";
        } catch (const std::runtime_error& error) {
            EXPECT_LT(std::string(error.what()).size(), 200u) << id.size();
        }
    }
    // The same file was accepted above, so the added group permission alone causes the refusal.
    fs::permissions(password, fs::perms::group_read, fs::perm_options::add);
    EXPECT_THROW(FleetSettings::fromConfig(
                     config("broker=mqtt://h\nid=k1\npassword_file=" + password.string() + "\n")),
                 std::runtime_error);
    // A password file that does not exist is an error, not an empty password.
    EXPECT_THROW(FleetSettings::fromConfig(config("broker=mqtt://h\nid=k1\npassword_file=" +
                                                  (folder.path() / "none").string() + "\n")),
                 std::runtime_error);
}

} // namespace

} // namespace orivance
