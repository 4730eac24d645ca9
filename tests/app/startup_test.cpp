// Start-up, window sizing and shutdown of the main window in temporary folders.

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/window_fixture.h"

using namespace lyrimo;
using namespace lyrimo::test;
namespace fs = std::filesystem;

// The expected numbers are width / 800 * 100 with the fraction dropped: 1366 gives 170.75 and so
// 170. 1280 and 1920 would be 160 and 240 in exact arithmetic, yet 159 and 239 are required,
// because the computed value falls just under the whole number before it is cut. Rounding to
// nearest or working in another precision can shift these two, and with them every size scaled by
// the factor.
TEST(WideScreen, FactorIsComputedInExtendedPrecision) {
    const std::pair<int, int> cases[] = {{800, 100},  {1024, 128}, {1152, 144}, {1280, 159},
                                         {1366, 170}, {1440, 180}, {1600, 200}, {1920, 239}};
    for (auto [width, n] : cases) EXPECT_EQ(TForm1::WideScreenFactor(width), n) << width;
}

// Each expected value is the smaller of the width factor and height / 6. At 1280x1024 the width
// gives 159 and the height 170, so 159 is kept; at 1920x1080 they give 239 and 180, so 180 is
// kept. 1280x800 shows that the height rule drops its fraction too: 133.33 becomes 133.
TEST(WideScreen, ScaleFitsTheHeightToo) {
    struct Case {
        QSize screen;
        int n;
    };
    // 4:3 and 5:4 keep the width rule; wider screens take one sixth of their height.
    const Case cases[] = {{{1024, 768}, 128}, {{1152, 864}, 144}, {{1280, 1024}, 159}, {{1600, 1200}, 200},
                          {{1366, 768}, 128}, {{1920, 1080}, 180}, {{1920, 1200}, 200}, {{2560, 1440}, 240},
                          {{1280, 800}, 133}};
    for (const auto& c : cases)
        EXPECT_EQ(TForm1::WideScreenScale(c.screen.width(), c.screen.height()), c.n) << c.screen.width() << "x"
                                                                                     << c.screen.height();
}

TEST(WideScreen, EveryControlOfTheSetupScreenIsInsideTheWindow) {
    const QSize screens[] = {{800, 600},   {1024, 768},  {1280, 1024}, {1366, 768},
                             {1920, 1080}, {1920, 1200}, {2560, 1440}};
    for (const QSize& screen : screens) {
        WindowFixture f(screen);
        f.MarkNotFirstRun();
        TForm1& w = f.Start();
        const QRect window = w.rect();
        EXPECT_LE(w.Width(), screen.width());
        EXPECT_LE(w.Height(), screen.height());
        // Counts the controls really compared, so that the test cannot pass by finding nothing to
        // look at.
        int checked = 0;
        for (QWidget* panel : {static_cast<QWidget*>(w.Panel1), static_cast<QWidget*>(w.Panel2)}) {
            // Children of a hidden panel count as not visible and would all be skipped below, so a
            // hidden panel has to stop the test here.
            ASSERT_TRUE(panel->isVisible());
            // The panels' own backgrounds may reach past the window's last whole tile.
            for (QWidget* c : panel->findChildren<QWidget*>()) {
                if (!c->isVisible()) continue;
                // The search is recursive, so a control may sit several levels deep; mapTo turns
                // its own origin into window coordinates, which makes it comparable with the
                // window's rectangle.
                const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
                EXPECT_TRUE(window.contains(r)) << screen.width() << "x" << screen.height() << ": "
                                                << c->objectName().toStdString() << " at " << r.x() << ","
                                                << r.y() << " " << r.width() << "x" << r.height();
                ++checked;
            }
        }
        EXPECT_GT(checked, 20);
        // Unlike the loop above, this check does not skip a hidden control, so the place of the
        // play button is tested in any case.
        const QRect play(w.PlayButton->mapTo(&w, QPoint(0, 0)), w.PlayButton->size());
        EXPECT_TRUE(window.contains(play)) << screen.width() << "x" << screen.height();
    }
}

