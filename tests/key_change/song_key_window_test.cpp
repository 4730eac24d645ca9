// The song's key through the window: '+' and '-' (and their other keys), Save into
// "keys.dat", and a chosen song bringing its kept key back.

#include <gtest/gtest.h>
#include <map>

#include "key_change/tone.h"
#include "library/song_keys.h"
#include "timed_play/show_window.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// Drives the show window with key presses and clicks and follows a song's key through the player,
// the stage and "keys.dat". Choosing a song entry brings its kept key in, plus and minus move it,
// and Save writes it out. The window and the player each hold the key, so the helper that reads it
// also checks that they agree. Key presses are followed by a run of the event loop, so their
// effect is in place before anything is checked.
struct KeyWindow : ShowWindow {
    KeyWindow() {
        // A widget gets keyboard focus only in an active window, and the tests depend on whether
        // the list or the search box has it.
        w().activateWindow();
        QCoreApplication::processEvents();
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The key goes to the window, not to a chosen widget, so Qt hands it on as it would a real
        // one and the focus decides who gets it.
        QTest::keyClick(w().windowHandle(), key, mods);
        QCoreApplication::processEvents();
    }
    int Key() {
        // EXPECT and not ASSERT, since a fatal check cannot be used in a function that returns a
        // value.
        EXPECT_EQ(w().MediaPlayer1->Key(), w().Stage.keySemitones) << "the player plays the key shown";
        return w().Stage.keySemitones;
    }
};

TEST(SongKey, PlusAndMinusMoveTheKeyWithinSixSemitonesExceptWhileSearching) {
    KeyWindow f;
    f.w().ListBox1->setFocus();
    QCoreApplication::processEvents();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int repeat, want;
    };
    // Each step goes on from the last. From 3, nine presses stop at 6, and one minus then gives 5,
    // so presses past the limit are not saved up. From 5, twenty presses down stop at -6.
    const Step steps[] = {
        {Qt::Key_Plus, Qt::NoModifier, 1, 1},      {Qt::Key_Equal, Qt::NoModifier, 1, 2},
        {Qt::Key_Plus, Qt::KeypadModifier, 1, 3},  {Qt::Key_Plus, Qt::NoModifier, 9, 6}, // held: stops at +6
        {Qt::Key_Minus, Qt::KeypadModifier, 1, 5}, {Qt::Key_Minus, Qt::NoModifier, 20, -6},
    };
    for (const Step& s : steps) {
        for (int i = 0; i < s.repeat; ++i) f.Press(s.key, s.mods);
        EXPECT_EQ(f.Key(), s.want) << "after key " << s.key;
    }
    // The key stands at -6, where a plus that got through to it would show as -5.
    f.w().Edit1->setFocus();
    QCoreApplication::processEvents();
    f.Press(Qt::Key_Plus);
    EXPECT_EQ(f.Key(), -6) << "typing a search";
    EXPECT_TRUE(f.w().Edit1->text().endsWith("+")) << "the key reaches the search box";
}

