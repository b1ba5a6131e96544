/*
 * Checks the settings store, the trace file and the error log through real files in a temporary
 * folder. Each test writes or produces a file, then compares the text that comes out. The trace
 * also serves the log's test: errors reported to the log have to appear in the trace file, while
 * standard error gets a shorter account.
 */
#include "platform/linux/core/Config.h"
#include "platform/linux/core/DispatchLog.h"
#include "platform/linux/core/Trace.h"
#include "tests/linux/support/TempFolder.h"

#include <gtest/gtest.h>

namespace orivance {

namespace {

TEST(Config, MissingFileGivesTheDefaults) {
    const Config config("/nonexistent/kiosk.conf");
    EXPECT_EQ(config.value("window/mode"), "fullscreen");
    EXPECT_EQ(config.value("serial/COM1"), "/dev/ttyS0");
    EXPECT_EQ(config.value("ports/device"), "/dev/port");
    EXPECT_EQ(config.value("printer/output"), "default");
    EXPECT_EQ(config.value("shop/host"), "www.orivance.example");
    EXPECT_EQ(config.value("diagnostics/trace"), "");
    EXPECT_TRUE(config.drives().empty());
}

TEST(Config, FileValuesReplaceDefaults) {
    TempFolder folder;
    // The file holds a list value, a comment line and drive letters in both cases, to show how
    // each is read.
    const auto file = folder.write("kiosk.conf", "[window]\nmode=window\n"
                                                 "[shop]\nhost=shop.example, second\n"
                                                 "; a note\n[drives]\nC=/srv/c\nd=/srv/d\n");
    const Config config(file.string());
    EXPECT_EQ(config.value("window/mode"), "window");
    // A value with a comma is read as a list and joined again without the space after the comma.
    EXPECT_EQ(config.value("shop/host"), "shop.example,second");
    // The file has a shop section but no page in it, so defaults are filled in per key and not per
    // section.
    EXPECT_EQ(config.value("shop/page"), "portal.html");
    // Drive letters come back in upper case: the d of the file becomes D.
    EXPECT_EQ(config.drives(), (std::map<char, std::string>{{'C', "/srv/c"}, {'D', "/srv/d"}}));
}

TEST(Trace, WritesOneEscapedJsonLinePerRecordWithLongValuesCut) {
    TempFolder folder;
    {
        Trace trace((folder.path() / "trace.jsonl").string());
        trace.record("player", "SetVariable", {{"name", "receive"}, {"value", "11"}});
        trace.record("dispatch", "error", {{"handler", "x"}, {"message", "a \"quoted\"\nline"}});
        trace.record("sensor", "read", {{"value", int64_t{175}}});
        // The text is 1 + 200 * 2 = 401 bytes long, because é takes two bytes in UTF-8. The
        // leading a puts each é at an odd offset, so a cut at an even length would split one.
        std::string longText = "a";
        for (int i = 0; i < 200; ++i)
            longText += "é";
        trace.record("player", "FSCommand", {{"args", longText}});
    }
    const std::string text = folder.read("trace.jsonl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    // What stays is 1 + 127 * 2 = 255 bytes, which ends on a whole é. The record then gives the
    // full length of 401 bytes.
    std::string kept = "a";
    for (int i = 0; i < 127; ++i)
        kept += "é";
    EXPECT_NE(text.find(R"("args":")" + kept + R"x(…(401 bytes)"})x"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(,"src":"player","op":"SetVariable","name":"receive","value":"11"})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("message":"a \"quoted\"\nline"})"), std::string::npos);
    EXPECT_EQ(text.rfind("{\"t_ns\":", 0), 0u);
}

TEST(DispatchLog, EveryErrorIsTracedButRepeatsAreLoggedOnce) {
    TempFolder folder;
    Trace trace((folder.path() / "trace.jsonl").string());
    DispatchLog log(trace);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        log.report("Timer1_Timer", "error 53: cannot open port device");
    log.report("FSCommand", "error 482: printer error");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, "orivance-kiosk: Timer1_Timer: error 53: cannot open port device\n"
                      "orivance-kiosk: FSCommand: error 482: printer error\n");
    // The trace is still open here, so its records must reach the file without waiting for the
    // destructor. Five repeats and one other error make six lines.
    const std::string traced = folder.read("trace.jsonl");
    EXPECT_EQ(std::count(traced.begin(), traced.end(), '\n'), 6);
}

} // namespace

} // namespace orivance
