// The lyrics window with a single screen: a normal window beside the main one.

#include <QSettings>
#include <gtest/gtest.h>

#include "timed_play/show_window.h"
#include "ui/lyrics_window.h"

using namespace lyrimo;
using namespace lyrimo::test;

TEST(LyricsWindow, WithOneScreenIsANormalWindowThatF11AndADoubleClickMakeFullScreen) {
    TempDir config;
    // Set before ShowWindow is built, so that settings looked up under the user scope resolve to
    // the temporary folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.path()));
    ShowWindow f({"a1"});
    // With a second screen the window would open there, full screen and frameless, and the checks
    // below would not apply.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    QTest::keyClick(f.w().windowHandle(), Qt::Key_W);
    QCoreApplication::processEvents();
    LyricsWindow* win = f.w().LyricsWin;
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());
    EXPECT_FALSE(win->OnSecondScreen());
    EXPECT_FALSE(win->isFullScreen());
    EXPECT_FALSE(win->windowFlags() & Qt::FramelessWindowHint);
    // The same shape as the picture: 600 / 432 = 1000 / 720.
    EXPECT_EQ(win->size(), QSize(600, 432));

    QTest::keyClick(win->windowHandle(), Qt::Key_F11);
    EXPECT_TRUE(win->isFullScreen());
    QTest::keyClick(win->windowHandle(), Qt::Key_F11);
    EXPECT_FALSE(win->isFullScreen());
    QTest::mouseDClick(win->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(win->isFullScreen());
    QTest::mouseDClick(win->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(win->isFullScreen());

    // Its only screen going closes it.
    QPointer<LyricsWindow> watch = win;
    // The empty list means no screen is left to move to.
    win->ScreenRemoved(win->PlacedScreen(), {});
    // A deferred delete waits for an event loop, which the test does not run, so it is delivered
    // by hand; the QPointer then turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}