// In each case the window is 50 tiles wide and 18 high. For 1366x768 the tile is 1366 / 50 = 27 by
// 768 / 18 = 42 in whole numbers, which gives 1350x756 and leaves the remainder of the screen
// unused. 800x600 keeps a tile of 16x32, although 600 / 18 would allow 33.
TEST(WideScreen, WindowIsAWholeNumberOfTiles) {
    struct Case {
        QSize screen;
        QSize window;
        QSize tile;
    };
    const Case cases[] = {
        {{800, 600}, {800, 576}, {16, 32}},     {{1024, 768}, {1000, 756}, {20, 42}},
        {{1152, 864}, {1150, 864}, {23, 48}},   {{1280, 1024}, {1250, 1008}, {25, 56}},
        {{1366, 768}, {1350, 756}, {27, 42}},   {{1920, 1080}, {1900, 1080}, {38, 60}},
    };
    for (const auto& c : cases) {
        WindowFixture f(c.screen);
        f.MarkNotFirstRun();
        TForm1& w = f.Start();
        EXPECT_EQ(QSize(w.Width(), w.Height()), c.window) << c.screen.width();
        EXPECT_EQ(f.state.ScaledTile, c.tile) << c.screen.width();
        // The back buffer and the saved form size must follow the window exactly; a change to the
        // sizing has to update all three together.
        EXPECT_EQ(f.state.BackBuffer.size(), c.window) << c.screen.width();
        EXPECT_EQ(QSize(f.state.SavedFormWidth, f.state.SavedFormHeight), c.window);
        // The CDG picture is not scaled with the screen: 300x216 in tiles of 6x12 is the same 50
        // by 18 grid that the window shows with larger tiles.
        EXPECT_EQ(f.state.CdgScreen.size(), QSize(300, 216));
        EXPECT_EQ(f.state.CdgTile.size(), QSize(6, 12));
        EXPECT_TRUE(f.messages.shown.empty());
    }
}

TEST(WideScreen, ControlsAreScaled) {
    WindowFixture f({1280, 1024});
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    // ChangeScale(159, 100): design 8,40 145x457 becomes 13,64 231x727.
    EXPECT_EQ(w.Panel1->geometry(), QRect(13, 64, 231, 727));
    EXPECT_EQ(w.ListBox1->ItemHeight(), 21);
    // Fonts are scaled once, whether set on the control or taken from its parent.
    EXPECT_EQ(w.font().pixelSize(), 17);
    EXPECT_EQ(w.PlayButton->font().pixelSize(), 17);
    EXPECT_EQ(w.ListBox2->font().pixelSize(), 17);
    EXPECT_EQ(w.Edit1->font().pixelSize(), 17);
    EXPECT_EQ(w.Label6->font().pixelSize(), 25);
}

TEST(WideScreen, AFrameGivenLateFitsTheWindowAgain) {
    // A busy window manager frames the window only after start-up has sized it to the
    // whole screen: once the frame is known, the window is what a start with that frame
    // known gives, and it stands wholly on the screen with its frame.
    struct Case {
        QSize screen;
        QMargins frame; // left, top, right, bottom
    };
    const Case cases[] = {{{1024, 768}, {1, 22, 1, 4}}, {{1366, 768}, {4, 30, 4, 4}}, {{1280, 1024}, {0, 24, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()));
        // Gathers everything that depends on the window's fit, so that a start with a known frame
        // and one with a late frame can be compared value by value.
        struct Fit {
            QSize window, tile, backBuffer, saved;
            QRect play;
            int fontSize;
        };
        auto fitOf = [](WindowFixture& f) {
            TForm1& w = *f.form;
            return Fit{w.size(), f.state.ScaledTile, f.state.BackBuffer.size(),
                       QSize(f.state.SavedFormWidth, f.state.SavedFormHeight),
                       QRect(w.PlayButton->mapTo(&w, QPoint(0, 0)), w.PlayButton->size()), w.font().pixelSize()};
        };
        Fit known;
        {
            WindowFixture f(c.screen);
            f.MarkNotFirstRun();
            f.Screen().SetFrame(c.frame);
            f.Start();
            known = fitOf(f);
        }
        WindowFixture f(c.screen);
        f.MarkNotFirstRun();
        TForm1& w = f.Start();
        // Makes sure that the late frame has something to correct. On 1024x768 the unframed window
        // is 756 high, and with 22 above and 4 below it needs 782, more than the screen has.
        ASSERT_GT(w.Height() + c.frame.top() + c.frame.bottom(), c.screen.height()) << "no frame allowed for yet";
        f.Screen().SetFrame(c.frame);
        // The new frame is followed by a round of event handling before anything is measured, so a
        // refit that is posted rather than done at once is still seen.
        QCoreApplication::processEvents();
        const Fit late = fitOf(f);
        EXPECT_EQ(late.window, known.window);
        EXPECT_EQ(late.tile, known.tile);
        // Compared with the reference window, not with the reference buffer, so the buffer must
        // match the window as well as the earlier start.
        EXPECT_EQ(late.backBuffer, known.window);
        EXPECT_EQ(late.saved, known.window);
        EXPECT_EQ(late.fontSize, known.fontSize);
        EXPECT_EQ(late.play, known.play);
        EXPECT_LE(w.Width() + c.frame.left() + c.frame.right(), c.screen.width());
        EXPECT_LE(w.Height() + c.frame.top() + c.frame.bottom(), c.screen.height());
        for (QWidget* child : w.Panel1->findChildren<QWidget*>())
            EXPECT_TRUE(w.rect().contains(QRect(child->mapTo(&w, QPoint(0, 0)), child->size())))
                << child->objectName().toStdString();
        EXPECT_TRUE(f.messages.shown.empty());
    }
}