TEST(SongKey, SaveKeepsTheKeyAndChoosingASongBringsItBack) {
    KeyWindow f;
    // Besides b1's key: a line that is no key, and the keys of two songs on a drive that
    // is not mounted now, one of them named in Latin-1.
    const std::string absent = "/media/usb/gone.mp3~1\r\n/media/usb/caf\xE9.mp3~-3\r\n";
    WriteFile(f.dir / kSongKeysFile, f.Path("b1") + "~-2\r\nnonsense\r\n" + absent);
    f.state.AliasList = StringList{f.Entry("a1"), f.Entry("a2"), f.Entry("a3"), f.Entry("b1"), f.Entry("b2")};
    f.w().ApplySongEntry(f.Entry("b1"));
    EXPECT_EQ(f.Key(), -2);
    EXPECT_EQ(std::count(f.state.PlayLog.begin(), f.state.PlayLog.end(), "keys.dat: line 2 ignored"), 1);
    EXPECT_EQ(std::count(f.state.PlayLog.begin(), f.state.PlayLog.end(), "keys.dat: line 3 ignored"), 0);

    f.w().ApplySongEntry(f.Entry("a2"));
    EXPECT_EQ(f.Key(), 0) << "no key kept";
    f.Press(Qt::Key_Plus);
    f.Press(Qt::Key_Plus);
    f.w().SaveButtonClick();
    const std::map<std::string, int> absentKeys = {{"/media/usb/gone.mp3", 1}, {"/media/usb/caf\xE9.mp3", -3}};
    // Takes the map by value, so adding the absent songs leaves the caller's keys alone. The map
    // sorts by path, so the café line comes before gone.mp3, the other way round from the file
    // written above.
    auto keysFile = [&](std::map<std::string, int> keys) {
        keys.insert(absentKeys.begin(), absentKeys.end());
        std::string text; // in byte order of the paths
        for (const auto& [path, key] : keys) text += path + "~" + std::to_string(key) + "\r\n";
        return text;
    };
    // Saving with a2 chosen must not lose the keys of b1 and the absent songs.
    EXPECT_EQ(ReadFile(f.dir / kSongKeysFile), keysFile({{f.Path("a2"), 2}, {f.Path("b1"), -2}}));
    // Five fields have four separators; a fifth "~" would mean the key had slipped into the song
    // entry.
    const std::string_view entry = f.state.AliasList[1];
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '~'), 4) << "the entry keeps its five fields: " << entry;

    f.w().ApplySongEntry(f.Entry("b1"));
    EXPECT_EQ(f.Key(), -2);
    f.Press(Qt::Key_Plus);
    f.Press(Qt::Key_Plus);
    f.w().SaveButtonClick(); // back to 0: no line
    EXPECT_EQ(ReadFile(f.dir / kSongKeysFile), keysFile({{f.Path("a2"), 2}}));
    f.w().ApplySongEntry(f.Entry("a2"));
    EXPECT_EQ(f.Key(), 2);
}

// A shifter that fails as soon as it is given sound.
struct BrokenShifter : PitchShifter {
    void Start(int) override {}
    // Fails at the first chunk, so no shifted sound is ever given out. The text thrown here is
    // what the log line shows in brackets.
    void Feed(const float*, long) override { throw PitchShiftError("out of memory"); }
    void Finish() override {}
    long Take(float*, long) override { return 0; }
    bool Done() const override { return false; }
};

TEST(SongKey, AFailingKeyChangePlaysTheSongOnAsRecordedAndSaysSo) {
    KeyWindow f;
    // Set before the key is pressed, so that the change to +1 meets the broken shifter.
    f.w().MediaPlayer1->SetPitchShifterMaker([](int, int) { return std::make_unique<BrokenShifter>(); });
    f.w().ApplySongEntry(f.Entry("a1"));
    f.Press(Qt::Key_Plus);
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "a1");
    // The player has to be asked for sound, and then the events run, before the window can have
    // taken up the failure.
    f.sound->Advance(4410);
    f.RunEvents();
    EXPECT_EQ(f.Key(), 0);
    EXPECT_EQ(std::count(f.state.PlayLog.begin(), f.state.PlayLog.end(),
                         "Key change failed (out of memory): the song plays on in its own key"),
              1);
    f.PlayToEnd();
    EXPECT_EQ(f.Playing(), "") << "played to its end";
}

TEST(SongKey, AZippedSongsKeyIsKeptUnderItsArchive) {
    KeyWindow f;
    const std::string archive = f.dir / "songs/zipped.zip";
    WriteZip(archive, {{.name = "zipped.mp3", .data = ReadFile(f.Path("a1"))},
                       {.name = "zipped.cdg", .data = ReadFile(f.dir / "songs/a1.cdg")}});
    // The archive itself is put on the list of paths, since the song exists only inside it.
    f.state.PathList.push_back(archive);
    const std::string entry = "zipped~5~0~0~0";
    f.state.AliasList = StringList{f.Entry("a1"), entry};
    f.w().ApplySongEntry(entry);
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "zipped");
    f.Press(Qt::Key_Plus);
    f.Press(Qt::Key_Plus);
    f.w().SaveButtonClick();
    // The line names the archive and not the unpacked mp3, whose folder is emptied on Stop; a key
    // kept under that path would be lost.
    EXPECT_EQ(ReadFile(f.dir / kSongKeysFile), archive + "~2\r\n");
    f.w().StopButton->click(); // empties the extraction folder

    // Chosen again, in this run and in the next one.
    f.w().ApplySongEntry(f.Entry("a1"));
    EXPECT_EQ(f.Key(), 0);
    f.w().ApplySongEntry(entry);
    EXPECT_EQ(f.Key(), 2);
    // The old window is destroyed before a new one starts in the same folder, as in a second run
    // of the program.
    f.form.reset();
    f.Start();
    f.w().ApplySongEntry(entry);
    EXPECT_EQ(f.w().Stage.keySemitones, 2);
    // The text after << is evaluated only if the check fails, and then the list has a first
    // message to show.
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

