// Playing songs through the window on the null sound device, whose clock the test moves.

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cdg/cdg_file.h"
#include "cdg/cdg_writer.h"
#include "support/window_fixture.h"
#include "timed_play/show_window.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

// A 3-second tone as MP3 and a CD+G stream that changes every 100 ms, made once.
struct SongFiles {
    std::string folder, mp3, cdg;
};

const SongFiles& Song() {
    static TempDir* dir = new TempDir; // lives for the whole program
    static const SongFiles files = [] {
        SongFiles f{dir->path(), *dir / "Song.mp3", *dir / "Song.cdg"};
        const std::string wav = *dir / "song.wav";
        if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3 sine 440 vol 0.3 && lame --quiet -b 128 '" +
                         wav + "' '" + f.mp3 + "'").c_str()) != 0)
            throw std::runtime_error("sox or lame failed");
        CdgWriter w;
        std::array<CdgRgb, 16> colours{};
        for (int i = 0; i < 16; ++i) colours[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(15 - i), std::uint8_t(i / 2)};
        w.LoadColourTable(colours);
        w.MemoryPreset(1);
        TileLines lines{};
        for (int i = 0; i < 12; ++i) lines[std::size_t(i)] = std::uint8_t(i % 2 ? 0x2A : 0x15);
        // One tile every 30 packets (100 ms) along the rows, XOR tiles in between.
        for (int k = 0; w.size() < 960; ++k) {
            w.Tile(k % 3 ? TileMode::Normal : TileMode::Xor, k % 16, (k + 5) % 16, k % 18, (k * 7) % 50, lines);
            w.PadTo(w.size() + 29);
        }
        std::string error;
        if (!w.WriteFile(f.cdg, error)) throw std::runtime_error(error);
        return f;
    }();
    return files;
}

// The same tone with a CD+G stream that scrolls: a tile moved a tile column left with
// the display window moved 2 across and 3 down, then tiles, scroll presets and scroll
// copies in every direction with changing offsets.
const SongFiles& ScrollingSong() {
    static TempDir* dir = new TempDir;
    static const SongFiles files = [] {
        SongFiles f{dir->path(), *dir / "Scroll.mp3", *dir / "Scroll.cdg"};
        std::filesystem::copy_file(Song().mp3, f.mp3);
        CdgWriter w;
        std::array<CdgRgb, 16> colours{};
        for (int i = 0; i < 16; ++i) colours[std::size_t(i)] = {std::uint8_t(15 - i), std::uint8_t(i), std::uint8_t(i / 3)};
        w.LoadColourTable(colours);
        w.MemoryPreset(1);
        w.BorderPreset(1);
        TileLines solid;
        solid.fill(0x3F);
        w.Tile(TileMode::Normal, 0, 7, 5, 10, solid);       // x 60..65, y 60..71
        w.Append(EncodeScrollCopy(2 << 4 | 2, 3));           // left a column; offsets 2, 3
        TileLines lines{};
        for (int i = 0; i < 12; ++i) lines[std::size_t(i)] = std::uint8_t(i % 2 ? 0x2A : 0x15);
        for (int k = 0; w.size() < 960; ++k) {
            w.PadTo(w.size() + 9);
            if (k % 3 == 2) {
                const int across = (k / 3) % 3 << 4 | k % 6;
                const int down = (k / 9) % 3 << 4 | k % 12;
                w.Append(k % 2 ? EncodeScrollCopy(across, down) : EncodeScrollPreset(k % 16, across, down));
            } else {
                w.Tile(k % 4 ? TileMode::Normal : TileMode::Xor, k % 16, (k + 5) % 16, k % 18, (k * 7) % 50, lines);
            }
        }
        std::string error;
        if (!w.WriteFile(f.cdg, error)) throw std::runtime_error(error);
        return f;
    }();
    return files;
}

long Frames(long ms) { return ms * kRate / 1000; }