TEST(WideScreen, WhereTheSystemPlacesWindowsTheWindowIsShownOnlyOnceSized) {
    // A Wayland compositor places a window by the size it is first shown at and never
    // moves it for the program: shown small and grown after, it runs off the screen.
    struct FirstShow final : QObject {
        QSize size;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && size.isEmpty() && dynamic_cast<TForm1*>(o))
                size = static_cast<QWidget*>(o)->size();
            // Returning false lets the event travel on; true would swallow it and change the
            // start-up being watched.
            return false;
        }
    };
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080), QSize(1024, 768)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        WindowFixture f(screen, true);
        f.MarkNotFirstRun();
        FirstShow first;
        // The filter has to be in place before Start, since the show it waits for happens in
        // there.
        qApp->installEventFilter(&first);
        TForm1& w = f.Start();
        qApp->removeEventFilter(&first);
        EXPECT_EQ(first.size, w.size());
        EXPECT_EQ(w.size(), QSize(f.state.SavedFormWidth, f.state.SavedFormHeight));
        // All three screens give a window wider than 800, so being shown and left at the unscaled
        // size fails too.
        EXPECT_GT(w.Width(), 800);
        EXPECT_TRUE(w.isVisible());
    }
}

TEST(WideScreen, TheSameFrameStatedAgainLeavesTheWindowWhereTheSingerPutIt) {
    // Window managers set the frame property again without changing it: neither a moved
    // and resized window nor a maximised one is fitted again for that.
    WindowFixture f({1366, 768});
    f.MarkNotFirstRun();
    f.Screen().SetFrame({4, 30, 4, 4});
    TForm1& w = f.Start();
    w.setGeometry(120, 90, 700, 500);
    QCoreApplication::processEvents();
    // The position is read back after the events have run and asserted, because the comparisons
    // below mean nothing if the move did not take effect.
    const QRect placed = w.geometry();
    ASSERT_EQ(placed.topLeft(), QPoint(120, 90));
    f.Screen().SetFrame({4, 30, 4, 4});
    QCoreApplication::processEvents();
    EXPECT_EQ(w.geometry(), placed);
    w.setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    const QRect maximised = w.geometry();
    // This time the frame does differ from the earlier one: a maximised window keeps its geometry
    // even then.
    f.Screen().SetFrame({0, 24, 0, 0});
    QCoreApplication::processEvents();
    EXPECT_EQ(w.geometry(), maximised);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
}

