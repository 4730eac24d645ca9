// The stage aids through the real window: the lyrics offset and the lyrics window.

#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QScreen>
#include <gtest/gtest.h>

#include "cdg/cdg_file.h"
#include "cdg/cdg_scaler.h"
#include "keys/show_keys.h"
#include "timed_play/show_window.h"
#include "ui/lyrics_window.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// A window whose settings live in a folder of the test's own.
struct StageWindow : ShowWindow {
    explicit StageWindow(const std::string& config = "") : ShowWindow(PointSettingsAt(config)) {
        w().activateWindow();
        QCoreApplication::processEvents();
    }
    static std::vector<std::string> PointSettingsAt(const std::string& config) {
        static TempDir* fresh = nullptr;
        delete fresh;
        fresh = new TempDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(config.empty() ? fresh->path() : config));
        return {"a1", "a2"};
    }
    void Press(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(w().windowHandle(), key);
        QCoreApplication::processEvents();
    }
    void Settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    QVariant Setting(const char* key) {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lyrimo", "Lyrimo").value(key);
    }
    QScreen* Screen(const char* name) {
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == name) return s;
        ADD_FAILURE() << "no screen " << name;
        return nullptr;
    }
    // The screens other than the main window's, in the application's order.
    QList<QScreen*> Others() {
        QList<QScreen*> others = QGuiApplication::screens();
        others.removeAll(w().screen());
        return others;
    }
    // The main window active again (showing the lyrics window may activate it here).
    void Activate() {
        w().activateWindow();
        QCoreApplication::processEvents();
    }
    QString StageLabel() {
        auto* label = w().findChild<QLabel*>("StageStatus");
        return label && label->isVisible() ? label->text() : "";
    }
    // A picture with a distinct colour in every pixel and a grey border.
    void PaintScreen(std::uint32_t salt) {
        for (int y = 0; y < kCdgHeight; ++y)
            for (int x = 0; x < kCdgWidth; ++x)
                state.Decoder->CdgScreen[y][x] = kOpaque | std::uint32_t(x % 256) | std::uint32_t(y) << 8 | salt << 16;
        for (int y = 0; y < kCdgHeight; ++y)
            for (int x = 0; x < kCdgWidth; ++x)
                if (x < kCdgInteriorLeft || x >= kCdgInteriorRight || y < kCdgInteriorTop || y >= kCdgInteriorBottom)
                    state.Decoder->CdgScreen[y][x] = kOpaque | 0x505050u;
    }
    // What the lyrics window must show at `size`: the picture stretched into `at`
    // (nearest source pixel under each centre) and the border colour around it.
    QImage Expected(QSize size, QRect at) {
        QImage image(size, QImage::Format_RGBX8888);
        image.fill(QColor(0x50, 0x50, 0x50));
        const ScreenScaler scaler(at.width(), at.height());
        QImage picture(at.size(), QImage::Format_RGBX8888);
        scaler.Draw(&state.Decoder->CdgScreen[0][0],
                    {reinterpret_cast<std::uint32_t*>(picture.bits()), picture.width(), picture.height(),
                     int(picture.bytesPerLine() / 4)});
        QPainter(&image).drawImage(at.topLeft(), picture);
        return image;
    }
};

// Where the picture stands on each second screen of the test: TV 1280 x 720 (the height
// is the limit: 1000 x 720, centred), Projector 1024 x 768 (the width: 1024 x 737).
struct Fit {
    QSize screen;
    QRect picture;
};
const Fit& FitOn(const QString& screen) {
    static const Fit tv{{1280, 720}, QRect(140, 0, 1000, 720)};
    static const Fit projector{{1024, 768}, QRect(0, 15, 1024, 737)};
    if (screen == "TV") return tv;
    if (screen == "Projector") return projector;
    throw std::logic_error("no fit for the screen " + screen.toStdString());
}

} // namespace

TEST(LyricsOffset, MovesThePictureAndNotTheSound) {
    // Half a second into the song; the picture's clock is the packets consumed.
    for (int offset : {0, 100, -240, 480}) {
        SCOPED_TRACE(offset);
        StageWindow f;
        f.Press(offset < 0 ? Qt::Key_BracketLeft : Qt::Key_BracketRight, std::abs(offset) / 20);
        ASSERT_EQ(f.w().Stage.lyricsOffsetMs, offset);
        f.state.SetList[1] = {f.Entry("a1")};
        f.state.CurrentSet = 1;
        f.state.SetPosition = 0;
        f.Press(Qt::Key_Space);
        ASSERT_EQ(f.Playing(), "a1");
        std::size_t frames = 0;
        for (int t = 0; t < 500; t += 10) {
            frames += f.sound->Advance(441).size();
            f.w().Timer1Timer();
        }
        EXPECT_EQ(f.w().MediaPlayer1->Position(), 500) << "the sound keeps its own time";
        EXPECT_EQ(frames, 2u * 441 * 50) << "every frame of the sound reaches the device";
        EXPECT_EQ(f.state.PacketCount, PacketsDueAt(500.0L - offset));
    }
}

