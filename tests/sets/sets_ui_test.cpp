// Choosing sets and songs and editing sets, through the window's real controls.

#include <QContextMenuEvent>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "library/list_file.h"
#include "support/window_fixture.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// A click that lands on the radio button's indicator, as a user's would.
void ClickRadio(Radio* r) {
    // initFrom copies the button's rectangle, state and layout direction into the option, so the
    // style returns the indicator's place in the button's own coordinates, the ones mouseClick
    // expects.
    QStyleOptionButton opt;
    opt.initFrom(r);
    const QRect indicator = r->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, r);
    QTest::mouseClick(r, Qt::LeftButton, {}, indicator.center());
}

// Finding the centre makes `row` the current line, and it stays current afterwards. Rows count
// from 0. The check for an empty rectangle is not fatal, so a row out of view is reported and the
// test goes on with whatever centre that rectangle has.
QPoint RowCenter(ListBox* list, int row) {
    list->SetItemIndex(row); // scrolls it into view (fires nothing)
    const QRect r = list->RowRect(row);
    EXPECT_FALSE(r.isEmpty()) << "row " << row << " not in view";
    return r.center();
}

// The event goes to the viewport, the child widget in which a scroll area takes its mouse input.
// RowCenter has already made the row current by the time the button goes down.
void ClickRow(ListBox* list, int row) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(list, row)); }

// Presses on line `from` and releases over line `to` (rows as the box shows them before
// the press), moving the pointer between the two.
void Drag(ListBox* list, int from, QPoint releaseAt) {
    // `releaseAt` was worked out by the caller before this call, so the row selected last before
    // the press is `from`, not the target. The release point is fixed in viewport coordinates and
    // does not follow lines that move up once the pressed one is taken out.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, RowCenter(list, from));
    QTest::mouseMove(list->viewport(), releaseAt);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, releaseAt);
}

// Gives the point for the list as it stands now, with its lines complete. Once a line above it has
// been taken out by a press, the same point lies over the line that used to be one further down.
QPoint Over(ListBox* list, int row) { return RowCenter(list, row); }
// Two pixels above the viewport's lower edge, which is below the last line only while the lines do
// not fill the box. The sets of four used with it are short enough.
QPoint Below(ListBox* list) { return {10, list->viewport()->height() - 2}; }

std::vector<std::string> Lines(const ListBox* list) { return list->Items().ToStrings(); }

// Each line ends in CR LF, the last one too, and an empty list gives an empty string. That is the
// exact form in which the set files are compared.
std::string FileBytes(const StringList& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\r\n";
    return all;
}

// The colour of the lines in both set boxes while "Park" is on; choosing a set turns them black.
const QColor kGray(128, 128, 128);

// A started window with a library of six songs, set 2 of four entries P, Q, R, S,
// set 4 of three, set 10 of one; no other set file.
struct SetsWindow : WindowFixture {
    // The files are written before Start(), so the window finds them when it loads. A test that
    // changes a set afterwards has to change the file and `state.SetList` itself, because the
    // boxes are filled from the one and clicks read the other.
    SetsWindow() {
        MarkNotFirstRun();
        std::string paths, aliases;
        for (int i = 0; i < 6; ++i) {
            paths += "/songs/s" + std::to_string(i) + ".mp3\r\n";
            // The number after the first "~" is the song's index in the path list, and the next
            // two are the start and end cues. The entry "c~5~100~200~0" of set 4 therefore means
            // /songs/s5.mp3 from 100 to 200.
            aliases += "s" + std::to_string(i) + ".mp3~" + std::to_string(i) + "~0~0~0\r\n";
        }
        WriteFile(dir / "filepathlist.dat", paths);
        WriteFile(dir / "alias.dat", aliases);
        WriteFile(dir / "set2.dat", kPQRS);
        WriteFile(dir / "set4.dat", "a~0~0~0~0\r\nb~1~10~20~0\r\nc~5~100~200~0\r\n");
        WriteFile(dir / "set10.dat", "ten~3~0~0~0\r\n");
        Start();
        // Away from the screen's origin, window and screen coordinates differ, so the test of the
        // menu's position notices a missing conversion.
        form->move(40, 30);
    }
    TForm1& w() { return *form; }
    // Reads the file anew at each call, so it shows what was really saved and not what the window
    // holds in memory.
    std::string SetFile(int n) { return ReadFile(dir / ("set" + std::to_string(n) + ".dat")); }

