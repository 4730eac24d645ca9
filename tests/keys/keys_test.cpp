// The keyboard commands and screen modes through real key events on the window.

#include <QSignalSpy>
#include <QStyleOptionButton>
#include <fstream>
#include <gtest/gtest.h>

#include "keys/show_keys.h"
#include "library/list_file.h"
#include "library/song_keys.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// A click on a radio button's indicator and on a row of a list box, as a user's would.
void ClickRadio(Radio* r) {
    QStyleOptionButton opt;
    opt.initFrom(r);
    QTest::mouseClick(r, Qt::LeftButton, {}, r->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, r).center());
}

void ClickRow(ListBox* list, int row) {
    list->SetItemIndex(row); // scrolls it into view (fires nothing)
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(row).center());
}

struct KeysWindow : OwnSettings, ShowWindow {
    explicit KeysWindow(const std::vector<std::string>& names = {"a1", "a2", "a3", "b1", "b2"}) : ShowWindow(names) {
        w().activateWindow();
        QCoreApplication::processEvents();
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w().windowHandle(), key, mods);
        QCoreApplication::processEvents();
    }
    void Focus(QWidget* c) {
        c->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
    }
    std::string Panels() { return test::Panels(w()); }
    // Something to see on the CD+G screen: every pixel its own colour.
    void PaintScreen() {
        for (int y = 0; y < kCdgHeight; ++y)
            for (int x = 0; x < kCdgWidth; ++x)
                state.Decoder->CdgScreen[y][x] = kOpaque | std::uint32_t(x % 256) | std::uint32_t(y) << 8 | 0x400000u;
    }
};

} // namespace

TEST(SpaceBar, StartsTheSetsEntriesStopsAndWrapsToTheLowestSet) {
    KeysWindow f;
    f.state.SetList[1] = {f.Entry("b1")};
    f.state.SetList[2] = {f.Entry("a1"), f.Entry("a2"), f.Entry("a3")};
    f.state.CurrentSet = 2;
    f.state.SetPosition = 0;
    f.Focus(f.w().ListBox1);

    struct Press {
        const char* playing; // after the press ("" when it stopped the song)
        int set, position;
    };
    const Press presses[] = {
        {"a1", 2, 1}, {"", 2, 1}, {"a2", 2, 2}, {"", 2, 2},
        // The last entry of set 2: set 1 (lower) becomes current and its step runs in the
        // same press, which only updates the labels while a3 plays.
        {"a3", 1, 0}, {"", 1, 0},
        // The last entry of set 1: set 2 (higher) waits for the next press.
        {"b1", 2, 0}, {"", 2, 0}, {"a1", 2, 1},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.playing);
        f.w().CheckBox2->setChecked(true);
        f.w().Timer2->start();
        QTest::keyPress(f.w().windowHandle(), Qt::Key_Space);
        EXPECT_EQ(f.Playing(), p.playing);
        EXPECT_EQ(f.state.CurrentSet, p.set);
        EXPECT_EQ(f.state.SetPosition, p.position);
        EXPECT_FALSE(f.w().CheckBox2->isChecked()) << "the space bar ends timed play";
        EXPECT_FALSE(f.w().Timer2->isActive());
        EXPECT_FALSE(f.state.ZipPreloaded);
        if (*p.playing) {
            EXPECT_EQ(QApplication::focusWidget(), f.w().StopButton);
        }
        f.w().CheckBox2->setChecked(true);
        QTest::keyRelease(f.w().windowHandle(), Qt::Key_Space);
        EXPECT_FALSE(f.w().CheckBox2->isChecked()) << "the release unchecks Timer";
        if (p.set == 1 && *p.playing) {
            EXPECT_EQ(f.w().Label5->text().toStdString(), "1-1");
            EXPECT_EQ(f.w().Label3->text().toStdString(), "Set 1 Song# 0");
        }
    }
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