TEST(LyricsOffset, StepsStaysWithinLimitsAndIsKept) {
    TempDir config;
    {
        StageWindow f(config.path());
        EXPECT_EQ(f.w().Stage.lyricsOffsetMs, 0);
        EXPECT_EQ(f.StageLabel(), "");
        struct Step {
            Qt::Key key;
            int times, offset;
            const char* shown;
        };
        const Step steps[] = {
            {Qt::Key_BracketRight, 1, 20, "Lyrics +20 ms"},
            {Qt::Key_BracketLeft, 3, -40, "Lyrics -40 ms"},
            {Qt::Key_BracketLeft, 30, -500, "Lyrics -500 ms"},
            {Qt::Key_BracketRight, 25, 0, ""},
            {Qt::Key_BracketRight, 40, 500, "Lyrics +500 ms"},
        };
        for (const Step& s : steps) {
            f.Press(s.key, s.times);
            EXPECT_EQ(f.w().Stage.lyricsOffsetMs, s.offset);
            EXPECT_EQ(f.StageLabel(), s.shown);
        }
        f.w().Stage.keySemitones = -2; // set by the key change
        f.w().ShowStageStatus();
        EXPECT_EQ(f.StageLabel(), "Key -2   Lyrics +500 ms");

        // Ignored while the search box has the focus (the search gets the characters).
        f.Press(Qt::Key_P);
        f.w().Edit1->setFocus();
        QCoreApplication::processEvents();
        f.Press(Qt::Key_BracketLeft, 2);
        EXPECT_EQ(f.w().Stage.lyricsOffsetMs, 500);
        EXPECT_TRUE(f.w().Edit1->text().endsWith("[[")) << "the search box gets the characters";
    }
    StageWindow again(config.path());
    EXPECT_EQ(again.w().Stage.lyricsOffsetMs, 500);
    EXPECT_EQ(again.Setting("stage/lyricsOffsetMs").toInt(), 500);
    EXPECT_EQ(again.StageLabel(), "Lyrics +500 ms") << "the kept offset shows from the start, before any key";
    const QLabel* shown = again.w().findChild<QLabel*>("StageStatus");
    ASSERT_NE(shown, nullptr);
    const QRect label = shown->geometry();
    EXPECT_TRUE(again.w().rect().contains(label));
    EXPECT_GT(label.bottom(), again.w().Height() - 40) << "in the lyrics area's bottom corner";
}

TEST(LyricsOffset, PreRollPutsThePictureWhereTheTicksWant) {
    // A song started at its start cue: the picture stands where the offset puts it at the
    // cue, and every tick after moves it on (it neither waits nor jumps).
    struct Case {
        int offset, cue;
    };
    for (const Case c : {Case{300, 600}, Case{-240, 600}, Case{500, 300}, Case{0, 600}}) {
        SCOPED_TRACE(std::to_string(c.offset) + " ms at a cue of " + std::to_string(c.cue));
        StageWindow f;
        f.w().Stage.lyricsOffsetMs = c.offset;
        f.state.SetList[1] = {"a1~0~" + std::to_string(c.cue) + "~0~0"};
        f.state.CurrentSet = 1;
        f.state.SetPosition = 0;
        f.Press(Qt::Key_Space);
        ASSERT_EQ(f.Playing(), "a1");
        ASSERT_EQ(f.w().MediaPlayer1->Position(), c.cue);
        std::uint32_t expected = PacketsDueAt(c.cue - c.offset);
        EXPECT_EQ(f.state.PacketCount, expected);
        for (int t = 10; t <= 300; t += 10) {
            f.sound->Advance(441);
            f.w().Timer1Timer();
            // A tick that is not ahead takes at least one packet (one at the picture's 0).
            const long double picture = c.cue + t - c.offset;
            if (!PacketsAhead(expected, picture)) expected = std::max(expected + 1, PacketsDueAt(picture));
            ASSERT_EQ(f.state.PacketCount, expected) << t << " ms after the cue";
        }
    }
}