    // Each entry's song index equals its row, so the song path after a click tells which line was
    // applied: Q in row 1 gives /songs/s1.mp3.
    static constexpr const char* kPQRS = "P~0~0~0~0\r\nQ~1~0~0~0\r\nR~2~0~0~0\r\nS~3~0~0~0\r\n";
};

} // namespace

// ---- Choosing a set ------------------------------------------------------------------

TEST(Sets, StartUpHasParkOnInBothPanelsAndBothSetBoxesEmpty) {
    SetsWindow f;
    // Buttons 1 to 10 choose the sets in the setup panel and 11 is its "Park". The performance
    // panel repeats them 11 higher: 12 to 21 for the sets and 22 for "Park".
    EXPECT_TRUE(f.w().RadioButton[11]->isChecked());
    EXPECT_TRUE(f.w().RadioButton[22]->isChecked());
    EXPECT_EQ(f.w().ListBox2->Count(), 0);
    EXPECT_EQ(f.w().ListBox3->Count(), 0);
    EXPECT_EQ(f.w().ListBox2->FontColor(), kGray);
    EXPECT_EQ(f.state.CurrentSet, 2); // the lowest set with entries
}

TEST(Sets, ChoosingASetShowsItsFileInBothBoxesAndLeavesTheCurrentSet) {
    SetsWindow f;
    // Values that differ from the resting state: the position must survive the choice of a set,
    // while the two flags must be cleared by it.
    f.state.SetPosition = 1;
    f.state.KeysSuspended = f.state.RecordedListShown = true;
    ClickRadio(f.w().RadioButton[4]);
    ASSERT_TRUE(f.w().RadioButton[4]->isChecked());
    EXPECT_EQ(Lines(f.w().ListBox2), (StringList{"a~0~0~0~0", "b~1~10~20~0", "c~5~100~200~0"}));
    EXPECT_EQ(Lines(f.w().ListBox3), Lines(f.w().ListBox2));
    EXPECT_EQ(f.w().ListBox2->ItemIndex(), 0);
    EXPECT_EQ(f.w().ListBox3->ItemIndex(), 0);
    EXPECT_EQ(f.w().ListBox2->FontColor(), QColor(Qt::black));
    EXPECT_EQ(f.w().ListBox3->FontColor(), QColor(Qt::black));
    EXPECT_EQ(f.state.CurrentSet, 2);
    EXPECT_EQ(f.state.SetPosition, 1);
    EXPECT_FALSE(f.state.KeysSuspended || f.state.RecordedListShown);
    EXPECT_TRUE(f.w().RadioButton[22]->isChecked()) << "the performance panel's buttons do not follow";

    // A set without a file empties both boxes.
    ClickRadio(f.w().RadioButton[3]);
    EXPECT_EQ(f.w().ListBox2->Count(), 0);
    EXPECT_EQ(f.w().ListBox3->Count(), 0);
    EXPECT_EQ(f.w().ListBox2->ItemIndex(), -1);
    EXPECT_EQ(f.state.CurrentSet, 2);
    EXPECT_TRUE(f.messages.shown.empty());
}

