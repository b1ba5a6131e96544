/*
 * Shows real WindowLinux widgets in both modes and checks what Qt reports about them: title, size,
 * frame, icon and cursor. ScreenLinux is built on the same window, to check the metrics it derives
 * from it. The last test runs the event loop itself to see that unloading ends it.
 */
#include "adapters/window/WindowLinux.h"

#include "adapters/window/ScreenLinux.h"
#include "testkit/TempFolder.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace orivance {

namespace {

TEST(WindowLinux, ModeNamesAreExactAndAnythingElseIsAnError) {
    EXPECT_EQ(WindowLinux::modeNamed("fullscreen"), WindowLinux::Mode::FullScreen);
    EXPECT_EQ(WindowLinux::modeNamed("window"), WindowLinux::Mode::Framed);
    // A capital letter, an empty name and an unknown word are all refused; there is no fallback
    // mode.
    for (const std::string name : {"Window", "", "tiny"})
        EXPECT_THROW(WindowLinux::modeNamed(name), std::invalid_argument) << name;
}

TEST(WindowLinux, FramedIsForm1At1024By768WithItsOwnIcon) {
    Trace trace("");
    WindowLinux window(WindowLinux::Mode::Framed, trace);
    window.show();
    const QWidget& widget = window.widget();
    EXPECT_EQ(widget.windowTitle(), "Form1");
    EXPECT_EQ(widget.size(), QSize(1024, 768));
    EXPECT_FALSE(widget.windowFlags() & Qt::FramelessWindowHint);
    // The icon offers exactly one size, so a second image or a scaled one would fail here.
    EXPECT_EQ(widget.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor shows in a window";
    EXPECT_TRUE(window.Enabled());

    const ScreenLinux screen(window);
    // In a frame the metrics give the window's 1024 by 768, while full screen gives those of the
    // real screen.
    EXPECT_EQ(screen.GetSystemMetrics(Screen::SM_CXSCREEN), 1024);
    EXPECT_EQ(screen.GetSystemMetrics(Screen::SM_CYSCREEN), 768);
}

TEST(WindowLinux, FullScreenCoversTheScreenFramelessWithoutACursor) {
    Trace trace("");
    WindowLinux window(WindowLinux::Mode::FullScreen, trace);
    window.show();
    const QSize screenSize = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(window.widget().geometry(), QRect(QPoint(0, 0), screenSize));
    EXPECT_TRUE(window.widget().windowFlags() & Qt::FramelessWindowHint);
    // Has to stop the test when it fails, because the next line dereferences the cursor.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

    const ScreenLinux screen(window);
    EXPECT_EQ(screen.GetSystemMetrics(Screen::SM_CXSCREEN), screenSize.width());
    EXPECT_EQ(screen.GetSystemMetrics(Screen::SM_CYSCREEN), screenSize.height());
    // The offscreen screen has 96 dots per inch.
    EXPECT_EQ(screen.TwipsPerPixelX(), 15.0f);
    // An inch has 1440 twips, and 1440 / 96 = 15.
    EXPECT_EQ(screen.TwipsPerPixelY(), 15.0f);
}

TEST(WindowLinux, UnloadClosesTheWindowAndEndsTheEventLoop) {
    TempFolder folder;
    Trace trace((folder.path() / "trace.jsonl").string());
    WindowLinux window(WindowLinux::Mode::Framed, trace);
    window.show();
    // Queued rather than called directly: Unload must run inside exec(), since a quit requested
    // before the loop starts would have no effect and exec() would then not return.
    QTimer::singleShot(0, [&] { window.Unload(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window.widget().isVisible());
    // The closing brace in the pattern means these two fields end their trace record, in this
    // order.
    EXPECT_NE(folder.read("trace.jsonl").find(R"("src":"window","op":"unload"})"),
              std::string::npos);
}

} // namespace

} // namespace orivance