TEST(LyricsWindow, OpensOnTheOtherScreenMirrorsThePictureAndClosesWithW) {
    StageWindow f;
    ASSERT_EQ(QGuiApplication::screens().size(), 3);
    ASSERT_EQ(f.w().screen()->name(), "Laptop");
    QScreen* tv = f.Screen("TV");
    f.PaintScreen(1);
    // The TV remembered: there, whatever the order of the screens.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lyrimo", "Lyrimo").setValue("stage/lyricsScreen", "TV");
    f.Press(Qt::Key_W);
    LyricsWindow* win = f.w().LyricsWin;
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());
    EXPECT_TRUE(win->OnSecondScreen());
    EXPECT_EQ(win->PlacedScreen(), tv);
    EXPECT_TRUE(win->isFullScreen());
    EXPECT_TRUE(win->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(win->geometry(), QRect(800, 0, 1280, 720));

    // Nothing plays: black. The picture, height-limited on 1280 x 720: 1000 x 720.
    const QImage black = win->Frame();
    EXPECT_EQ(black.pixel(640, 360), qRgb(0, 0, 0));
    f.w().PresentScreen();
    const QRect at(140, 0, 1000, 720);
    EXPECT_TRUE(win->Frame() == f.Expected({1280, 720}, at));
    // One tile changes: it shows, the rest stays.
    for (int y = 0; y < kCdgTileHeight; ++y)
        for (int x = 0; x < kCdgTileWidth; ++x)
            f.state.Decoder->CdgScreen[5 * kCdgTileHeight + y][7 * kCdgTileWidth + x] = kOpaque | 0x0000FFu;
    f.w().DrawScaledTile(7, 5, &f.state.Decoder->CdgTile[0][0]);
    EXPECT_EQ(win->Frame().pixel(140 + 7 * 20 + 10, 5 * 40 + 20), qRgb(255, 0, 0));
    EXPECT_TRUE(win->Frame() == f.Expected({1280, 720}, at));
    // The song stops: black again.
    f.w().FillWindowBlack(QRect(0, 0, f.w().Width(), f.w().Height()));
    EXPECT_EQ(win->Frame().pixel(640, 360), qRgb(0, 0, 0));

    // 'w' in either window closes it.
    f.Activate();
    f.Press(Qt::Key_W);
    f.Settle();
    EXPECT_EQ(f.w().LyricsWin, nullptr);
    f.Activate();
    f.Press(Qt::Key_W);
    ASSERT_NE(f.w().LyricsWin, nullptr);
    QTest::keyClick(f.w().LyricsWin->windowHandle(), Qt::Key_W);
    f.Settle();
    EXPECT_EQ(f.w().LyricsWin, nullptr);
}

TEST(LyricsWindow, ShowsWhatTheMainWindowShowsWhileARecordingPlays) {
    StageWindow f;
    const std::string take = f.dir / "RecordedSongs/a1.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + take + "' synth 1 sine 440 vol 0.3").c_str()), 0);
    auto centre = [](const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); };
    // Opened before the recording plays, and opened while it plays.
    for (const bool openedFirst : {true, false}) {
        SCOPED_TRACE(openedFirst ? "opened before" : "opened during");
        f.state.SetList[1] = {f.Entry("a1")};
        f.state.CurrentSet = 1;
        f.state.SetPosition = 0;
        f.Press(Qt::Key_Space);
        ASSERT_EQ(f.Playing(), "a1");
        f.PaintScreen(3);
        f.w().PresentScreen(); // the song's picture
        f.PlayToEnd();
        ASSERT_FALSE(f.state.IsPlaying);
        if (openedFirst) {
            f.Press(Qt::Key_W);
            ASSERT_NE(f.w().LyricsWin, nullptr);
        }
        f.w().MediaPlayer1->FileName = take;
        f.w().PlayRecordedSong1Click();
        ASSERT_TRUE(f.state.IsPlaying) << (f.messages.shown.empty() ? "" : f.messages.shown.back().text);
        if (!openedFirst) {
            f.Activate();
            f.Press(Qt::Key_W);
            ASSERT_NE(f.w().LyricsWin, nullptr);
        }
        f.sound->Advance(4410);
        QCoreApplication::processEvents();
        EXPECT_EQ(centre(f.w().Surface()), qRgb(0, 0, 0)) << "the main window shows no lyrics";
        EXPECT_EQ(centre(f.w().LyricsWin->Frame()), qRgb(0, 0, 0)) << "nor does the lyrics window";
        f.w().StopRecordedSong1Click();
        f.w().StopButtonClick();
        f.PlayToEnd();
        f.Activate();
        f.Press(Qt::Key_W);
        f.Settle();
        ASSERT_EQ(f.w().LyricsWin, nullptr);
    }
}