TEST(Startup, FirstRunAccepted) {
    WindowFixture f;
    TForm1& w = f.Start();
    EXPECT_TRUE(fs::is_directory(f.dir / "RecordedSongs"));
    EXPECT_TRUE(fs::is_directory(f.dir / "ziptmp"));
    // The file and the table in memory are created together on the first run: 12000 bytes on disk
    // for 2000 entries, or six bytes an entry.
    EXPECT_EQ(ReadFile(f.dir / "snog.ini").size(), 12000u);
    EXPECT_EQ(f.state.SongIni.size(), 2000u);
    // An assertion rather than an expectation, since the next line reads element 0.
    ASSERT_EQ(f.messages.shown.size(), 1u);
    EXPECT_EQ(f.messages.shown[0].kind, CapturedMessages::Entry::Question);
    EXPECT_EQ(f.shortcuts.checks, 1);
    EXPECT_EQ(f.shortcuts.targets.size(), 2u);
    EXPECT_EQ(f.state.CurrentSet, 1);
    EXPECT_EQ(w.ListBox1->Count(), 0);
    // AppDir carries a closing slash, so file names can be appended directly, while the label
    // shows the folder without it.
    EXPECT_EQ(f.state.AppDir, f.dir.path() + "/");
    EXPECT_EQ(w.Label1->text().toStdString(), f.dir.path());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.RadioButton[11]->isChecked() && w.RadioButton[22]->isChecked() && w.RadioButton[24]->isChecked());

    // The second start shows no disclaimer and keeps snog.ini as it is.
    WindowFixture again;
    // An existing ziptmp folder and a copy of the first run's snog.ini are enough for the question
    // to stay away.
    fs::create_directory(again.dir / "ziptmp");
    WriteFile(again.dir / "snog.ini", ReadFile(f.dir / "snog.ini"));
    again.Start();
    EXPECT_TRUE(again.messages.shown.empty());
    EXPECT_EQ(again.state.SongIni.size(), 2000u);
}