struct PlayerWindow : WindowFixture {
    explicit PlayerWindow(std::shared_ptr<NullSoundDevice> device = nullptr, const SongFiles& song = Song()) {
        if (device) sound = device;
        MarkNotFirstRun();
        state.PathList = {song.mp3};
        Start();
    }
    TForm1& w() { return *form; }
    // Moves the device clock by `ms` in steps of 10 ms, ticking the lyrics timer after each.
    void PlayFor(long ms) {
        for (long t = 0; t < ms; t += 10) {
            sound->Advance(Frames(10));
            if (w().Timer1->isActive()) w().Timer1Timer();
        }
    }
    // Runs the event loop until `done` holds (at most 5 s): notifications come from the
    // player's worker through the event loop.
    template <class Done>
    bool RunUntil(Done done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QTest::qWait(5);
        }
        return done();
    }
    QImage Screen() const { return state.CdgScreen.copy(); }
};

// The window shows the CD+G screen scaled to whole tiles (the song's name aside).
void ExpectWindowShowsScreen(PlayerWindow& f) {
    const QImage& surface = f.w().Surface();
    const QImage screen = f.Screen();
    int checked = 0;
    for (int y = 80; y < f.w().Height(); y += 7)
        for (int x = 0; x < f.w().Width(); x += 11, ++checked)
            ASSERT_EQ(surface.pixel(x, y), // nearest neighbour: the source pixel under the centre
                      screen.pixel((2 * x + 1) * 300 / (2 * f.w().Width()), (2 * y + 1) * 216 / (2 * f.w().Height())))
                << x << "," << y;
    EXPECT_GT(checked, 1000);
}

} // namespace

TEST(Play, PlainSongFromItsStartCue) {
    PlayerWindow f;
    f.w().ApplySongEntry("Song.mp3~0~1500~0~0");
    f.w().PlayButton->click();
    EXPECT_TRUE(f.state.IsPlaying && f.state.PlayerOpen);
    EXPECT_TRUE(f.w().Timer1->isActive());
    EXPECT_EQ(f.w().MediaPlayer1->Position(), 1500) << "sought to the start cue";
    EXPECT_EQ(f.state.PacketCount, PacketsDueAt(1500)) << "the lyrics were pre-rolled to the cue";
    EXPECT_EQ(f.state.PlayLog, (StringList{Song().mp3 + "31", "Open 33", "Play 35"}));
    EXPECT_EQ(f.state.EndCue, 3000) << "no end cue: the track length";
    EXPECT_EQ(f.state.PositionScale, 3000 / 255);
    EXPECT_EQ(f.state.SetPosition, 1);
    EXPECT_EQ(f.w().Label5->text().toStdString(), "1-1");
    EXPECT_EQ(f.w().Label3->text().toStdString(), "Set 1 Song# 1");
    EXPECT_TRUE(f.messages.shown.empty());

    // Ticks keep the decoder at most one packet ahead of the sound.
    f.PlayFor(500);
    const long p = f.w().MediaPlayer1->Position();
    EXPECT_EQ(p, 2000);
    EXPECT_EQ(f.state.PacketCount, PacketsDueAt(p));
    EXPECT_EQ(f.w().TrackBar2->Position(), int(p / f.state.PositionScale));

    ExpectWindowShowsScreen(f);

    // Play while playing restarts nothing.
    f.w().PlayButton->click();
    EXPECT_EQ(f.state.PlayLog.size(), 3u);
    EXPECT_EQ(f.state.SetPosition, 1);
}

TEST(Play, RegainingTheFocusShowsTheWholeCurrentScreen) {
    PlayerWindow f;
    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    f.w().PlayButton->click();
    f.w().activateWindow();
    QApplication::processEvents();
    if (QApplication::activeWindow() != f.form.get()) GTEST_SKIP() << "no window activation on this platform";
    f.PlayFor(400); // tiles drawn since the last whole-screen draw
    f.state.BackBufferShown = false; // as if the application had been in the background
    f.PlayFor(10);
    EXPECT_TRUE(f.state.BackBufferShown);
    ExpectWindowShowsScreen(f); // no tile drawn before is lost
}