TEST(SpaceBar, StartsTheNextEnqueuedFileAndStopsIt) {
    KeysWindow f;
    f.state.SetList[1] = {f.Entry("a1")};
    f.state.EnqueueList = {f.Path("b1"), f.Path("b2")};
    f.state.EnqueueActive = true;
    f.state.SetPosition = 0;
    for (const char* expected : {"b1", "", "b2", "", "b1"}) {
        f.w().CheckBox2->setChecked(true);
        f.Press(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), expected);
        EXPECT_FALSE(f.w().CheckBox2->isChecked());
    }
    EXPECT_EQ(f.state.CurrentSet, 1);
    // Stopping fills the lyrics image black.
    EXPECT_EQ(f.state.BackBuffer.pixel(5, 5), QColor(Qt::black).rgb());
}

// After Delete or Clear has left the position past the end of the current set, the space
// bar goes on as at the end of a set: the next set with songs, from its first entry.
TEST(SpaceBar, APositionThatEditsLeftPastTheSetGoesOnAsAtItsEnd) {
    struct Case {
        const char* name;
        bool clear;        // Clear the set; else Delete the entry at `deleteRow`
        int deleteRow;
        bool otherSet;     // set 1 holds b1
        const char* first; // what the first press plays
        int set, position; // and where it leaves the sets
    };
    const Case cases[] = {
        {"a deleted entry before the position", false, 0, true, "b1", 2, 0},
        {"a deleted entry, the only set", false, 0, false, "a2", 2, 1},
        {"a cleared set", true, 0, true, "b1", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeysWindow f;
        const StringList set2 = {f.Entry("a1"), f.Entry("a2"), f.Entry("a3")};
        WriteFile(f.dir / "set2.dat", set2[0] + "\r\n" + set2[1] + "\r\n" + set2[2] + "\r\n");
        f.state.SetList[2] = set2;
        if (c.otherSet) f.state.SetList[1] = {f.Entry("b1")};
        ClickRadio(f.w().RadioButton[2]);
        ClickRow(f.w().ListBox2, 1); // a2: set 2 current, position 1
        f.Press(Qt::Key_Space);
        ASSERT_EQ(f.Playing(), "a2");
        f.Press(Qt::Key_Space);
        if (c.clear) {
            f.w().Clear1->trigger();
        } else {
            f.w().Delete1->trigger();
            ClickRow(f.w().ListBox2, c.deleteRow);
        }
        ASSERT_EQ(f.state.CurrentSet, 2);
        ASSERT_GE(f.state.SetPosition, int(f.state.SetList[2].size())) << "the edit leaves the position past the set";

        f.Press(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), c.first);
        EXPECT_EQ(f.state.CurrentSet, c.set);
        EXPECT_EQ(f.state.SetPosition, c.position);
        EXPECT_FALSE(f.state.ZipPreloaded);
        f.Press(Qt::Key_Space);
        f.Press(Qt::Key_Space);
        EXPECT_NE(f.Playing(), "") << "the next press starts the next song";
        EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
    }
}

TEST(Keys, SearchBoxAndSuspendedKeys) {
    KeysWindow f;
    f.state.SetList[1] = {f.Entry("a1")};
    f.w().Panel2->hide();
    f.w().Panel1->hide();
    f.w().Panel3->show(); // the search box is on the performance panel
    f.w().CheckBox2->setChecked(true); // parks the focus on "Park"
    EXPECT_EQ(QApplication::focusWidget(), f.w().RadioButton[22]);
    f.Focus(f.w().Edit1);
    EXPECT_TRUE(f.state.KeysSuspended);
    for (Qt::Key key : {Qt::Key_P, Qt::Key_D, Qt::Key_C, Qt::Key_T, Qt::Key_Escape, Qt::Key_Space})
        f.Press(key);
    EXPECT_TRUE(f.w().isVisible());
    EXPECT_EQ(f.Panels(), "--3-");
    EXPECT_EQ(f.Playing(), "");
    EXPECT_EQ(f.state.SetPosition, 0);
    EXPECT_FALSE(f.w().CheckBox2->isChecked()) << "a space released in the search box unchecks Timer";
    EXPECT_TRUE(f.w().Edit1->text().endsWith(" ")) << "the keys reach the search box";

    // The search box loses the focus: the commands work again.
    f.Focus(f.w().ListBox3);
    EXPECT_FALSE(f.state.KeysSuspended);
    f.Press(Qt::Key_Space);
    EXPECT_EQ(f.Playing(), "a1");

    // Suspended (a click in the performance library list does that): only space waits.
    f.Press(Qt::Key_Space);
    f.state.KeysSuspended = true;
    f.Focus(f.w().ListBox3);
    f.Press(Qt::Key_Space);
    EXPECT_EQ(f.Playing(), "");
    f.Press(Qt::Key_T);
    EXPECT_TRUE(f.w().CheckBox2->isChecked());
}