TEST(Sets, OnlyAButtonTurningOnReloadsAndParkKeepsTheLinesInGray) {
    SetsWindow f;
    ClickRadio(f.w().RadioButton[4]);
    // The enqueued list stands in the box: clicking set 4 again does not reload it.
    f.state.EnqueueActive = true;
    // The list is put into the box directly and matches no set file, so a reload would show at
    // once.
    f.w().ListBox2->SetItems(TextList{"/q/one.mp3"});
    ClickRadio(f.w().RadioButton[4]);
    EXPECT_EQ(Lines(f.w().ListBox2), (StringList{"/q/one.mp3"}));
    EXPECT_TRUE(f.state.EnqueueActive);

    // This click turns set 4's button off and "Park" on. Neither change may load a file; only the
    // colour changes.
    ClickRadio(f.w().RadioButton[11]);
    EXPECT_EQ(Lines(f.w().ListBox2), (StringList{"/q/one.mp3"}));
    EXPECT_EQ(f.w().ListBox2->FontColor(), kGray);
    EXPECT_EQ(f.w().ListBox3->FontColor(), kGray);
    EXPECT_TRUE(f.state.EnqueueActive) << "Park keeps the enqueued list active";

    ClickRadio(f.w().RadioButton[2]);
    EXPECT_EQ(f.w().ListBox2->Count(), 4);
    EXPECT_FALSE(f.state.EnqueueActive);
}

TEST(Sets, PerformanceTwinsChooseTheSetupButtonOfTheirSet) {
    SetsWindow f;
    f.w().Panel3->setVisible(true);
    for (int n : {1, 6, 10}) {
        // Sets 1, 6 and 10 have their twins at 12, 17 and 21. Set 10 comes last because the check
        // after the loop expects its single line in the box.
        ClickRadio(f.w().RadioButton[11 + n]);
        EXPECT_TRUE(f.w().RadioButton[n]->isChecked()) << "twin of set " << n;
    }
    EXPECT_EQ(Lines(f.w().ListBox2), (StringList{"ten~3~0~0~0"}));
    ClickRadio(f.w().RadioButton[22]);
    EXPECT_TRUE(f.w().RadioButton[11]->isChecked());
    EXPECT_EQ(f.w().ListBox2->FontColor(), kGray);
}

// ---- Choosing a song -------------------------------------------------------------------

TEST(Sets, AClickOnAnEntryMakesItsSetCurrentAndAppliesTheEntryFromTheList) {
    SetsWindow f;
    ClickRadio(f.w().RadioButton[4]);
    // Row 2 is "c~5~100~200~0": song index 5, start cue 100, end cue 200. Until this click the
    // current set is still 2, since choosing a set only shows it.
    ClickRow(f.w().ListBox2, 2);
    EXPECT_EQ(f.state.CurrentSet, 4);
    EXPECT_EQ(f.state.SetPosition, 2);
    EXPECT_EQ(f.state.SongPath, "/songs/s5.mp3");
    EXPECT_EQ(f.state.StartCue, 100);
    EXPECT_EQ(f.state.EndCue, 200);
    EXPECT_NE(f.w().Label1->text().toStdString(), "c~5~100~200~0") << "only set 10 shows its entry";

    ClickRadio(f.w().RadioButton[10]);
    ClickRow(f.w().ListBox2, 0);
    EXPECT_EQ(f.w().Label1->text().toStdString(), "ten~3~0~0~0");
    EXPECT_EQ(f.state.SongPath, "/songs/s3.mp3");
}

TEST(Sets, WithParkOnTheSetupBoxMovesThePositionAndThePerformanceBoxAppliesTheLine) {
    SetsWindow f;
    f.w().Panel3->setVisible(true);
    ClickRadio(f.w().RadioButton[4]);
    // "Park" leaves the lines of set 4 in both boxes, and as none of them has been clicked the
    // current set is still 2.
    ClickRadio(f.w().RadioButton[11]);
    const std::string before = f.state.SongPath;
    ClickRow(f.w().ListBox2, 2);
    EXPECT_EQ(f.state.SetPosition, 2);
    EXPECT_EQ(f.state.SongPath, before);
    EXPECT_EQ(f.state.CurrentSet, 2);

    f.state.PlayNextPending = true;
    ClickRow(f.w().ListBox3, 1);
    EXPECT_FALSE(f.state.PlayNextPending);
    EXPECT_EQ(f.state.SetPosition, 1);
    EXPECT_EQ(f.w().ListBox2->ItemIndex(), 1);
    EXPECT_EQ(f.state.SongPath, "/songs/s1.mp3");
    // The cue tells where the entry came from. Row 1 of the box is "b~1~10~20~0" with cue 10,
    // while row 1 of the current set 2 is "Q~1~0~0~0", which names the same song but has cue 0.
    EXPECT_EQ(f.state.StartCue, 10);
    EXPECT_EQ(f.state.CurrentSet, 2);
}