TEST(Play, PreRollShowsWhatTickingShows) {
    PlayerWindow rolled;
    rolled.w().ApplySongEntry("Song.mp3~0~1790~0~0");
    rolled.w().PlayButton->click();

    PlayerWindow ticked;
    ticked.w().ApplySongEntry("Song.mp3~0~0~0~0");
    ticked.w().PlayButton->click();
    ticked.PlayFor(1790);
    ASSERT_EQ(ticked.w().MediaPlayer1->Position(), 1790);
    EXPECT_EQ(rolled.state.PacketCount, ticked.state.PacketCount);
    EXPECT_EQ(rolled.Screen(), ticked.Screen());
    EXPECT_FALSE(rolled.Screen().isNull());
}

// A disc that scrolls: the window shows the scrolled picture after every stretch of ticks
// (whole screens after scrolls, tile cells while the fine offsets move the window), and a
// pre-roll into the middle of the scrolling shows what ticking there shows.
TEST(Play, ScrollingSongShowsOnTheWindowAndAfterAPreRoll) {
    PlayerWindow ticked(nullptr, ScrollingSong());
    ticked.w().ApplySongEntry("Scroll.mp3~0~0~0~0");
    ticked.w().PlayButton->click();
    ticked.PlayFor(20); // the tile and the first scroll
    const QImage first = ticked.Screen();
    const QRgb seven = qRgb(8 * 16, 7 * 16, 2 * 16); // index 7
    const QRgb paper = qRgb(14 * 16, 1 * 16, 0);    // index 1
    // The tile at x 60..65, y 60..71 moved left by 6 and is shown moved by -2, -3.
    EXPECT_EQ(seven, first.pixel(52, 57));
    EXPECT_EQ(paper, first.pixel(51, 57));
    EXPECT_EQ(seven, first.pixel(57, 68));
    EXPECT_NE(seven, first.pixel(58, 68));
    EXPECT_NE(seven, first.pixel(57, 69));
    ExpectWindowShowsScreen(ticked);
    for (int part = 0; part < 6; ++part) {
        ticked.PlayFor(290);
        ExpectWindowShowsScreen(ticked);
    }
    ASSERT_EQ(ticked.w().MediaPlayer1->Position(), 1760);

    PlayerWindow rolled(nullptr, ScrollingSong());
    rolled.w().ApplySongEntry("Scroll.mp3~0~1760~0~0");
    rolled.w().PlayButton->click();
    EXPECT_EQ(rolled.state.PacketCount, ticked.state.PacketCount);
    EXPECT_EQ(rolled.Screen(), ticked.Screen());
    ExpectWindowShowsScreen(rolled);
}

TEST(Play, EndCueStopsAndTheNotificationFollows) {
    PlayerWindow f;
    f.w().CheckBox2->setChecked(true); // timed play
    fs::create_directories(f.dir / "ziptmp");
    WriteFile(f.dir / "ziptmp/left.mp3", "x");
    f.w().ApplySongEntry("Song.mp3~0~0~1000~0");
    f.w().PlayButton->click();
    f.PlayFor(1100);
    EXPECT_FALSE(f.state.IsPlaying);
    EXPECT_FALSE(f.state.PlayerOpen);
    EXPECT_FALSE(f.w().Timer1->isActive());
    EXPECT_FALSE(f.state.CdgFile.isOpen());
    EXPECT_EQ(f.state.PacketCount, 0u);
    EXPECT_EQ(f.state.PlayLog, (StringList{Song().mp3 + "31", "Open 33", "Play 35", "Stop 36", "Close 37"}));
    EXPECT_FALSE(fs::exists(f.dir / "ziptmp/left.mp3")) << "Stop empties the extraction folder";

    // The play ended early by Stop still notifies, which arms timed play.
    EXPECT_FALSE(f.w().Timer2->isActive());
    EXPECT_TRUE(f.RunUntil([&] { return f.w().Timer2->isActive(); }));
    EXPECT_EQ(f.w().TrackBar2->Position(), 0);
}