TEST(Keys, ThePreviewPassesEveryKeyOn) {
    KeysWindow f;
    f.Focus(f.w().ListBox1);
    QSignalSpy listKeys(f.w().ListBox1, &ListBox::KeyDown);
    f.Press(Qt::Key_T);
    EXPECT_TRUE(f.w().CheckBox2->isChecked());
    EXPECT_TRUE(f.w().CheckBox3->isChecked());
    ASSERT_EQ(listKeys.count(), 1);
    EXPECT_EQ(listKeys.at(0).at(0).toInt(), int(Qt::Key_T));
}

TEST(ScreenModes, SetupLyricsOnlyAndPerformance) {
    KeysWindow f;
    const QSize setup = f.w().size();
    EXPECT_EQ(f.Panels(), "12--");
    f.Press(Qt::Key_C, Qt::ControlModifier); // modifiers are not looked at
    EXPECT_EQ(f.Panels(), "1---");
    f.Press(Qt::Key_D);
    EXPECT_EQ(f.Panels(), "-2--");
    f.Press(Qt::Key_D);
    EXPECT_EQ(f.Panels(), "1---");
    f.Press(Qt::Key_C);
    EXPECT_EQ(f.Panels(), "12--");

    f.w().resize(700, 500);
    f.Press(Qt::Key_P, Qt::ShiftModifier);
    EXPECT_EQ(f.Panels(), "--34");
    EXPECT_EQ(f.w().size(), setup) << "back to the size of start-up";
    EXPECT_EQ(f.state.ScaledTile, QSize(12, 24));
    EXPECT_EQ(f.state.BackBuffer.size(), QSize(600, 432));

    f.w().resize(733, 511);
    f.Press(Qt::Key_P);
    EXPECT_EQ(f.Panels(), "----");
    EXPECT_EQ(f.state.ScaledTile, QSize(733 / 50, 511 / 18));
    EXPECT_EQ(f.w().size(), QSize(733 / 50 * 50, 511 / 18 * 18));
    EXPECT_EQ(f.state.BackBuffer.size(), f.w().size());
    f.Press(Qt::Key_D);
    EXPECT_EQ(f.Panels(), "12--");
}

TEST(ScreenModes, LyricsAreRedrawnAtTheSizeOfTheMode) {
    KeysWindow f;
    f.state.SetList[1] = {f.Entry("a1")};
    f.Press(Qt::Key_Space);
    ASSERT_EQ(f.Playing(), "a1");
    f.PaintScreen();
    const QImage& surface = f.w().Surface();
    const QImage& screen = f.state.CdgScreen;
    const QRgb black = QColor(Qt::black).rgb();

    // Performance: twice the CD+G screen at the top left, the rest of the window black.
    f.Press(Qt::Key_P);
    ASSERT_GT(f.w().Width(), 600);
    ASSERT_GT(f.w().Height(), 432);
    for (int y = 0; y < f.w().Height(); y += 3)
        for (int x = 0; x < f.w().Width(); x += 5)
            ASSERT_EQ(surface.pixel(x, y), x < 600 && y < 432 ? screen.pixel(x / 2, y / 2) : black) << x << "," << y;

    // Leaving it and switching the panels with 'd' and 'c' redraws over the whole window.
    for (Qt::Key key : {Qt::Key_P, Qt::Key_D, Qt::Key_D, Qt::Key_C}) {
        SCOPED_TRACE(key);
        f.PaintScreen();
        for (auto& row : f.state.Decoder->CdgScreen) row[0] ^= 0x00FFFF; // a change to see
        f.Press(key);
        if (key == Qt::Key_D && !f.w().Panel1->isHidden()) continue; // panels back: no redraw
        const int w = f.w().Width(), h = f.w().Height();
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 11)
                ASSERT_EQ(surface.pixel(x, y), screen.pixel((2 * x + 1) * 300 / (2 * w), (2 * y + 1) * 216 / (2 * h)))
                    << x << "," << y;
    }
}