TEST(Sets, APerformanceClickGivesTheTwinTheFocusWhichTurnsItOn) {
    SetsWindow f;
    f.w().Panel3->setVisible(true);
    f.w().activateWindow();
    // A widget has the keyboard focus only in an active window, so without this wait the focus
    // that turns the twin on might never arrive.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.w()));
    WriteFile(f.dir / "set6.dat", "six~4~0~0~0\r\n");
    // Set 6 did not exist at start-up, so both halves are supplied: the file for the box to show
    // and the list for the click to read.
    f.state.SetList[6] = {"six~4~0~0~0"};
    ClickRadio(f.w().RadioButton[6]); // the performance panel's buttons stay on "Park"
    ASSERT_TRUE(f.w().RadioButton[22]->isChecked());
    // The twin of set 6 is button 17. It is off before this click, and gaining the focus is what
    // turns it on.
    ClickRow(f.w().ListBox3, 0);
    EXPECT_TRUE(f.w().RadioButton[17]->isChecked());
    EXPECT_TRUE(f.w().RadioButton[17]->hasFocus());
    EXPECT_TRUE(f.w().RadioButton[6]->isChecked());
    EXPECT_EQ(f.state.CurrentSet, 6);
    EXPECT_EQ(f.state.SongPath, "/songs/s4.mp3");
}

TEST(Sets, ClicksOnTheRecordedSongsOnlyNameThePlayersFile) {
    SetsWindow f;
    f.w().Panel3->setVisible(true);
    ClickRadio(f.w().RadioButton[4]);
    f.state.RecordedListShown = true;
    f.state.PlayNextPending = true;
    f.w().ListBox3->SetItems(TextList{"take1.wav", "take2.wav"});
    f.w().Delete1->trigger(); // not even Delete mode touches the set
    ClickRow(f.w().ListBox3, 1);
    EXPECT_EQ(f.w().MediaPlayer1->FileName, "take2.wav");
    EXPECT_FALSE(f.state.PlayNextPending);
    EXPECT_EQ(f.state.CurrentSet, 2);
    EXPECT_EQ(f.state.SetPosition, 0);
    EXPECT_TRUE(f.state.DeleteMode);

    // "Clear" from the recordings' box clears no set.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), f.w().ListBox3->viewport()->mapToGlobal(QPoint(5, 5)));
    // Opening the menu over this box is what ties the following "Clear" to the recordings. The
    // menu is then closed and its action triggered directly.
    QCoreApplication::sendEvent(f.w().ListBox3->viewport(), &e);
    f.w().PopupMenu1->close();
    f.w().Clear1->trigger();
    EXPECT_EQ(f.state.SetList[4].size(), 3u);
    EXPECT_EQ(f.SetFile(4), "a~0~0~0~0\r\nb~1~10~20~0\r\nc~5~100~200~0\r\n");
    EXPECT_EQ(Lines(f.w().ListBox3), (StringList{"take1.wav", "take2.wav"}));
}