TEST(Play, SongEndsByItself) {
    PlayerWindow f;
    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    f.w().PlayButton->click();
    f.state.EndCue = 0; // play to the end of the sound
    f.PlayFor(3200);
    EXPECT_TRUE(f.RunUntil([&] { return !f.state.IsPlaying; }));
    EXPECT_FALSE(f.state.PlayerOpen);
    EXPECT_EQ(f.state.PlayLog.back(), "close 29");
    EXPECT_FALSE(f.w().Timer2->isActive()) << "timed play is off";
}

TEST(Play, FailuresGiveTheirMessages) {
    {   // No sound device at all.
        PlayerWindow f(std::make_shared<NullSoundDevice>(NullSoundDevice::Availability::Absent));
        f.w().CheckBox2->setChecked(true);
        f.w().ApplySongEntry("Song.mp3~0~0~0~0");
        f.w().PlayButton->click();
        EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"OOPS!!! no sound device: no output present"});
        EXPECT_EQ(f.state.PlayLog.back(), "Open 34 failed");
        EXPECT_FALSE(f.state.IsPlaying || f.state.PlayerOpen);
        EXPECT_FALSE(f.w().CheckBox2->isChecked());
        EXPECT_FALSE(f.state.CdgFile.isOpen());
    }
    {   // A file named ".mp3" that is not one.
        PlayerWindow f;
        WriteFile(f.dir / "Fake.mp3", std::string(4000, 'x'));
        fs::copy_file(Song().cdg, f.dir / "Fake.cdg");
        f.state.PathList.push_back(f.dir / "Fake.mp3");
        f.w().ApplySongEntry("Fake.mp3~1~0~0~0");
        f.w().PlayButton->click();
        ASSERT_EQ(f.messages.shown.size(), 1u);
        EXPECT_EQ(f.messages.shown[0].text.rfind("OOPS!!! ", 0), 0u);
        EXPECT_FALSE(f.state.IsPlaying);
    }
    {   // The ".mp3" is there but its ".cdg" is not: nothing happens but the label.
        PlayerWindow f;
        fs::copy_file(Song().mp3, f.dir / "Lonely.mp3");
        f.state.PathList.push_back(f.dir / "Lonely.mp3");
        f.w().ApplySongEntry("Lonely.mp3~1~0~0~0");
        f.w().PlayButton->click();
        EXPECT_TRUE(f.messages.shown.empty());
        EXPECT_TRUE(f.state.PlayLog.empty());
        EXPECT_EQ(f.state.SetPosition, 0);
        EXPECT_EQ(f.w().Label5->text().toStdString(), "1-1");
    }
    {   // No song selected.
        PlayerWindow f;
        f.state.SongPath = f.dir / "gone.mp3";
        WriteFile(f.dir / "gone.cdg", "");
        f.w().PlayButton->click();
        EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"No file has been selected to play.."});
    }
}

TEST(Play, ZippedSongIsExtractedAndPlayed) {
    PlayerWindow f;
    WriteZip(f.dir / "Zipped.zip", {{.name = "Zipped.mp3", .data = ReadFile(Song().mp3), .method = 0},
                                   {.name = "Zipped.cdg", .data = ReadFile(Song().cdg), .method = 0}});
    f.state.PathList.push_back(f.dir / "Zipped.zip");
    f.w().ApplySongEntry("Zipped.zip~1~0~0~0");
    f.w().PlayButton->click();
    EXPECT_TRUE(f.state.IsPlaying);
    EXPECT_EQ(f.state.SongPath, f.state.AppDir + "ziptmp/Zipped.mp3");
    EXPECT_EQ(f.state.PlayLog.front(), "30") << "the player's file name before this song, then 30";
    EXPECT_EQ(f.state.SetPosition, 1);
    EXPECT_TRUE(f.messages.shown.empty());
    f.w().StopButton->click();
    EXPECT_FALSE(fs::exists(f.dir / "ziptmp/Zipped.mp3"));
}