TEST(Keys, PerformancePanelFocusCirclesAndSmallHandlers) {
    KeysWindow f;
    f.state.SetList[4] = {f.Entry("a1"), f.Entry("a2")};
    f.state.CurrentSet = 4;
    f.Press(Qt::Key_P);
    f.w().RadioButton[15]->setChecked(true); // set 4 on the performance panel
    f.Focus(f.w().ListBox3);

    // 't' moves the focus to "Park", which turns it on; the current set stays.
    f.Press(Qt::Key_T);
    EXPECT_TRUE(f.w().CheckBox3->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), f.w().RadioButton[22]);
    EXPECT_TRUE(f.w().RadioButton[22]->isChecked());
    EXPECT_EQ(f.state.CurrentSet, 4);

    // Space does the same before it starts the song; with Panel1 hidden the focus stays.
    f.w().RadioButton[15]->setChecked(true);
    f.Focus(f.w().ListBox3);
    f.Press(Qt::Key_Space);
    EXPECT_EQ(f.Playing(), "a1");
    EXPECT_EQ(QApplication::focusWidget(), f.w().RadioButton[22]);
    EXPECT_TRUE(f.w().RadioButton[22]->isChecked());

    // The red circle stops, the green one plays, whatever the mouse button.
    QTest::mouseClick(f.w().Shape3, Qt::RightButton);
    EXPECT_EQ(f.Playing(), "");
    f.w().ApplySongEntry(f.state.SetList[4][1]);
    QTest::mouseClick(f.w().Shape2, Qt::RightButton);
    EXPECT_EQ(f.Playing(), "a2");

    // The position bar losing the focus marks it moved.
    EXPECT_FALSE(f.state.SeekPending);
    f.Press(Qt::Key_P);
    f.Press(Qt::Key_D);
    f.Focus(f.w().TrackBar2);
    f.Focus(f.w().ListBox1);
    EXPECT_TRUE(f.state.SeekPending);
}

// A set button that gets the focus turns on, so the focus must not wander onto one when
// its panel goes away.
TEST(ScreenModes, HidingThePanelWithTheFocusSelectsNoSet) {
    KeysWindow f;
    f.state.SetList[1] = {f.Entry("a1")};
    f.state.EnqueueList = {f.Path("b1")};
    f.state.EnqueueActive = true;
    for (Qt::Key key : {Qt::Key_D, Qt::Key_D, Qt::Key_P, Qt::Key_P, Qt::Key_D, Qt::Key_C, Qt::Key_C, Qt::Key_P}) {
        SCOPED_TRACE(key);
        f.Focus(f.w().StopButton);
        f.Focus(f.w().CheckBox4);
        f.Press(key);
        for (int n = 1; n <= 21; ++n) {
            if (n == 11) continue; // "Park"
            EXPECT_FALSE(f.w().RadioButton[n]->isChecked()) << "set button " << n;
        }
        EXPECT_TRUE(f.state.EnqueueActive);
    }
}

