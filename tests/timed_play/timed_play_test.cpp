// Timed play through the window: the end of a song arms the 5 s gap, the tick starts the
// next song of the set, then of the next set with songs, then of the lowest again.

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "timed_play/show_window.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// Ends the playing song and checks that the gap, not the next song, follows.
void EndSongAndExpectGap(ShowWindow& f) {
    ASSERT_TRUE(f.state.IsPlaying);
    EXPECT_FALSE(f.w().Timer2->isActive()) << "the gap starts only when the song ends";
    f.PlayToEnd();
    EXPECT_EQ(f.Playing(), "");
    EXPECT_TRUE(f.w().Timer2->isActive()) << "the end of the song starts the gap";
    EXPECT_EQ(f.w().Timer2->interval(), 5000);
}

} // namespace

TEST(TimedPlay, SetsPlayBackToBackAndWrapToTheLowestSet) {
    ShowWindow f;
    f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2")};
    f.state.SetList[5] = {f.Entry("b1")};
    // As a click on the first entry of set 1 leaves it.
    f.state.CurrentSet = 1;
    f.state.SetPosition = 0;
    f.w().ApplySongEntry(f.state.SetList[1][0]);
    f.w().CheckBox2->setChecked(true);
    EXPECT_TRUE(f.w().CheckBox3->isChecked()) << "the boxes of both panels agree";
    EXPECT_FALSE(f.w().Timer2->isActive()) << "checking the box starts nothing by itself";
    f.w().PlayButton->click();
    EXPECT_EQ(f.Playing(), "a1");

    struct Step {
        const char* song;
        int set, position;
        const char* label5;
    };
    const Step steps[] = {
        {"a2", 1, 2, "1-2"},
        {"b1", 5, 1, "5-1"}, // set 1 used up: the next set with songs
        {"a1", 1, 1, "1-1"}, // past the highest set with songs: the lowest again
        {"a2", 1, 2, "1-2"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.song);
        EndSongAndExpectGap(f);
        f.Tick();
        EXPECT_EQ(f.Playing(), s.song);
        EXPECT_EQ(f.state.CurrentSet, s.set);
        EXPECT_EQ(f.state.SetPosition, s.position);
        EXPECT_EQ(f.w().Label5->text().toStdString(), s.label5);
        EXPECT_FALSE(f.w().Timer2->isActive()) << "one tick per gap";
    }
    EXPECT_TRUE(f.messages.shown.empty());

    // Unticking during the gap: the pending tick only stops the timer.
    EndSongAndExpectGap(f);
    f.w().CheckBox3->setChecked(false);
    EXPECT_FALSE(f.w().CheckBox2->isChecked());
    f.Tick();
    EXPECT_EQ(f.Playing(), "");
    EXPECT_FALSE(f.w().Timer2->isActive());
    EXPECT_EQ(f.state.SetPosition, 2);
}

TEST(TimedPlay, ALoneSetStartsOverAndNoSetsReplayTheLastSong) {
    ShowWindow f;
    f.state.SetList[3] = {f.Entry("a3")};
    f.state.CurrentSet = 3;
    f.state.SetPosition = 1; // its only song has been played
    f.w().CheckBox2->setChecked(true);
    f.Tick();
    EXPECT_EQ(f.Playing(), "a3");
    EXPECT_EQ(f.state.CurrentSet, 3);
    EXPECT_EQ(f.state.SetPosition, 1);

    // No set has songs: set 10 becomes current and the song chosen last plays again.
    f.state.SetList[3].clear();
    EndSongAndExpectGap(f);
    f.Tick();
    EXPECT_EQ(f.Playing(), "a3");
    EXPECT_EQ(f.state.CurrentSet, 10);
    EXPECT_TRUE(f.messages.shown.empty());
}