// A set file edited by hand while Lyrimo runs: the box shows the file, a click reads
// the set's list as it was loaded.
TEST(Sets, EntriesThatCannotBeReadGiveTheListAndConversionMessagesAndApplyNothing) {
    SetsWindow f;
    WriteFile(f.dir / "set10.dat", "ten~3~0~0~0\r\nnonsense\r\nbad~99~0~0~0\r\nworse~x~0\r\n");
    f.state.SetList[10] = {"ten~3~0~0~0", "nonsense", "bad~99~0~0~0", "worse~x~0"};
    // The file still has three lines, so the box shows a row 2 that the list in memory, cut to one
    // entry, no longer has.
    f.state.SetList[4].resize(1);
    ClickRadio(f.w().RadioButton[4]);
    ClickRow(f.w().ListBox2, 2);
    ClickRadio(f.w().RadioButton[10]);
    ClickRow(f.w().ListBox2, 2);
    ClickRow(f.w().ListBox2, 3);
    const std::string applied = f.state.SongPath;
    ClickRow(f.w().ListBox2, 1); // no field to read: nothing changes (no message either)
    EXPECT_EQ(f.state.SongPath, applied);
    using E = CapturedMessages::Entry;
    // One message for each failing click, in click order: row 2 of the shortened set 4, song index
    // 99 in a library of six, and "x" where a number belongs. The click on "nonsense" adds none.
    EXPECT_EQ(f.messages.shown, (std::vector<E>{{E::Error, "List index out of bounds (2)"},
                                                {E::Error, "List index out of bounds (99)"},
                                                {E::Error, "'x' is not a valid integer value"}}));
    // The position follows the last row clicked, even though that line gave nothing to apply.
    EXPECT_EQ(f.state.SetPosition, 1);
    EXPECT_EQ(f.state.CurrentSet, 10);
}

// ---- Editing a set ------------------------------------------------------------------------

TEST(SetEditing, DeleteRemovesTheClickedEntryFromListFileAndBoxesOnce) {
    SetsWindow f;
    ClickRadio(f.w().RadioButton[2]);
    // "Delete" removes nothing by itself; it arms the next click on an entry, and that click
    // switches the mode off again.
    f.w().Delete1->trigger();
    ClickRow(f.w().ListBox2, 2);
    EXPECT_EQ(f.SetFile(2), "P~0~0~0~0\r\nQ~1~0~0~0\r\nS~3~0~0~0\r\n");
    EXPECT_EQ(f.state.SetList[2], (StringList{"P~0~0~0~0", "Q~1~0~0~0", "S~3~0~0~0"}));
    EXPECT_EQ(Lines(f.w().ListBox2), f.state.SetList[2]);
    EXPECT_EQ(Lines(f.w().ListBox3), f.state.SetList[2]);
    // After a deletion the first line becomes current, not the neighbour of the removed one.
    EXPECT_EQ(f.w().ListBox2->ItemIndex(), 0);
    EXPECT_FALSE(f.state.DeleteMode);

    // The next click chooses a song again.
    ClickRow(f.w().ListBox2, 1);
    EXPECT_EQ(f.SetFile(2), "P~0~0~0~0\r\nQ~1~0~0~0\r\nS~3~0~0~0\r\n");
    EXPECT_EQ(f.state.SongPath, "/songs/s1.mp3");

    // "Delete" twice: no deletion.
    f.w().Delete1->trigger();
    // The second trigger switches the mode off, so the click below chooses P and the set keeps its
    // three entries.
    f.w().Delete1->trigger();
    ClickRow(f.w().ListBox2, 0);
    EXPECT_EQ(f.state.SetList[2].size(), 3u);
}

TEST(SetEditing, DeleteFromThePerformanceBoxKeysOnItsRow) {
    SetsWindow f;
    f.w().Panel3->setVisible(true);
    ClickRadio(f.w().RadioButton[2]);
    f.w().Delete1->trigger();
    ClickRow(f.w().ListBox3, 0);
    EXPECT_EQ(f.SetFile(2), "Q~1~0~0~0\r\nR~2~0~0~0\r\nS~3~0~0~0\r\n");
    EXPECT_EQ(Lines(f.w().ListBox2), f.state.SetList[2]);
    EXPECT_EQ(Lines(f.w().ListBox3), f.state.SetList[2]);
    EXPECT_EQ(f.w().ListBox3->ItemIndex(), 0);
    EXPECT_EQ(f.state.SetPosition, 0);
    EXPECT_FALSE(f.state.DeleteMode);
}