TEST(SpaceBar, AZippedEntryIsExtractedOnceByThePress) {
    KeysWindow f;
    WriteZip(f.dir / "songs/zipped.zip", {{.name = "zipped.mp3", .data = ReadFile(f.Path("a1"))},
                                          {.name = "zipped.cdg", .data = ReadFile(f.dir / "songs/a1.cdg")}});
    f.state.PathList.push_back(f.dir / "songs/zipped.zip");
    f.state.SetList[3] = {"zipped~5~0~0~0", f.Entry("a2")};
    f.state.CurrentSet = 3;
    f.Press(Qt::Key_Space);
    EXPECT_EQ(f.w().MediaPlayer1->FileName, f.dir / "ziptmp/zipped.mp3");
    EXPECT_EQ(f.Playing(), "zipped");
    EXPECT_EQ(f.state.SetPosition, 1);
    EXPECT_FALSE(f.state.ZipPreloaded);
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

// Held keys: the first press acts and the release acts once; the keyboard's auto-repeats
// in between reach no key handler, however they come.
TEST(Keys, AHeldKeyActsOnce) {
    for (const KeyOutcome& row : kOnePress) {
        for (Repeats how : {Repeats::Marked, Repeats::MarkedBurst, Repeats::Unmarked}) {
            SCOPED_TRACE(testing::Message() << KeyText(row.key).toStdString() << ", repeats " << int(how));
            KeysWindow f;
            f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2")};
            f.state.CurrentSet = 1;
            f.state.SetPosition = 0;
            int down = 0, up = 0;
            f.w().OnHandlerRun = [&](const char* handler) {
                down += std::string(handler) == "FormKeyDown";
                up += std::string(handler) == "FormKeyUp";
            };
            HoldKey(f.w().windowHandle(), row.key, 6, how);
            EXPECT_EQ(ShowOutcome(f), row.outcome);
            EXPECT_EQ(down, 1);
            // Unmarked, a repeat's release is known as one only when its press follows.
            EXPECT_EQ(up, how == Repeats::Unmarked ? 7 : 1);
            EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
        }
    }
}

namespace {

// Songs whose names begin with the characters of the command keys, after a plain one.
const std::vector<std::string> kCommandSongs = {"apple", "tango", "party", "cello", "delta", "waltz",
                                                "+plus", "=equal", "-minus", "[open", "]close"};
const Qt::Key kTypedCommands[] = {Qt::Key_T,     Qt::Key_P,     Qt::Key_C,           Qt::Key_D,
                                  Qt::Key_W,     Qt::Key_Plus,  Qt::Key_Equal,       Qt::Key_Minus,
                                  Qt::Key_BracketLeft, Qt::Key_BracketRight};

// The library in both library lists and set 1 holding every song, chosen.
struct CommandSongsWindow : KeysWindow {
    CommandSongsWindow() : KeysWindow(kCommandSongs) {
        for (const std::string& name : kCommandSongs) entries.push_back(Entry(name));
        state.AliasList = entries;
        w().ListBox1->SetItems(state.AliasList);
        w().ListBox4->SetItems(state.AliasList);
        EXPECT_TRUE(SaveListFile(dir / files::SetFile(1), entries).ok);
        state.SetList[1] = entries;
        state.CurrentSet = 1;
    }
    // The list of `name` shown and focused in its mode, with its first row ("apple")
    // current, and that row's song applied as a click on it would.
    ListBox* Ready(const std::string& name, bool deleteArmed) {
        if (LyricsWindow* win = w().LyricsWin) {
            win->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        auto* list = w().findChild<ListBox*>(QString::fromStdString(name));
        const bool performance = list->parentWidget() == w().Panel3;
        w().Panel1->setVisible(!performance);
        w().Panel2->setVisible(!performance);
        w().Panel3->setVisible(performance);
        w().Panel4->setVisible(performance);
        w().RadioButton[1]->setChecked(true); // shows set 1 in the set lists
        w().ListBox5->SetItems(entries);
        w().ListBox5->setVisible(list == w().ListBox5); // search results over the set
        list->SetItemIndex(0);
        w().ApplySongEntry(entries[0]);
        state.SetPosition = 0;
        state.DeleteMode = deleteArmed;
        state.KeysSuspended = false;
        state.PlayNextPending = false;
        w().activateWindow();
        list->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), list);
        return list;
    }
    StringList entries;
};

} // namespace

