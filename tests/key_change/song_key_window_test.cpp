// The song's key through the window: '+' and '-' (and their other keys), Save into
// "keys.dat", and a chosen song bringing its kept key back.

#include <gtest/gtest.h>

#include "library/song_keys.h"
#include "timed_play/show_window.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

struct KeyWindow : ShowWindow {
    KeyWindow() {
        w().activateWindow();
        QCoreApplication::processEvents();
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w().windowHandle(), key, mods);
        QCoreApplication::processEvents();
    }
    int Key() {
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
    const Step steps[] = {
        {Qt::Key_Plus, Qt::NoModifier, 1, 1},      {Qt::Key_Equal, Qt::NoModifier, 1, 2},
        {Qt::Key_Plus, Qt::KeypadModifier, 1, 3},  {Qt::Key_Plus, Qt::NoModifier, 9, 6}, // held: stops at +6
        {Qt::Key_Minus, Qt::KeypadModifier, 1, 5}, {Qt::Key_Minus, Qt::NoModifier, 20, -6},
    };
    for (const Step& s : steps) {
        for (int i = 0; i < s.repeat; ++i) f.Press(s.key, s.mods);
        EXPECT_EQ(f.Key(), s.want) << "after key " << s.key;
    }
    f.w().Edit1->setFocus();
    QCoreApplication::processEvents();
    f.Press(Qt::Key_Plus);
    EXPECT_EQ(f.Key(), -6) << "typing a search";
    EXPECT_TRUE(f.w().Edit1->text().endsWith("+")) << "the key reaches the search box";
}

TEST(SongKey, SaveKeepsTheKeyAndChoosingASongBringsItBack) {
    KeyWindow f;
    WriteFile(f.dir / kSongKeysFile, f.Path("b1") + "~-2\r\nnonsense\r\n" + f.Path("gone") + "~1\r\n");
    f.state.AliasList = StringList{f.Entry("a1"), f.Entry("a2"), f.Entry("a3"), f.Entry("b1"), f.Entry("b2")};
    f.w().ApplySongEntry(f.Entry("b1"));
    EXPECT_EQ(f.Key(), -2);
    EXPECT_EQ(std::count(f.state.PlayLog.begin(), f.state.PlayLog.end(), "keys.dat: line 2 ignored"), 1);
    EXPECT_EQ(std::count(f.state.PlayLog.begin(), f.state.PlayLog.end(), "keys.dat: line 3 ignored"), 1);

    f.w().ApplySongEntry(f.Entry("a2"));
    EXPECT_EQ(f.Key(), 0) << "no key kept";
    f.Press(Qt::Key_Plus);
    f.Press(Qt::Key_Plus);
    f.w().SaveButtonClick();
    EXPECT_EQ(ReadFile(f.dir / kSongKeysFile), f.Path("a2") + "~2\r\n" + f.Path("b1") + "~-2\r\n");
    const std::string_view entry = f.state.AliasList[1];
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '~'), 4) << "the entry keeps its five fields: " << entry;

    f.w().ApplySongEntry(f.Entry("b1"));
    EXPECT_EQ(f.Key(), -2);
    f.Press(Qt::Key_Plus);
    f.Press(Qt::Key_Plus);
    f.w().SaveButtonClick(); // back to 0: no line
    EXPECT_EQ(ReadFile(f.dir / kSongKeysFile), f.Path("a2") + "~2\r\n");
    f.w().ApplySongEntry(f.Entry("a2"));
    EXPECT_EQ(f.Key(), 2);
}

// A shifter that fails as soon as it is given sound.
struct BrokenShifter : PitchShifter {
    void Start(int) override {}
    void Feed(const float*, long) override { throw PitchShiftError("out of memory"); }
    void Finish() override {}
    long Take(float*, long) override { return 0; }
    bool Done() const override { return false; }
};

TEST(SongKey, AFailingKeyChangePlaysTheSongOnAsRecordedAndSaysSo) {
    KeyWindow f;
    f.w().MediaPlayer1->SetPitchShifterMaker([](int, int) { return std::make_unique<BrokenShifter>(); });
    f.w().ApplySongEntry(f.Entry("a1"));
    f.Press(Qt::Key_Plus);
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "a1");
    f.sound->Advance(4410);
    f.RunEvents();
    EXPECT_EQ(f.Key(), 0);
    EXPECT_EQ(std::count(f.state.PlayLog.begin(), f.state.PlayLog.end(),
                         "Key change failed (out of memory): the song plays on in its own key"),
              1);
    f.PlayToEnd();
    EXPECT_EQ(f.Playing(), "") << "played to its end";
}

} // namespace