TEST(TimedPlay, TheEnqueuedListIsWalkedAndStartsOver) {
    ShowWindow f;
    f.state.SetList[1] = {f.Entry("a1")}; // not used while the enqueued list is active
    f.state.EnqueueList = {f.Path("b1"), f.Path("b2"), f.Path("a3")};
    f.state.EnqueueActive = true;
    f.state.SetPosition = 0;
    f.state.StartCue = 300; // from an entry chosen before; enqueued files have no cues
    f.state.SongVolume = 99;
    f.w().CheckBox2->setChecked(true);
    f.Tick();
    EXPECT_EQ(f.Playing(), "b1");
    EXPECT_EQ(f.state.StartCue, 0);
    EXPECT_EQ(f.state.SongVolume, 0);
    EXPECT_EQ(f.state.SongIndex, 0);
    for (const char* next : {"b2", "a3", "b1", "b2"}) {
        EndSongAndExpectGap(f);
        f.Tick();
        EXPECT_EQ(f.Playing(), next);
        EXPECT_FALSE(f.w().Timer2->isActive());
    }
    EXPECT_EQ(f.state.SetPosition, 2);
    EXPECT_EQ(f.state.CurrentSet, 1);

    // An empty enqueued list: the tick starts nothing.
    EndSongAndExpectGap(f);
    f.state.EnqueueList.clear();
    f.Tick();
    EXPECT_EQ(f.Playing(), "");
    EXPECT_FALSE(f.w().Timer2->isActive());
}

TEST(TimedPlay, AZippedEntryIsExtractedByTheTick) {
    ShowWindow f;
    WriteZip(f.dir / "songs/zipped.zip", {{.name = "zipped.mp3", .data = ReadFile(f.Path("a1"))},
                                          {.name = "zipped.cdg", .data = ReadFile(f.dir / "songs/a1.cdg")}});
    f.state.PathList.push_back(f.dir / "songs/zipped.zip");
    f.state.SetList[2] = {"zipped~5~0~0~0"};
    f.state.CurrentSet = 2;
    f.state.SetPosition = 0;
    WriteFile(f.dir / "ziptmp/left.mp3", "x"); // from the song before
    f.w().CheckBox2->setChecked(true);
    f.Tick();
    EXPECT_EQ(f.Playing(), "zipped");
    EXPECT_EQ(f.w().MediaPlayer1->FileName, f.dir / "ziptmp/zipped.mp3");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "ziptmp/left.mp3")) << "the tick empties the extraction folder";
    EXPECT_EQ(f.state.SetPosition, 1);
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

TEST(TimedPlay, AnEntryThatCannotBePlayedIsReportedOnceAndPassedOver) {
    ShowWindow f;
    std::filesystem::remove(f.dir / "songs/a2.cdg");
    // An index past a library that was built again since, and a song without lyrics.
    f.state.SetList[1] = {f.Entry("a1"), "gone~99~0~0~0", f.Entry("a2"), f.Entry("a3")};
    f.state.CurrentSet = 1;
    f.state.SetPosition = 0;
    f.w().ApplySongEntry(f.state.SetList[1][0]);
    f.w().CheckBox2->setChecked(true);
    f.w().PlayButton->click();
    EndSongAndExpectGap(f);

    struct Tick {
        const char* playing;
        int position;
        std::vector<std::string> messages; // all shown so far
    };
    const Tick ticks[] = {
        {"", 2, {"List index out of bounds (99)"}},
        {"", 3, {"List index out of bounds (99)"}}, // Play says nothing of a missing .cdg
        {"a3", 4, {"List index out of bounds (99)"}},
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.position);
        f.Tick();
        EXPECT_EQ(f.Playing(), t.playing);
        EXPECT_EQ(f.state.SetPosition, t.position);
        EXPECT_EQ(f.messages.Texts(), t.messages);
        EXPECT_TRUE(f.w().CheckBox2->isChecked());
        // After a failure the next entry is tried after another gap; a song that plays
        // arms the next gap only when it ends.
        EXPECT_EQ(f.w().Timer2->isActive(), !*t.playing);
    }

    // A search result chosen for "Play Next" that fails is dropped; the set's entry it
    // went before is not passed over.
    f.state.SetList[1].push_back(f.Entry("b1"));
    f.state.AliasList = StringList{"gone~99~0~0~0"};
    f.w().ListBox5->SetItems(f.state.AliasList);
    f.w().ListBox5->SetItemIndex(0);
    f.state.PlayNextPending = true;
    EndSongAndExpectGap(f);
    f.Tick();
    EXPECT_EQ(f.Playing(), "");
    EXPECT_FALSE(f.state.PlayNextPending);
    EXPECT_EQ(f.state.SetPosition, 4);
    EXPECT_TRUE(f.w().Timer2->isActive());
    f.Tick();
    EXPECT_EQ(f.Playing(), "b1");
    EXPECT_EQ(f.messages.Texts(),
              (std::vector<std::string>{"List index out of bounds (99)", "List index out of bounds (99)"}));
}