// A command key typed while a list has the focus is the window's command and nothing
// else: the list jumps to no row, so no song is chosen, added, queued or deleted.
TEST(Keys, CommandKeysPickNoSongInAnyList) {
    for (const char* name : {"ListBox1", "ListBox2", "ListBox3", "ListBox4", "ListBox5"}) {
        for (bool deleteArmed : {false, true}) {
            CommandSongsWindow f;
            const std::string setFile = ReadFile(f.dir / files::SetFile(1));
            for (Qt::Key key : kTypedCommands) {
                SCOPED_TRACE(testing::Message() << name << (deleteArmed ? ", Delete armed, " : ", ")
                                                << KeyText(key).toStdString());
                ListBox* list = f.Ready(name, deleteArmed);
                const std::string song = f.state.SongPath;
                f.Press(key);
                EXPECT_EQ(list->ItemIndex(), 0) << "a row was selected";
                EXPECT_EQ(ReadFile(f.dir / files::SetFile(1)), setFile);
                EXPECT_EQ(f.state.SetList[1], f.entries);
                EXPECT_EQ(f.state.SetPosition, 0);
                EXPECT_EQ(f.state.SongPath, song);
                EXPECT_EQ(f.state.DeleteMode, deleteArmed);
                EXPECT_FALSE(f.state.KeysSuspended) << "the space bar would be dead";
                EXPECT_FALSE(f.state.PlayNextPending);
                EXPECT_FALSE(f.state.EnqueueActive);
                EXPECT_EQ(f.state.EnqueueList.size(), 0u);
            }
            EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
        }
    }
}

// Keys that are no command move the lists as before: arrows, Home, End and letters.
TEST(Keys, ArrowsHomeEndAndLettersStillMoveTheLists) {
    CommandSongsWindow f;
    ListBox* list = f.Ready("ListBox3", false);
    struct Step {
        Qt::Key key;
        int row;
    };
    for (const Step& step : {Step{Qt::Key_Down, 1}, Step{Qt::Key_End, 10}, Step{Qt::Key_Home, 0},
                             Step{Qt::Key_Down, 1}, Step{Qt::Key_A, 0}}) {
        f.Focus(list); // the click of a set row moves the focus to the set's button
        f.Press(step.key);
        EXPECT_EQ(list->ItemIndex(), step.row) << KeyText(step.key).toStdString();
        EXPECT_EQ(f.state.SetPosition, step.row) << "the set row was clicked";
    }
    // The search box takes the command keys as text.
    f.Focus(f.w().Edit1);
    f.w().Edit1->clear();
    for (Qt::Key key : kTypedCommands) f.Press(key);
    EXPECT_EQ(f.w().Edit1->text(), "tpcdw+=-[]");
    EXPECT_EQ(Panels(f.w()), "--34");
    EXPECT_EQ(f.w().LyricsWin, nullptr);
}

// After a key hid the panel that held the focus, the window activated again (a message
// box closed, back from the file manager) chooses no set and parks the focus on nothing
// that the next space would press.
TEST(ScreenModes, TheWindowActivatedAgainChoosesNothing) {
    struct Row {
        const char* name;
        std::vector<Qt::Key> before; // from setup mode, before the focus is placed
        const char* focus;
        Qt::Key key;
    };
    const Row rows[] = {
        {"'p' from setup", {}, "ListBox1", Qt::Key_P},
        {"'c' in setup", {}, "ListBox1", Qt::Key_C},
        {"'d' in setup", {}, "SaveButton", Qt::Key_D},
        {"'p' out of performance", {Qt::Key_P}, "ListBox3", Qt::Key_P},
        {"'p' out of performance, 'd'", {Qt::Key_P}, "ListBox4", Qt::Key_P},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeysWindow f;
        f.state.SetList[1] = {f.Entry("a1")};
        f.state.EnqueueList = {f.Path("b1"), f.Path("b2")};
        f.state.EnqueueActive = true;
        for (Qt::Key key : row.before) f.Press(key);
        f.Press(Qt::Key_Space);
        ASSERT_EQ(f.Playing(), "b1");
        f.Focus(f.w().findChild<QWidget*>(row.focus));
        f.Press(row.key);
        if (std::string(row.name).ends_with("'d'")) f.Press(Qt::Key_D); // the setup panels back
        {
            QWidget other; // a message box, another program
            other.show();
            other.activateWindow();
            QCoreApplication::processEvents();
            ASSERT_FALSE(f.w().isActiveWindow());
        }
        f.w().activateWindow();
        QCoreApplication::processEvents();
        ASSERT_TRUE(f.w().isActiveWindow());
        for (int n = 1; n <= 21; ++n) {
            if (n == 11) continue; // "Park"
            EXPECT_FALSE(f.w().RadioButton[n]->isChecked()) << "set button " << n;
        }
        EXPECT_TRUE(f.state.EnqueueActive);
        EXPECT_EQ(QApplication::focusWidget(), &f.w());
        f.Press(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), "");
        EXPECT_FALSE(f.w().PopupMenu3->isVisible()) << "the space also pressed Help";
        f.Press(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), "b2");
    }
}