TEST(Play, GraphicsFoundWhateverTheCaseOfTheirNames) {
    struct Case {
        const char* what;
        std::string song, graphics;
        bool zipped, fromSearch;
        std::string archive = "Archive.zip";
    };
    const Case cases[] = {
        {"capital extensions", "Upper.MP3", "Upper.CDG", false, false},
        {"the whole name in another case", "Mixed.Mp3", "MIXED.cdg", false, false},
        {"zipped members in capitals", "UpZip.MP3", "UpZip.CDG", true, false},
        {"search result chosen to play next", "Found.MP3", "Found.CDG", false, true},
        {"zipped search result", "SrZip.MP3", "srzip.CDG", true, true},
        {"an archive named in capitals", "Caps.mp3", "Caps.cdg", true, false, "CAPS.ZIP"},
        {"an archive in capitals found by a search", "CapsSr.mp3", "CapsSr.cdg", true, true, "CapsSr.Zip"},
    };
    for (const auto& c : cases) {
        PlayerWindow f;
        std::string listed = f.dir / c.song;
        if (c.zipped) {
            listed = f.dir / c.archive;
            WriteZip(listed, {{.name = c.song, .data = ReadFile(Song().mp3), .method = 0},
                              {.name = c.graphics, .data = ReadFile(Song().cdg), .method = 0}});
        } else {
            fs::copy_file(Song().mp3, f.dir / c.song);
            fs::copy_file(Song().cdg, f.dir / c.graphics);
        }
        f.state.PathList.push_back(listed);
        const std::string entry = "Listed~1~0~0~0";
        if (c.fromSearch) {
            f.w().ListBox5->SetItems({entry});
            f.w().ListBox5->SetItemIndex(0);
            f.state.PlayNextPending = true;
        } else {
            f.w().ApplySongEntry(entry);
        }
        f.w().PlayButton->click();
        EXPECT_TRUE(f.state.IsPlaying) << c.what;
        EXPECT_TRUE(f.messages.shown.empty()) << c.what;
        EXPECT_EQ(f.state.SongPath, c.zipped ? f.state.AppDir + "ziptmp/" + c.song : listed) << c.what;
        f.PlayFor(300);
        EXPECT_TRUE(f.state.CdgFile.isOpen()) << c.what;
        EXPECT_EQ(f.state.PacketCount, PacketsDueAt(300)) << c.what << ": the lyrics follow the song";
    }
}

TEST(Play, GraphicsUnderTheExactNameComeFirst) {
    // Two files that differ in case only: the one named like the song is opened (the
    // other, first in the folder's order, is empty and would end the lyrics at once).
    PlayerWindow f;
    fs::copy_file(Song().mp3, f.dir / "Both.MP3");
    WriteFile(f.dir / "BOTH.CDG", "");
    fs::copy_file(Song().cdg, f.dir / "Both.cdg");
    f.state.PathList.push_back(f.dir / "Both.MP3");
    f.w().ApplySongEntry("Both.MP3~1~0~0~0");
    f.w().PlayButton->click();
    ASSERT_TRUE(f.state.IsPlaying);
    f.PlayFor(300);
    EXPECT_TRUE(f.state.CdgFile.isOpen());
    EXPECT_EQ(f.state.PacketCount, PacketsDueAt(300));
}

TEST(Play, SearchResultChosenToPlayNext) {
    PlayerWindow f;
    f.state.AliasList = {"Song.mp3~0~1200~0~0"};
    f.w().ListBox5->SetItems(f.state.AliasList);
    f.w().ListBox5->SetItemIndex(0);
    f.state.PlayNextPending = true;
    f.state.SetPosition = 4;
    f.w().PlayButton->click();
    EXPECT_TRUE(f.state.IsPlaying);
    EXPECT_FALSE(f.state.PlayNextPending);
    EXPECT_EQ(f.w().MediaPlayer1->Position(), 1200) << "started at its cue, with its lyrics";
    EXPECT_EQ(f.state.PacketCount, PacketsDueAt(1200));
    EXPECT_EQ(f.state.SetPosition, 4) << "the set's position does not move";
    EXPECT_TRUE(f.state.PlayLog.empty());
}