TEST(SetEditing, WithParkOnOrTheEnqueuedListShownNoSetIsChanged) {
    SetsWindow f;
    ClickRadio(f.w().RadioButton[2]);
    ClickRadio(f.w().RadioButton[11]);
    f.w().Delete1->trigger();
    ClickRow(f.w().ListBox2, 1);
    EXPECT_TRUE(f.state.DeleteMode) << "stays on until a click on an entry of a selected set";
    f.w().Clear1->trigger();
    EXPECT_EQ(f.w().ListBox2->Count(), 4);

    ClickRadio(f.w().RadioButton[2]);
    f.state.EnqueueActive = true;
    f.w().ListBox2->SetItems(TextList{"/q/a.mp3", "/q/b.mp3"});
    // Delete mode is still on from the "Park" part above, so this click would remove a line if the
    // enqueued list were taken for the set whose button is on.
    ClickRow(f.w().ListBox2, 0);
    f.w().Clear1->trigger();
    f.w().Delete1->trigger();
    f.w().Arrange1->trigger();
    Drag(f.w().ListBox2, 0, Over(f.w().ListBox2, 1));
    EXPECT_EQ(f.SetFile(2), SetsWindow::kPQRS);
    EXPECT_EQ(f.state.SetList[2].size(), 4u);
    EXPECT_EQ(Lines(f.w().ListBox2), (StringList{"/q/a.mp3", "/q/b.mp3"}));
    EXPECT_TRUE(f.messages.shown.empty());
}

// Bytes that are not UTF-8 are shown as well as they can be and written back unchanged;
// a long set edits like a short one.
TEST(SetEditing, EditsKeepEveryOtherLineByteForByte) {
    SetsWindow f;
    std::string bytes;
    StringList lines;
    for (int i = 0; i < 10000; ++i) {
        lines.push_back(i == 9998 ? "Caf\xe9 \xff~1~0~0~0" : "song" + std::to_string(i) + "~0~0~0~0");
        bytes += lines.back() + "\r\n";
    }
    WriteFile(f.dir / "set7.dat", bytes);
    f.state.SetList[7] = lines;
    ClickRadio(f.w().RadioButton[7]);
    ASSERT_EQ(f.w().ListBox2->Count(), 10000);
    f.w().Delete1->trigger();
    ClickRow(f.w().ListBox2, 9999);
    const std::string last = "song9999~0~0~0~0\r\n";
    EXPECT_EQ(f.SetFile(7), bytes.substr(0, bytes.size() - last.size()));
    f.w().Arrange1->trigger();
    Drag(f.w().ListBox2, 9998, Over(f.w().ListBox2, 9997));
    lines.pop_back();
    std::swap(lines[9997], lines[9998]);
    EXPECT_EQ(f.state.SetList[7], lines);
    EXPECT_EQ(f.SetFile(7), FileBytes(lines));
}

TEST(SetEditing, ClearEmptiesTheSetItsFileAndBothBoxes) {
    SetsWindow f;
    ClickRadio(f.w().RadioButton[4]);
    f.state.SetPosition = 2;
    f.w().Clear1->trigger();
    EXPECT_TRUE(FileExists(f.dir / "set4.dat"));
    EXPECT_EQ(f.SetFile(4), "");
    EXPECT_TRUE(f.state.SetList[4].empty());
    EXPECT_EQ(f.w().ListBox2->Count() + f.w().ListBox3->Count(), 0);
    EXPECT_EQ(f.state.SetPosition, 2);
    ClickRadio(f.w().RadioButton[2]);
    // Set 2 is chosen in between because a click on a button that is already on reloads nothing.
    ClickRadio(f.w().RadioButton[4]);
    EXPECT_EQ(f.w().ListBox2->Count(), 0);
}

