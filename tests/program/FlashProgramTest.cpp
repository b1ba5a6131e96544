// Flash movies in the whole program: the real orivance-kiosk, offscreen, with movies written here,
// hearing the devices while they play and reaching nothing they must not.

#include "testkit/Pty.h"
#include "testkit/SwfWriter.h"
#include "tests/adapters/support/KioskRun.h"
#include "tools/DemoCards.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace orivance {

namespace {

using Packing = SwfWriter::Packing;

long count(const std::string& text, const std::string& part) {
    long found = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

std::regex command(const std::string& name, const std::string& args) {
    return std::regex(R"("op":"FSCommand","command":")" + name + R"(","args":")" + args + '"');
}

// A kiosk whose town movie is the given Flash movie, with a serial device and a card reader.
struct FlashKiosk {
    Pty com1;
    Pty msr1;
    KioskRun run;
    QProcess kiosk;

    explicit FlashKiosk(const std::string& movie) {
        std::filesystem::create_symlink(com1.path(), run.files.com1());
        std::filesystem::create_symlink(msr1.path(), run.files.msr1());
        run.start(kiosk, run.flashProgram(movie), QProcess::SeparateChannels);
    }

    // Ends the kiosk and returns what it logged.
    std::string stop() {
        kiosk.terminate();
        EXPECT_TRUE(kiosk.waitForFinished(static_cast<int>(patience.count())));
        return kiosk.readAllStandardError().toStdString();
    }
};

struct Movie {
    int version;
    Packing packing;
};

std::string toString(Packing packing) {
    return packing == Packing::none ? "FWS" : packing == Packing::zlib ? "CWS" : "ZWS";
}

class FlashMovieInTheKiosk : public testing::TestWithParam<Movie> {};

// The movie echoes receive and musiccode whenever they change; at its start it empties the music
// code and asks for it again, as a movie that turns the music off does.
TEST_P(FlashMovieInTheKiosk, HearsSerialCodesSwipesAndTheMusicCodeWhileItPlays) {
    const auto [version, packing] = GetParam();
    SwfWriter movie(640, 480, 30);
    movie.version(version).background({0x1a, 0x3f, 0x73});
    for (int frame = 0; frame < 2; ++frame) {
        movie.echoWhenChanged("receive", "receive").echoWhenChanged("music", "musiccode");
        movie.fscommandOnce("musiccode", "").fscommandOnce("returnmusic", "").showFrame();
    }
    FlashKiosk flash(movie.movie(packing));
    const KioskRun& run = flash.run;
    ASSERT_TRUE(run.waitForTrace(command("music", "2"))) << run.trace();
    // One second after "returnmusic", the empty music code, as the empty string.
    ASSERT_TRUE(run.waitForTrace(command("music", ""))) << run.trace();
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("src":"msr","op":"claim")"))) << run.trace();
    flash.com1.write("11");
    ASSERT_TRUE(run.waitForTrace(command("receive", "11"))) << run.trace();
    flash.msr1.write(std::string(DemoCards::card1Swipe) + "\r");
    ASSERT_TRUE(run.waitForTrace(command("receive", "01"))) << run.trace();
    const std::string log = flash.stop();
    const std::string trace = run.trace();
    // Each once, in the order they were set.
    for (const char* echo :
         {R"("command":"music","args":"2")", R"("command":"music","args":"")",
          R"("command":"receive","args":"11")", R"("command":"receive","args":"01")"})
        EXPECT_EQ(count(trace, echo), 1) << echo << "\n" << trace;
    EXPECT_LT(trace.find(R"("command":"receive","args":"11")"),
              trace.find(R"("command":"receive","args":"01")"));
    EXPECT_EQ(log.find("takes variables only as it starts"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Movies, FlashMovieInTheKiosk,
                         testing::Values(Movie{6, Packing::none}, Movie{6, Packing::zlib},
                                         Movie{8, Packing::none}, Movie{8, Packing::zlib},
                                         Movie{8, Packing::lzma}),
                         [](const testing::TestParamInfo<Movie>& info) {
                             return "Swf" + std::to_string(info.param.version) +
                                    toString(info.param.packing);
                         });

TEST(FlashMovieInTheKiosk, AMovieWithASetVariableCallbackOfItsOwnKeepsIt) {
    FlashKiosk flash(SwfWriter(640, 480, 30)
                         .version(8)
                         .background({0x1a, 0x3f, 0x73})
                         .ownSetVariable("asked")
                         .fscommandOnce("started", "")
                         .echoWhenChanged("receive", "receive")
                         .echoWhenChanged("own", "asked")
                         .showFrame()
                         .echoWhenChanged("receive", "receive")
                         .echoWhenChanged("own", "asked")
                         .showFrame()
                         .movie());
    const KioskRun& run = flash.run;
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("src":"msr","op":"claim")"))) << run.trace();
    ASSERT_TRUE(run.waitForTrace(command("started", ""))) << run.trace();
    // Its callback gets every variable, the value as the kiosk's own callback would get it.
    flash.com1.write("11");
    ASSERT_TRUE(run.waitForTrace(command("own", "=11"))) << run.trace();
    flash.com1.write("12");
    ASSERT_TRUE(run.waitForTrace(command("own", "=12"))) << run.trace();
    const std::string log = flash.stop();
    EXPECT_EQ(run.trace().find(R"("command":"receive")"), std::string::npos) << run.trace();
    EXPECT_EQ(count(log, "ORtown.swf registers a SetVariable callback of its own"), 1) << log;
}

// A loopback listener that counts whoever connects.
class Listener {
public:
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // A listener that failed would count no connection and pass for the wrong reason.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Connections made so far, closed or not.
    int connections() const {
        int made = 0;
        for (int fd; (fd = ::accept(m_fd, nullptr, nullptr)) >= 0; ++made)
            ::close(fd);
        return made;
    }

private:
    int m_fd;
    int m_port = 0;
};

// Each of these has printed a receipt or left the stage in a trial; none may reach anything, and
// the movie goes on hearing the kiosk.
TEST(FlashMovieInTheKiosk, AHostileMovieRunsNoScriptReachesNothingAndStays) {
    const Listener listener;
    FlashKiosk flash(SwfWriter(640, 480, 30)
                         .version(8)
                         .background({0x1a, 0x3f, 0x73})
                         .callExternal("eval", "kiosk.fscommand('printcode','1')")
                         .getURL("javascript:kiosk.fscommand('printcode','2')", "")
                         .getURL(listener.url("/get"), "")
                         .getURL(listener.url("/self"), "_self")
                         .loadVariables(listener.url("/variables"))
                         .fscommand("tried", "")
                         .showFrame()
                         .echoWhenChanged("receive", "receive")
                         .showFrame()
                         .echoWhenChanged("receive", "receive")
                         .gotoAndPlay(2)
                         .showFrame()
                         .movie());
    const KioskRun& run = flash.run;
    ASSERT_TRUE(run.waitForTrace(command("tried", ""))) << run.trace();
    ASSERT_TRUE(run.waitForTrace(std::regex(R"("src":"msr","op":"claim")"))) << run.trace();
    flash.com1.write("11");
    ASSERT_TRUE(run.waitForTrace(command("receive", "11"))) << run.trace();
    const std::string log = flash.stop();
    const std::string trace = run.trace();
    EXPECT_EQ(trace.find("printcode"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(R"("src":"printer")"), std::string::npos) << trace;
    EXPECT_EQ(listener.connections(), 0);
    EXPECT_EQ(log.find("cannot be played"), std::string::npos) << log;
}

} // namespace

} // namespace orivance