TEST(Cues, MarkClearAndVolume) {
    PlayerWindow f;
    f.w().SetStart->click(); // no song open: nothing happens
    f.w().SetEnd->click();
    EXPECT_EQ(f.state.StartCue + f.state.EndCue, 0);
    EXPECT_EQ(f.w().SetStart->text().toStdString(), "Set Start");

    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    f.w().PlayButton->click();
    f.PlayFor(700);
    f.w().SetStart->click();
    EXPECT_EQ(f.state.StartCue, 700);
    EXPECT_EQ(f.w().SetStart->text().toStdString(), "700");
    f.w().SetStart->click();
    EXPECT_EQ(f.state.StartCue, 0);
    EXPECT_EQ(f.w().SetStart->text().toStdString(), "Set Start");

    // Without an end cue the first Set End clears the track length, the second marks.
    ASSERT_EQ(f.state.EndCue, 3000);
    f.w().SetEnd->click();
    EXPECT_EQ(f.state.EndCue, 0);
    EXPECT_TRUE(f.state.IsPlaying);
    EXPECT_EQ(f.w().SetEnd->text().toStdString(), "Set End");
    f.PlayFor(300);
    f.w().SetEnd->click();
    EXPECT_EQ(f.state.EndCue, 1000);
    EXPECT_FALSE(f.state.IsPlaying);
    EXPECT_EQ(f.w().SetEnd->text().toStdString(), "1000");
    EXPECT_EQ(std::vector<std::string>(f.state.PlayLog.end() - 2, f.state.PlayLog.end()),
              (std::vector<std::string>{"Stop 38", "Close 39"}));

    f.w().TrackBar1->SetPosition(200);
    EXPECT_EQ(waveOutGetVolume(), 200u * 0x00FF00FFu);
    f.w().ClearButton->click();
    EXPECT_EQ(f.state.StartCue + f.state.EndCue, 0);
    EXPECT_EQ(f.w().SetEnd->text().toStdString(), "SetEnd");
    EXPECT_EQ(f.w().TrackBar1->Position(), 128);
    EXPECT_EQ(waveOutGetVolume(), 32640u * 65537u);
}

TEST(Save, WritesTheLibraryRowAndTheMatchingSetLinesOnly) {
    PlayerWindow f;
    f.state.PathList = {"/m/a.mp3", "/m/b.mp3", Song().mp3};
    f.state.AliasList = {"a.mp3~0~0~0~0", "Song.mp3~2~0~0~0", "b.mp3~1~0~0~0"};
    f.w().ListBox1->SetItems(f.state.AliasList);
    f.state.SetList[2] = {"Song.mp3~2~0~0~0", "a.mp3~0~0~0~0", "Song.mp3~2~5~5~5"};
    f.state.SetList[7] = {"Song.mp3~2~0~0~0"};
    f.state.SetList[4] = {"b.mp3~1~0~0~0", "no tilde", "empty~~x"};
    for (int n : {2, 4, 7}) ASSERT_TRUE(SaveListFile(f.dir / files::SetFile(n), f.state.SetList[n]).ok);
    auto inode = [&](int n) {
        struct stat st {};
        ::stat((f.dir / files::SetFile(n)).c_str(), &st);
        return st.st_ino;
    };
    const auto set4Before = inode(4);

    f.w().ListBox1->SetItemIndex(0); // another row is selected: Save still finds the song's own row
    f.w().ApplySongEntry("Song.mp3~2~1500~0~0");
    f.w().TrackBar1->SetPosition(140);
    f.w().SaveButton->click();
    const std::string saved = "Song.mp3~2~1500~0~140";
    EXPECT_EQ(f.state.SavedEntry, saved);
    EXPECT_EQ(f.state.AliasList, (StringList{"a.mp3~0~0~0~0", saved, "b.mp3~1~0~0~0"}));
    EXPECT_EQ(ReadFile(f.dir / "alias.dat"), "a.mp3~0~0~0~0\r\n" + saved + "\r\nb.mp3~1~0~0~0\r\n");
    EXPECT_EQ(f.w().ListBox1->Item(1), saved);
    EXPECT_EQ(ReadFile(f.dir / "set2.dat"), saved + "\r\na.mp3~0~0~0~0\r\n" + saved + "\r\n");
    EXPECT_EQ(ReadFile(f.dir / "set7.dat"), saved + "\r\n");
    EXPECT_EQ(inode(4), set4Before) << "a set without the song is not written";
    for (int n : {1, 3, 5, 6, 8, 9, 10}) EXPECT_FALSE(fs::exists(f.dir / files::SetFile(n)));
    EXPECT_TRUE(f.messages.shown.empty());

    // An enqueued file has no library entry: nothing is saved, and the user is told.
    f.state.SongIsEnqueued = true;
    f.w().TrackBar1->SetPosition(10);
    f.w().SaveButton->click();
    EXPECT_EQ(f.state.AliasList[1], saved);
    EXPECT_EQ(f.messages.shown.size(), 1u);
}