// The order of start-up steps shows here: RecordedSongs is made before the question is asked,
// while ziptmp, snog.ini, the set files and the shortcut check come after it and must not happen
// once the answer is no.
TEST(Startup, FirstRunDeclinedClosesTheWindow) {
    WindowFixture f;
    f.messages.answer = false;
    // Gives start-up something it could load, so that the empty set list below proves loading was
    // skipped.
    WriteFile(f.dir / "set1.dat", "a~0~0~0~0\r\n");
    TForm1& w = f.Start();
    EXPECT_TRUE(f.state.DisclaimerDeclined);
    EXPECT_TRUE(fs::is_directory(f.dir / "RecordedSongs"));
    EXPECT_FALSE(fs::exists(f.dir / "ziptmp"));
    EXPECT_FALSE(fs::exists(f.dir / "snog.ini"));
    EXPECT_TRUE(f.state.SetList[1].empty()) << "nothing is loaded";
    EXPECT_EQ(f.shortcuts.checks, 0);
    // The close may still be waiting in the event queue when Start returns. The loop gives it up
    // to 50 rounds and then stops, so a window that never closes fails the test instead of hanging
    // it.
    for (int i = 0; i < 50 && w.isVisible(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(w.isVisible());
}

TEST(Startup, CurrentSetIsTheLowestNonEmptySet) {
    WindowFixture f;
    f.MarkNotFirstRun();
    WriteFile(f.dir / "set3.dat", "x~0~0~0~0\r\n");
    WriteFile(f.dir / "set7.dat", "y~0~0~0~0\r\n");
    WriteFile(f.dir / "set1.dat", ""); // empty: does not count
    f.Start();
    // Set 1 exists but has no lines, so it is passed over and 3 wins over 7.
    EXPECT_EQ(f.state.CurrentSet, 3);
    EXPECT_EQ(f.state.SongPath, "") << "only set 1's first line is ever applied";
}

TEST(Startup, LibraryAndFirstSongOfSetOne) {
    WindowFixture f;
    f.MarkNotFirstRun();
    WriteFile(f.dir / "filepathlist.dat", "/m/a.mp3\r\n/m/b.mp3\r\n");
    WriteFile(f.dir / "alias.dat", "a.mp3~0~0~0~0\r\nb.mp3~1~0~0~0\r\n");
    // After the name, the fields are the song's place in the path list counted from zero, the
    // start cue, the end cue and the track bar position. Here 1 leads to the second path,
    // /m/b.mp3.
    WriteFile(f.dir / "set1.dat", "b.mp3~1~1500~90000~200\r\n");
    TForm1& w = f.Start();
    EXPECT_EQ(w.ListBox1->Items(), (ItemList{"a.mp3~0~0~0~0", "b.mp3~1~0~0~0"}));
    EXPECT_EQ(w.ListBox4->Items(), w.ListBox1->Items());
    // The path comes from filepathlist.dat, so the library has to be loaded before set 1's first
    // line is applied.
    EXPECT_EQ(f.state.SongPath, "/m/b.mp3");
    EXPECT_EQ(f.state.StartCue, 1500);
    EXPECT_EQ(f.state.EndCue, 90000);
    EXPECT_EQ(w.TrackBar1->Position(), 200);
}

TEST(Startup, MissingAndBadFiles) {
    {   // "alias.dat" without "filepathlist.dat": the library stays empty.
        WindowFixture f;
        f.MarkNotFirstRun();
        WriteFile(f.dir / "alias.dat", "a.mp3~0~0~0~0\r\n");
        TForm1& w = f.Start();
        EXPECT_EQ(w.ListBox1->Count(), 0);
        EXPECT_TRUE(f.messages.shown.empty());
    }
    {   // "filepathlist.dat" without "alias.dat": reported, and start-up goes on.
        WindowFixture f;
        f.MarkNotFirstRun();
        WriteFile(f.dir / "filepathlist.dat", "/m/a.mp3\r\n");
        WriteFile(f.dir / "set1.dat", "a.mp3~0~0~0~0\r\n");
        TForm1& w = f.Start();
        EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"Cannot open file " + f.state.AppDir + "alias.dat"});
        EXPECT_EQ(w.Width(), 800);
        EXPECT_EQ(w.Height(), 576);
        EXPECT_TRUE(fs::exists(f.dir / "snog.ini"));
        // The song is found although alias.dat is missing, so the path list must survive the
        // failed load of the aliases.
        EXPECT_EQ(f.state.SongPath, "/m/a.mp3") << "later steps still run";
    }
    {   // Set files with every kind of line break, NUL bytes, long lines, many lines
        // and bytes that are not UTF-8 load as written.
        WindowFixture f;
        f.MarkNotFirstRun();
        // Four lines are expected: CR, LF and CRLF each end one line, CRLF does not add an empty
        // one, and the last line counts without a break.
        WriteFile(f.dir / "set2.dat", "a\rb\nc\r\nd");
        // The length of 8 is given because construction from a plain literal would stop at the
        // NUL. On loading, the line ends at that byte: y is kept and the z after it is dropped.
        WriteFile(f.dir / "set4.dat", std::string("x\r\ny\0z\r\n", 8));
        std::string big;
        for (int i = 0; i < 100000; ++i) big += "Song " + std::to_string(i) + "~" + std::to_string(i) + "~0~0~0\r\n";
        WriteFile(f.dir / "set5.dat", big);
        // A line of 10000 characters must arrive in one piece, and the bytes FF FE, which cannot
        // occur in UTF-8, must come through unchanged.
        WriteFile(f.dir / "set6.dat", std::string(10000, 'q') + "\r\n\xff\xfe name\r\n");
        f.Start();
        EXPECT_EQ(f.state.SetList[2], (StringList{"a", "b", "c", "d"}));
        EXPECT_EQ(f.state.SetList[4], (StringList{"x", "y"}));
        EXPECT_EQ(f.state.SetList[5].size(), 100000u);
        EXPECT_EQ(f.state.SetList[6], (StringList{std::string(10000, 'q'), "\xff\xfe name"}));
        EXPECT_EQ(f.state.CurrentSet, 2);
        EXPECT_TRUE(f.messages.shown.empty());
    }
    {   // A set file that cannot be read is reported; the others still load.
        WindowFixture f;
        f.MarkNotFirstRun();
        // A link to a directory stands in for the unreadable file, since permission bits would not
        // stop a test run as root from reading it.
        fs::create_directory(f.dir / "set3.dat.d");
        WriteFile(f.dir / "set8.dat", "s~0\r\n");
        ::symlink((f.dir / "set3.dat.d").c_str(), (f.dir / "set3.dat").c_str());
        f.Start();
        EXPECT_EQ(f.state.SetList[8], StringList{"s~0"});
        // Set 3 exists by name but yields no lines, so it does not become the current set.
        EXPECT_EQ(f.state.CurrentSet, 8);
    }
}