TEST(SongKey, AnEnqueuedFilePlaysInItsOwnKeyNotTheLastSongs) {
    KeyWindow f;
    WriteFile(f.dir / kSongKeysFile, f.Path("b1") + "~-3\r\n");
    f.state.EnqueueList = {f.Path("b2"), f.Path("b1")};
    f.state.EnqueueActive = true;
    struct Start {
        const char* how;
        const char* playing;
        int key;
    };
    // The four starts go through the two queued files twice. b2 has no kept key and must play at
    // 0, b1 at its -3, whichever way the play is started.
    const Start starts[] = {{"space", "b2", 0}, {"space", "b1", -3}, {"timed play", "b2", 0}, {"timed play", "b1", -3}};
    for (const Start& s : starts) {
        SCOPED_TRACE(std::string(s.how) + " " + s.playing);
        // The song before was played a tone higher.
        f.w().ApplySongEntry(f.Entry("a1"));
        f.Press(Qt::Key_Plus);
        f.Press(Qt::Key_Plus);
        // Makes sure +2 is really in force; without it, b2 playing at 0 would prove nothing.
        ASSERT_EQ(f.Key(), 2);
        if (std::string(s.how) == "space") {
            f.Press(Qt::Key_Space);
        } else {
            f.w().CheckBox2->setChecked(true);
            f.Tick();
        }
        ASSERT_EQ(f.Playing(), s.playing);
        EXPECT_EQ(f.Key(), s.key);
        f.w().StopButton->click();
    }
}

TEST(SongKey, ARecordingPlaysAsItWasSung) {
    // Needs the sox program; ASSERT ends the test at once if the recording cannot be made.
    KeyWindow f;
    // A recording of a 440 Hz tone, and a song played two semitones higher before it.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + (f.dir / "RecordedSongs/take.wav") +
                           "' synth 1 sine 440 vol 0.3")
                              .c_str()),
              0);
    f.state.AliasList = StringList{f.Entry("a1")};
    f.w().ApplySongEntry(f.Entry("a1"));
    f.Press(Qt::Key_Plus);
    f.Press(Qt::Key_Plus);
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "a1");
    f.w().StopButton->click();

    f.w().ListRecordedSongs1->trigger();
    f.w().ListBox3->SetItemIndex(0);
    f.w().ListBox3Click();
    f.w().PlayRecordedSong1->trigger();
    ASSERT_TRUE(f.state.IsPlaying);
    EXPECT_EQ(f.Key(), 0);
    const std::vector<float> heard = f.sound->Advance(22050);
    // The first 2205 frames, 0.05 s, are skipped. A shift left on at +2 would give about 494 Hz,
    // far outside the 1 Hz allowed.
    EXPECT_NEAR(MeasureHz(heard, 2, 2205, 22050), 440.0, 1.0);
    f.w().StopRecordedSong1->trigger();

    // The song's key is still its own: Save keeps it, and the song plays in it again.
    f.w().SaveButtonClick();
    // The recording played at 0, but Save must write the song's own 2; taking the 0 would leave
    // the song without a line.
    EXPECT_EQ(ReadFile(f.dir / kSongKeysFile), f.Path("a1") + "~2\r\n");
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "a1");
    EXPECT_EQ(f.Key(), 2);
}

} // namespace