TEST(Save, NothingChosenSinceStartUpWritesNothing) {
    // Set 1 is empty, so start-up chooses no song: the song path is empty and the index
    // still 0. Save must not overwrite the entries of index 0 with a nameless entry.
    WindowFixture f;
    f.MarkNotFirstRun();
    const std::string aliases = "First Song.mp3~0~0~0~0\r\nSecond.mp3~1~0~0~0\r\n";
    const std::string set2 = "Second.mp3~1~0~0~0\r\nFirst Song.mp3~0~0~0~0\r\n";
    WriteFile(f.dir / "filepathlist.dat", "/m/First Song.mp3\r\n/m/Second.mp3\r\n");
    WriteFile(f.dir / "alias.dat", aliases);
    WriteFile(f.dir / "set2.dat", set2);
    TForm1& w = f.Start();
    ASSERT_EQ(f.state.AliasList.size(), 2u);
    ASSERT_EQ(f.state.SongPath, "");
    const auto rows = w.ListBox1->Items();

    w.ListBox1->SetItemIndex(0);
    w.SaveButton->click();
    EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"No song has been chosen to save."});
    EXPECT_EQ(ReadFile(f.dir / "alias.dat"), aliases);
    EXPECT_EQ(ReadFile(f.dir / "set2.dat"), set2);
    EXPECT_FALSE(fs::exists(f.dir / "set1.dat"));
    EXPECT_EQ(w.ListBox1->Items(), rows);
}

// A desktop can deliver several key presses in one pass of the event loop, before the
// notifications the first of them posted. The notification of a song stopped by one
// press then arrives after the next press has started another song, and must leave
// that song playing.
TEST(EndNotification, ABurstOfSpacePressesLeavesTheSongOfTheLastPressPlaying) {
    const struct {
        bool playingBefore;
        int presses;
        const char* playingAfter;
    } cases[] = {
        {true, 4, "a3"},  // stop a1, play a2, stop a2, play a3
        {false, 3, "a2"}, // play a1, stop a1, play a2
        {true, 2, "a2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.presses) + (c.playingBefore ? " presses, from a song" : " presses, from idle"));
        ShowWindow f;
        f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2"), f.Entry("a3")};
        f.state.CurrentSet = 1;
        f.state.SetPosition = 0;
        if (c.playingBefore) {
            f.w().ApplySongEntry(f.Entry("a1"));
            f.w().PlayButton->click();
            ASSERT_EQ(f.Playing(), "a1");
        }
        f.w().activateWindow();
        QCoreApplication::processEvents();
        // All presses and releases in one pass, as the window system queues them.
        for (int i = 0; i < c.presses; ++i) {
            QCoreApplication::postEvent(f.w().windowHandle(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, {}, " "));
            QCoreApplication::postEvent(f.w().windowHandle(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, {}, " "));
        }
        QCoreApplication::processEvents();
        f.RunEvents(); // the notifications the presses posted
        EXPECT_EQ(f.Playing(), c.playingAfter);
        EXPECT_TRUE(f.state.PlayerOpen);
        EXPECT_TRUE(f.w().Timer1->isActive());
        const std::vector<float> heard = f.sound->Advance(4410);
        EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](float s) { return std::abs(s) > 0.01f; }))
            << "the song sounds";
        EXPECT_TRUE(f.messages.shown.empty());
    }
}