TEST(Startup, VanishedApplicationFolderIsNeverTheRoot) {
    TempDir dir;
    const std::string here = current_folder::get();
    const std::string gone = dir / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    ASSERT_TRUE(current_folder::change(gone));
    // Linux lets a process remove its own empty current folder; asking for the current folder then
    // fails with "No such file or directory".
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    std::string error;
    const std::string folder = ApplicationFolder(error);
    // Goes back before the checks, so that whatever follows runs in a folder that exists.
    current_folder::change(here);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(error, "No such file or directory");

    std::string none;
    // The counterpart: with a valid current folder the result is that folder and the error text
    // stays empty, which is how a caller tells the two outcomes apart.
    EXPECT_EQ(ApplicationFolder(none), here);
    EXPECT_EQ(none, "");
}

TEST(Startup, PlainFileWhereAFolderBelongsIsReported) {
    for (const char* name : {"RecordedSongs", "ziptmp"}) {
        WindowFixture f;
        // For ziptmp the plain file itself takes the name, so this start is left unmarked.
        if (std::string(name) != "ziptmp") f.MarkNotFirstRun();
        WriteFile(f.dir / name, "not a folder");
        TForm1& w = f.Start();
        std::vector<std::string> errors;
        // An unmarked start may also ask its first-run question, so only the entries of kind Error
        // are compared.
        for (const auto& e : f.messages.shown)
            if (e.kind == CapturedMessages::Entry::Error) errors.push_back(e.text);
        EXPECT_EQ(errors, std::vector<std::string>{"Cannot create folder " + f.state.AppDir + name + ": File exists"})
            << name;
        EXPECT_TRUE(fs::is_regular_file(f.dir / name)) << name;
        EXPECT_EQ(QSize(w.Width(), w.Height()), QSize(800, 576)) << "start-up goes on";
    }
}

TEST(Startup, ApplicationFolderThatCannotBeWritten) {
    // /proc takes no new files or folders, even from root.
    WindowFixture f;
    ASSERT_TRUE(current_folder::change("/proc"));
    // Set without a closing slash, yet the messages below contain "/proc/", so start-up adds the
    // slash itself.
    f.state.AppDir = "/proc";
    TForm1& w = f.Start();
    const auto texts = f.messages.Texts();
    ASSERT_GE(texts.size(), 3u);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test; the reason after the name is left open.
    EXPECT_EQ(texts[0].rfind("Cannot create folder /proc/RecordedSongs", 0), 0u) << texts[0];
    EXPECT_EQ(texts.back(), "Cannot create file /proc/snog.ini");
    EXPECT_EQ(QSize(w.Width(), w.Height()), QSize(800, 576)) << "the window is still sized";
    // The table is filled in memory even though its file could not be created.
    EXPECT_EQ(f.state.SongIni.size(), 2000u);
}

TEST(Shutdown, CloseEmptiesTheZipFolderAndRestoresTheVolume) {
    WindowFixture f;
    f.MarkNotFirstRun();
    // Must come before Start, which saves the volume it finds. The two halves hold the two
    // channels and differ here, so mixing them up would show.
    waveOutSetVolume(0x12345678);
    TForm1& w = f.Start();
    EXPECT_EQ(f.state.SavedWaveVolume, 0x12345678u);
    WriteFile(f.dir / "ziptmp/Song.mp3", "x");
    WriteFile(f.dir / "ziptmp/Song.cdg", "x");
    fs::create_directory(f.dir / "ziptmp/Disc1");
    WriteFile(f.dir / "ziptmp/Disc1/Inner.mp3", "x");
    // Multiplying both halves at once gives 0x7F807F80: 255 * 128 is 32640, which fits in 16 bits,
    // so nothing carries into the upper channel.
    waveOutSetVolume(0x00FF00FFu * 128);
    w.close();
    EXPECT_EQ(waveOutGetVolume(), 0x12345678u);
    EXPECT_FALSE(fs::exists(f.dir / "ziptmp/Song.mp3"));
    EXPECT_FALSE(fs::exists(f.dir / "ziptmp/Song.cdg"));
    // Just the files directly in ziptmp are deleted; a subfolder and its contents stay.
    EXPECT_TRUE(fs::exists(f.dir / "ziptmp/Disc1/Inner.mp3"));
    EXPECT_EQ(f.state.FoundName, "Song.mp3");
}