TEST(TimedPlay, ARoundWithNothingPlayableEndsTimedPlayWithOneMessage) {
    struct Case {
        const char* name;
        bool enqueued;
        std::vector<std::string> messages;
    };
    const std::string stopped = "Timer stopped: none of the songs could be played.";
    const std::string noFile = "No file has been selected to play..";
    const Case cases[] = {
        {"sets", false, {"List index out of bounds (99)", noFile, stopped}},
        {"enqueued list", true, {noFile, stopped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowWindow f;
        std::filesystem::remove(f.dir / "songs/b1.cdg");
        std::filesystem::remove(f.dir / "songs/b2.mp3");
        // No song plays: b1 has no lyrics, b2 no sound, and set 2's second entry names no
        // song of the library. Timed play starts on that entry.
        f.state.SetList[2] = {f.Entry("b1"), "gone~99~0~0~0"};
        f.state.SetList[5] = {f.Entry("b2")};
        f.state.CurrentSet = 2;
        f.state.SetPosition = 1;
        if (c.enqueued) {
            f.state.EnqueueList = {f.Path("b1"), f.Path("b2")};
            f.state.EnqueueActive = true;
        }
        f.w().CheckBox3->setChecked(true);
        // Each failing tick tries the next song after another gap, once round all.
        int ticks = 0;
        do {
            f.Tick();
            ++ticks;
        } while (f.w().Timer2->isActive() && ticks < 10);
        EXPECT_EQ(ticks, c.enqueued ? 2 : 3);
        EXPECT_EQ(f.Playing(), "");
        EXPECT_FALSE(f.w().CheckBox2->isChecked());
        EXPECT_FALSE(f.w().CheckBox3->isChecked());
        EXPECT_FALSE(f.w().Timer2->isActive());
        EXPECT_EQ(f.messages.Texts(), c.messages);
    }
}

// Play pressed during the gap starts a song that the tick leaves alone: that song's end
// starts the gap again, and the tick after it takes the next song.
TEST(TimedPlay, ASongPlayedDuringTheGapPlaysOnAndItsEndStartsTheGapAgain) {
    struct Case {
        const char* name;
        bool enqueued;
        const char* pressed; // what Play starts in the gap
        const char* next;    // what the tick after its end starts
    };
    const Case cases[] = {
        // Play replays the song that played last and counts it as the set's next.
        {"sets", false, "a1", "a3"},
        {"enqueued list", true, "b1", "b1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowWindow f;
        f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2"), f.Entry("a3")};
        f.state.CurrentSet = 1;
        f.state.SetPosition = 0;
        if (c.enqueued) {
            f.state.EnqueueList = {f.Path("b1"), f.Path("b2")};
            f.state.EnqueueActive = true;
        }
        f.w().CheckBox2->setChecked(true);
        f.Tick(); // the first song: a1 or b1
        EndSongAndExpectGap(f);
        QTest::mouseClick(f.w().PlayButton, Qt::LeftButton);
        ASSERT_EQ(f.Playing(), c.pressed);
        const int position = f.state.SetPosition;

        f.Tick();
        EXPECT_EQ(f.Playing(), c.pressed) << "the tick leaves the song that plays alone";
        EXPECT_TRUE(f.w().MediaPlayer1->IsPlaying());
        EXPECT_TRUE(f.state.PlayerOpen);
        EXPECT_EQ(f.state.SetPosition, position);
        EXPECT_FALSE(f.w().Timer2->isActive());
        EXPECT_TRUE(f.w().CheckBox2->isChecked());

        EndSongAndExpectGap(f);
        f.Tick();
        EXPECT_EQ(f.Playing(), c.next);
        EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
    }
}