TEST(SetEditing, ArrangeDragsInBothBoxesAndWritesTheNewOrder) {
    SetsWindow f;
    f.w().Panel3->setVisible(true);
    ClickRadio(f.w().RadioButton[2]);
    f.w().Arrange1->trigger();
    EXPECT_EQ(f.w().ListBox2->Color(), QColor(255, 255, 0));
    EXPECT_EQ(f.w().ListBox3->Color(), QColor(Qt::white));
    const QPoint overS = Over(f.w().ListBox2, 3); // S moves up to row 2 when P is taken out
    // P leaves row 0, so Q, R and S close up to rows 0, 1 and 2. One line height above the old
    // place of S is its new place, and P goes in before it: Q, R, P, S.
    Drag(f.w().ListBox2, 0, overS - QPoint(0, f.w().ListBox2->ItemHeight()));
    EXPECT_EQ(f.SetFile(2), "Q~1~0~0~0\r\nR~2~0~0~0\r\nP~0~0~0~0\r\nS~3~0~0~0\r\n");
    EXPECT_EQ(Lines(f.w().ListBox3), f.state.SetList[2]);
    EXPECT_EQ(Lines(f.w().ListBox2), f.state.SetList[2]);
    EXPECT_TRUE(f.state.DragItem.empty());

    // From the performance panel: the last line released over the first one. While the
    // button is held the current item follows the pointer.
    ListBox* l3 = f.w().ListBox3;
    // The points are taken before the press, because RowCenter moves the current line and would
    // disturb a drag in progress.
    const QPoint row0 = Over(l3, 0), row1 = Over(l3, 1), row3 = Over(l3, 3);
    QTest::mousePress(l3->viewport(), Qt::LeftButton, {}, row3);
    // The press itself takes the line out of the box, so only three are left while the button is
    // held.
    EXPECT_EQ(l3->Count(), 3);
    QTest::mouseMove(l3->viewport(), row1);
    EXPECT_EQ(l3->ItemIndex(), 1);
    QTest::mouseMove(l3->viewport(), row0);
    EXPECT_EQ(l3->ItemIndex(), 0);
    QTest::mouseRelease(l3->viewport(), Qt::LeftButton, {}, row0);
    EXPECT_EQ(f.SetFile(2), "S~3~0~0~0\r\nQ~1~0~0~0\r\nR~2~0~0~0\r\nP~0~0~0~0\r\n");
    EXPECT_EQ(Lines(f.w().ListBox2), f.state.SetList[2]);

    // Released below the last line: the last line stays current, the line goes before it.
    Drag(f.w().ListBox2, 0, Below(f.w().ListBox2));
    // The order was S, Q, R, P. Without S the last line is P, and S goes in before it, so a line
    // cannot be dropped behind the last one.
    EXPECT_EQ(f.SetFile(2), "Q~1~0~0~0\r\nR~2~0~0~0\r\nS~3~0~0~0\r\nP~0~0~0~0\r\n");

    // Only the left button drags; "Arrange" again ends dragging.
    QTest::mousePress(f.w().ListBox2->viewport(), Qt::RightButton, {}, Over(f.w().ListBox2, 0));
    QTest::mouseRelease(f.w().ListBox2->viewport(), Qt::RightButton, {}, Over(f.w().ListBox2, 3));
    f.w().Arrange1->trigger();
    EXPECT_EQ(f.w().ListBox2->Color(), QColor(Qt::white));
    Drag(f.w().ListBox2, 0, Over(f.w().ListBox2, 2));
    // The same order as before the right-button press: neither that nor the drag with arranging
    // off has changed the file.
    EXPECT_EQ(f.SetFile(2), "Q~1~0~0~0\r\nR~2~0~0~0\r\nS~3~0~0~0\r\nP~0~0~0~0\r\n");
    EXPECT_EQ(f.state.SetList[2].size(), 4u);
}

TEST(SetEditing, ADragWithParkOnReordersTheBoxesOnly) {
    SetsWindow f;
    ClickRadio(f.w().RadioButton[2]);
    ClickRadio(f.w().RadioButton[11]);
    f.w().Arrange1->trigger();
    Drag(f.w().ListBox2, 3, Over(f.w().ListBox2, 0));
    EXPECT_EQ(Lines(f.w().ListBox2), (StringList{"S~3~0~0~0", "P~0~0~0~0", "Q~1~0~0~0", "R~2~0~0~0"}));
    EXPECT_EQ(Lines(f.w().ListBox3), Lines(f.w().ListBox2));
    EXPECT_EQ(f.SetFile(2), SetsWindow::kPQRS);
}