TEST(Shutdown, NothingRunsAfterTheWindowCloses) {
    WindowFixture f;
    f.MarkNotFirstRun();
    // One second of silence as WAV, and an empty lyrics file beside it.
    {
        // Four bytes a frame: two channels of 16 bits each, so one second takes 176400 bytes.
        const std::uint32_t rate = 44100, bytes = rate * 4;
        std::string wav = "RIFF";
        // WAV numbers are little-endian: 44100 is 0xAC44 and is written as 44 AC 00 00.
        auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += char((v >> (8 * i)) & 0xFF); };
        auto put16 = [&](std::uint16_t v) { wav += char(v & 0xFF); wav += char(v >> 8); };
        // The RIFF size leaves out its own eight-byte header: 44 header bytes less 8 is 36, plus
        // the samples.
        put32(36 + bytes);
        wav += "WAVEfmt ";
        // In order: the length of the format block, PCM, two channels, sample rate, bytes a
        // second, bytes a frame and bits a sample.
        put32(16), put16(1), put16(2), put32(rate), put32(rate * 4), put16(4), put16(16);
        wav += "data";
        put32(bytes);
        wav += std::string(bytes, '\0');
        WriteFile(f.dir / "Song.wav", wav);
        // CD+G packets are 24 bytes long and 300 of them make a second, so the lyrics last as long
        // as the sound.
        WriteFile(f.dir / "Song.cdg", std::string(24 * 300, '\0'));
    }
    // Filled directly instead of through filepathlist.dat; the 0 in the song entry below refers to
    // this one path.
    f.state.PathList = {f.dir / "Song.wav"};
    TForm1& w = f.Start();
    w.ApplySongEntry("Song~0~0~0~0");
    w.CheckBox2->setChecked(true);
    w.PlayButton->click();
    ASSERT_TRUE(f.state.IsPlaying) << (f.messages.shown.empty() ? "" : f.messages.shown.back().text);
    ASSERT_TRUE(w.Timer1->isActive());
    w.Timer2->start(); // as the end of a song in timed play re-arms it
    // Copied while the player exists, because closing sets MediaPlayer1 to null and the callback
    // could not be reached through it afterwards.
    const auto lateNotify = w.MediaPlayer1->OnNotify;
    int runs = 0;
    // Counting starts after play has begun but before the close, so a handler reported during the
    // close itself would fail the test as well.
    w.OnHandlerRun = [&](const char*) { ++runs; };

    w.close();
    EXPECT_EQ(w.MediaPlayer1, nullptr);
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_FALSE(w.Timer2->isActive());
    // Taken after the close, so entries that closing itself adds are part of the baseline.
    const StringList log = f.state.PlayLog;
    const std::size_t shown = f.messages.shown.size();

    // A notification, timer ticks, keys and clicks that come late do nothing.
    lateNotify();
    // Emits the timer's signal at once, as if a tick had already been under way when the timer was
    // stopped.
    QMetaObject::invokeMethod(w.Timer1, "timeout", Qt::DirectConnection);
    QMetaObject::invokeMethod(w.Timer2, "timeout", Qt::DirectConnection);
    // The window is shown again so that keys and clicks can really reach it; a hidden window would
    // ignore them and prove nothing.
    w.show();
    QCoreApplication::processEvents();
    QTest::keyClick(w.windowHandle(), Qt::Key_Space);
    w.PlayButton->click();
    w.StopButton->click();
    w.SetEnd->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(f.state.PlayLog, log);
    EXPECT_EQ(f.messages.shown.size(), shown);
    EXPECT_FALSE(f.state.IsPlaying);
    EXPECT_FALSE(w.Timer1->isActive());
}

TEST(Shutdown, SecondWindowClosesBothOnEscape) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    // As a local declared after f, the second window is destroyed before the main window it was
    // built on.
    TForm2 second(&w);
    second.FormCreate();
    EXPECT_EQ(second.geometry(), QRect(0, 0, w.Width(), w.Height()));
    // The key goes to the second window, yet it is the main window that must be gone afterwards.
    second.FormKeyDown(Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

// Destroying the window while a control that has handlers for focus changes holds the
// focus: the focus events of the dying controls run no handler (ASan and UBSan watch).
TEST(Shutdown, DestroyingTheWindowWithTheSearchBoxFocused) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    // A widget reports focus just while its window is active, so the window is activated first and
    // the events are run before the check.
    w.activateWindow();
    w.Edit1->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.Edit1->hasFocus());
    // Destroys the window while the fixture and its state are still alive, so the focus events of
    // the teardown happen inside the test.
    f.form.reset();
}