// The space release unticks "Timer" also when the focus is on the box, which the space
// went down on: pressing and releasing space never leaves it ticked.
TEST(SpaceBar, TheReleaseUnticksTimerWithTheFocusOnIt) {
    for (bool playing : {true, false}) {
        for (bool ticked : {true, false}) {
            SCOPED_TRACE(testing::Message() << (playing ? "playing, " : "stopped, ") << (ticked ? "ticked" : "unticked"));
            KeysWindow f;
            f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2")};
            f.state.CurrentSet = 1;
            if (playing) f.Press(Qt::Key_Space);
            ASSERT_EQ(f.Playing(), playing ? "a1" : "");
            // Clicked on its indicator, as a hand does: ticked, or ticked and unticked.
            CheckBox* timer = f.w().CheckBox2;
            QStyleOptionButton opt;
            opt.initFrom(timer);
            const QPoint at = timer->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, timer).center();
            for (int clicks = ticked ? 1 : 2; clicks > 0; --clicks) QTest::mouseClick(timer, Qt::LeftButton, {}, at);
            ASSERT_EQ(timer->isChecked(), ticked);
            ASSERT_EQ(QApplication::focusWidget(), timer);
            f.Press(Qt::Key_Space);
            EXPECT_EQ(f.Playing(), playing ? "" : "a1");
            EXPECT_FALSE(f.w().CheckBox2->isChecked());
            EXPECT_FALSE(f.w().CheckBox3->isChecked());
        }
    }
}