TEST(SetEditing, WithDeleteAndArrangeBothOnAClickDeletes) {
    SetsWindow f;
    ClickRadio(f.w().RadioButton[2]);
    f.w().Arrange1->trigger();
    f.w().Delete1->trigger();
    // The press on row 1 deletes Q. The other three keep their order although the pointer moves on
    // and is released elsewhere, and only Delete mode ends.
    Drag(f.w().ListBox2, 1, Over(f.w().ListBox2, 3));
    EXPECT_EQ(f.SetFile(2), "P~0~0~0~0\r\nR~2~0~0~0\r\nS~3~0~0~0\r\n");
    EXPECT_FALSE(f.state.DeleteMode);
    EXPECT_TRUE(f.state.ArrangeMode);
}

// The menu opens at the set list's top right corner on the screen, wherever the window
// stands.
TEST(SetEditing, TheMenuOpensAtTheRightEdgeOfEitherSetList) {
    SetsWindow f;
    f.w().Panel3->setVisible(true);
    for (ListBox* list : {f.w().ListBox2, f.w().ListBox3}) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), list->viewport()->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(list->viewport(), &e);
        ASSERT_TRUE(f.w().PopupMenu1->isVisible()) << list->objectName().toStdString();
        // The expected place is worked out from the list's own top right corner, through the
        // window to the screen. The click at (5, 5) has no part in it.
        const QPoint edge = f.w().mapToGlobal(list->mapTo(&f.w(), QPoint(list->width(), 0)));
        EXPECT_EQ(f.w().PopupMenu1->pos(), edge) << list->objectName().toStdString();
        f.w().PopupMenu1->close();
    }
    EXPECT_EQ(f.w().PopupMenu1->actions().size(), 3);
}

// A set file that cannot be written (a full disk, a failed rename): the standard error
// box says so, and the old file stays whole.
TEST(SetEditing, AFailedSaveIsReportedAndKeepsTheOldFile) {
    struct FullDisk final : SaveFileSystem {
        long Write(int, const char*, std::size_t) override {
            errno = ENOSPC;
            // Fails the way a POSIX write does on a full disk, with -1 and the reason in errno.
            // Only Write is overridden; the other file operations stay those of the base.
            return -1;
        }
    } fullDisk;
    SetsWindow f;
    // The window is given only a pointer. `fullDisk` is declared before the window and so is
    // destroyed after it.
    f.w().Svc.SaveFiles = &fullDisk;
    ClickRadio(f.w().RadioButton[2]);
    // A click in the song library adds that song to the chosen set and saves the set, which is the
    // save that fails here.
    ClickRow(f.w().ListBox1, 4);
    ASSERT_FALSE(f.messages.shown.empty());
    EXPECT_EQ(f.messages.shown.back().kind, CapturedMessages::Entry::Error);
    EXPECT_EQ(f.messages.shown.back().text, "Cannot create file " + (f.dir / "set2.dat"));
    EXPECT_EQ(f.SetFile(2), SetsWindow::kPQRS);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) files += e.is_regular_file();
    f.w().Svc.SaveFiles = nullptr;
    ClickRow(f.w().ListBox1, 4);
    // Two equal lines are right: the first was added to the set in memory by the click whose save
    // failed, the second by the click just made.
    EXPECT_EQ(f.SetFile(2), std::string(SetsWindow::kPQRS) + "s4.mp3~4~0~0~0\r\n" + "s4.mp3~4~0~0~0\r\n")
        << "the entry the failed save could not write stays in the set, and the next save writes both";
    int after = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) after += e.is_regular_file();
    EXPECT_EQ(after, files) << "no temporary file left behind";
}