TEST(LyricsWindow, FollowsTheScreensAndRemembersTheChosenOne) {
    StageWindow f;
    QScreen* laptop = f.Screen("Laptop");
    const QList<QScreen*> others = f.Others();
    ASSERT_EQ(others.size(), 2);
    f.Press(Qt::Key_W);
    QPointer<LyricsWindow> win = f.w().LyricsWin;
    ASSERT_EQ(win->PlacedScreen(), others[0]) << "none remembered: the first other screen";
    EXPECT_EQ(f.Setting("stage/lyricsScreen").toString(), others[0]->name());

    // Its screen goes: onto the other one, which is remembered.
    win->ScreenRemoved(others[0], {laptop, others[1]});
    EXPECT_EQ(win->PlacedScreen(), others[1]);
    EXPECT_EQ(win->geometry(), others[1]->geometry());
    EXPECT_TRUE(win->isFullScreen());
    EXPECT_EQ(f.Setting("stage/lyricsScreen").toString(), others[1]->name());

    // Another screen going changes nothing; the last second screen going closes it.
    win->ScreenRemoved(others[0], {laptop, others[1]});
    EXPECT_EQ(win->PlacedScreen(), others[1]);
    win->ScreenRemoved(others[1], {laptop});
    f.Settle();
    EXPECT_TRUE(win.isNull());
    EXPECT_EQ(f.w().LyricsWin, nullptr);

    // Opened again: the remembered screen, though another comes first.
    f.Activate();
    f.Press(Qt::Key_W);
    ASSERT_NE(f.w().LyricsWin, nullptr);
    EXPECT_EQ(f.w().LyricsWin->PlacedScreen(), others[1]);
    f.PaintScreen(2);
    f.w().PresentScreen();
    const Fit& fit = FitOn(others[1]->name());
    EXPECT_TRUE(f.w().LyricsWin->Frame() == f.Expected(fit.screen, fit.picture));
    f.Activate();
    f.Press(Qt::Key_W);
    f.Settle();
}

// The lyrics window on the TV, clicked: from then on it has the keyboard, and every key
// pressed there does what it does in the main window ('w' closes it).
TEST(LyricsWindow, OnTheSecondScreenOnceClickedTakesEveryShowKey) {
    for (const KeyOutcome& row : kOnePress) {
        SCOPED_TRACE(KeyText(row.key).toStdString());
        StageWindow f;
        f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2")};
        f.state.CurrentSet = 1;
        f.Press(Qt::Key_W);
        LyricsWindow* win = f.w().LyricsWin;
        ASSERT_NE(win, nullptr);
        ASSERT_TRUE(win->OnSecondScreen());
        QTest::mouseClick(win->windowHandle(), Qt::LeftButton, {}, QPoint(640, 360));
        win->activateWindow(); // what the click does on a desktop
        QCoreApplication::processEvents();
        ASSERT_TRUE(win->isActiveWindow());
        QTest::keyClick(win->windowHandle(), row.key);
        f.Settle();
        std::string expected = row.outcome;
        if (row.key == Qt::Key_W) expected.replace(expected.find("lyrics open"), 11, "lyrics closed");
        else expected.replace(expected.find("lyrics closed"), 13, "lyrics open");
        EXPECT_EQ(ShowOutcome(f), expected);
        if (f.w().LyricsWin) f.w().LyricsWin->close();
        f.Settle();
    }
}

TEST(LyricsWindow, FitsThePictureToEachScreen) {
    // Height-limited on the TV, width-limited on the projector: each is opened by name.
    for (const char* name : {"TV", "Projector"}) {
        SCOPED_TRACE(name);
        StageWindow f;
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lyrimo", "Lyrimo").setValue("stage/lyricsScreen", name);
        f.PaintScreen(4);
        f.Press(Qt::Key_W);
        ASSERT_NE(f.w().LyricsWin, nullptr);
        ASSERT_EQ(f.w().LyricsWin->PlacedScreen(), f.Screen(name));
        f.w().PresentScreen();
        const Fit& fit = FitOn(name);
        EXPECT_TRUE(f.w().LyricsWin->Frame() == f.Expected(fit.screen, fit.picture));
        f.Activate();
        f.Press(Qt::Key_W);
        f.Settle();
    }
}