// The lyrics window beside the main one on a single screen (a laptop mirrored to a
// projector): once it has the keyboard, every key does there what it does in the main
// window ('w' closes it), held keys act once there too, and F11 and Escape out of full
// screen stay its own.
TEST(LyricsWindowKeys, EveryShowKeyWorksInTheOneScreenLyricsWindow) {
    for (const KeyOutcome& row : kOnePress) {
        SCOPED_TRACE(KeyText(row.key).toStdString());
        KeysWindow f;
        f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2")};
        f.state.CurrentSet = 1;
        f.Press(Qt::Key_W);
        LyricsWindow* win = f.w().LyricsWin;
        ASSERT_NE(win, nullptr);
        ASSERT_FALSE(win->OnSecondScreen());
        win->activateWindow(); // clicked
        QCoreApplication::processEvents();
        ASSERT_TRUE(win->isActiveWindow());
        HoldKey(win->windowHandle(), row.key, 3, Repeats::Unmarked);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::string expected = row.outcome;
        if (row.key == Qt::Key_W) expected.replace(expected.find("lyrics open"), 11, "lyrics closed");
        else expected.replace(expected.find("lyrics closed"), 13, "lyrics open");
        EXPECT_EQ(ShowOutcome(f), expected);
    }

    KeysWindow f;
    f.Press(Qt::Key_W);
    LyricsWindow* win = f.w().LyricsWin;
    ASSERT_NE(win, nullptr);
    win->activateWindow();
    QCoreApplication::processEvents();
    QTest::keyClick(win->windowHandle(), Qt::Key_F11);
    EXPECT_TRUE(win->isFullScreen());
    QTest::keyClick(win->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(win->isFullScreen());
    EXPECT_TRUE(f.w().isVisible()) << "Escape left full screen only";
    QTest::keyClick(win->windowHandle(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.w().isVisible()) << "Escape quits, as in the main window";
}

TEST(SpaceBar, APlayNextResultThatFailsToStartIsDropped) {
    struct Case {
        const char* missing;                // the file of the result that is gone
        std::vector<std::string> messages;  // what its failed start said
    };
    const Case cases[] = {{"songs/r1.cdg", {}}, {"songs/r1.mp3", {"No file has been selected to play"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        KeysWindow f;
        std::filesystem::copy_file(f.Path("a1"), f.dir / "songs/r1.mp3");
        std::filesystem::copy_file(f.dir / "songs/a1.cdg", f.dir / "songs/r1.cdg");
        std::filesystem::remove(f.dir / c.missing);
        f.state.PathList.push_back(f.dir / "songs/r1.mp3");
        f.state.AliasList = StringList{f.Entry("a1"), f.Entry("a2"), "r1~5~0~0~0"};
        f.state.SetList[2] = {f.Entry("a1"), f.Entry("a2")};
        f.state.CurrentSet = 2;
        f.Press(Qt::Key_P);
        auto search = [&] {
            f.w().Edit1->setText("r1");
            f.w().Edit1DblClick();
            ASSERT_TRUE(f.w().ListBox5->isVisible());
        };
        search();
        const QRect row = f.w().ListBox5->RowRect(0);
        QTest::mouseClick(f.w().ListBox5->viewport(), Qt::LeftButton, {}, row.center());
        ASSERT_TRUE(f.state.PlayNextPending);

        f.Press(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), "");
        EXPECT_FALSE(f.state.PlayNextPending) << "the result is dropped";
        EXPECT_EQ(f.state.SetPosition, 0);
        // The set plays on, also after a search whose results were not clicked.
        f.Press(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), "a1");
        f.Press(Qt::Key_Space);
        search();
        f.Press(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), "a2");
        EXPECT_EQ(f.messages.Texts(), c.messages);
    }
}

TEST(SpaceBar, TheWrapToALowerSetLeavesThePlayingSongItsOwn) {
    KeysWindow f;
    // Set 1's song ends at 300 ms, loud, a tone higher; set 3's plays to its end, soft.
    WriteFile(f.dir / kSongKeysFile, f.Path("a1") + "~3\r\n");
    f.state.AliasList = StringList{f.Entry("a1"), f.Entry("a2"), f.Entry("a3"), f.Entry("b1")};
    WriteFile(f.dir / "alias.dat", "a1~0~0~0~0\r\na2~1~0~0~0\r\na3~2~0~0~0\r\nb1~3~0~0~0\r\n");
    const std::string set1 = "a1~0~0~300~200\r\n";
    WriteFile(f.dir / "set1.dat", set1);
    f.state.SetList[1] = {"a1~0~0~300~200"};
    f.state.SetList[3] = {"b1~3~0~0~90"};
    f.state.CurrentSet = 3;
    f.state.SetPosition = 0;

    f.Press(Qt::Key_Space);
    ASSERT_EQ(f.Playing(), "b1");
    // The labels show the set that is current now ...
    EXPECT_EQ(f.state.CurrentSet, 1);
    EXPECT_EQ(f.state.SetPosition, 0);
    EXPECT_EQ(f.w().Label5->text().toStdString(), "1-1");
    EXPECT_EQ(f.w().Label3->text().toStdString(), "Set 1 Song# 0");
    // ... but b1 keeps its own end, volume, key and entry.
    EXPECT_EQ(f.state.SongPath, f.Path("b1"));
    EXPECT_EQ(f.state.SongIndex, 3);
    EXPECT_GT(f.state.EndCue, 900);
    EXPECT_EQ(f.w().TrackBar1->Position(), 90);
    EXPECT_EQ(f.w().Stage.keySemitones, 0);
    for (int t = 0; t < 600; t += 10) {
        f.sound->Advance(441);
        f.w().Timer1Timer();
    }
    EXPECT_EQ(f.Playing(), "b1") << "600 ms in, past set 1's end cue";
    f.w().SaveButtonClick();
    EXPECT_EQ(ReadFile(f.dir / "alias.dat"), "a1~0~0~0~0\r\na2~1~0~0~0\r\na3~2~0~0~0\r\nb1.mp3~3~0~" +
                                                 std::to_string(f.state.EndCue) + "~90\r\n");
    EXPECT_EQ(ReadFile(f.dir / "set1.dat"), set1);

    // Set 1's entry is applied by the next press that starts a song.
    f.Press(Qt::Key_Space);
    f.Press(Qt::Key_Space);
    EXPECT_EQ(f.Playing(), "a1");
    EXPECT_EQ(f.state.EndCue, 300);
    EXPECT_EQ(f.w().TrackBar1->Position(), 200);
    EXPECT_EQ(f.w().Stage.keySemitones, 3);
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}
