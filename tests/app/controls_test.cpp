// The window's controls: design names and places, and the event rules handlers rely on.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <map>
#include <gtest/gtest.h>

#include "platform/folder_list.h"
#include "support/window_fixture.h"

using namespace lyrimo;
using namespace lyrimo::test;

// Finds a sample of the controls by object name and compares them with the design. Places are
// relative to the parent widget, not to the window, so moving a panel changes the panel's case
// alone.
TEST(Controls, DesignNamesPlacesAndCaptions) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    struct Case {
        const char* name;
        QRect geometry;
        const char* caption;
        bool visible;
    };
    // A null caption means that the text is not compared, for controls without one or whose text
    // does not matter here.
    const Case cases[] = {
        {"Panel1", {8, 40, 145, 457}, nullptr, true},
        {"Panel2", {168, 40, 617, 457}, nullptr, true},
        {"Panel3", {8, 438, 777, 113}, nullptr, false},
        {"Panel4", {144, 440, 25, 41}, nullptr, false},
        {"RichEdit1", {280, 96, 369, 361}, nullptr, false},
        {"Button1", {288, 8, 75, 25}, "Button1", false},
        {"OpenSong", {32, 32, 75, 25}, "Help", true},
        {"SetEnd", {32, 96, 75, 25}, "Set End", true},
        {"PlayButton", {32, 392, 75, 25}, "Play", true},
        {"Button2", {32, 176, 145, 25}, "Create File List", true},
        {"Button4", {488, 432, 75, 25}, "log", false},
        {"ListBox1", {288, 24, 321, 401}, nullptr, true},
        {"ListBox2", {8, 272, 265, 153}, nullptr, true},
        {"RadioButton10", {192, 240, 33, 17}, "10", true},
        {"RadioButton11", {232, 24, 49, 17}, "Park", true},
        {"RadioButton16", {8, 72, 33, 17}, "5", true},
        {"RadioButton21", {48, 72, 33, 17}, "10", true},
        {"CheckBox5", {232, 96, 49, 17}, "Zip?", true},
        {"Edit1", {86, 58, 75, 15}, "Search", true},
        {"ListBox5", {168, 8, 265, 97}, nullptr, false},
        {"Label6", {138, 85, 12, 20}, "R", true},
        {"RadioButton24", {5, 20, 15, 17}, nullptr, true},
    };
    for (const auto& c : cases) {
        auto* widget = w.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        if (qobject_cast<QLabel*>(widget)) { // labels size themselves to their caption
            EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
        } else {
            EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        }
        // Asks whether the control would show if its parent did, so a control on a hidden panel
        // can still count as visible.
        EXPECT_EQ(widget->isVisibleTo(widget->parentWidget()), c.visible) << c.name;
        if (!c.caption) continue;
        QString text;
        // QWidget has no text(), so each kind is cast to its own class. A captioned control of
        // some other kind would leave `text` empty and fail the comparison.
        if (auto* b = qobject_cast<QAbstractButton*>(widget)) text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget)) text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(widget)) text = e->text();
        EXPECT_EQ(text.toStdString(), c.caption) << c.name;
    }
    // Handlers reach the radio buttons by number, for example RadioButton[11 + n] for the twin of
    // set n, so slot and name have to agree. The slots count from 1.
    for (int n = 1; n <= 24; ++n) EXPECT_EQ(w.RadioButton[n]->objectName().toStdString(), "RadioButton" + std::to_string(n));
    EXPECT_EQ(w.RadioButton[23]->toolTip().toStdString(), "Add To Set");
    EXPECT_EQ(w.Timer1->interval(), 1);
    EXPECT_EQ(w.Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(w.Timer1->isActive());
    // The 5 s gap between two songs of timed play.
    EXPECT_EQ(w.Timer2->interval(), 5000);
    EXPECT_EQ(w.PopupMenu1->actions().size(), 3);
    EXPECT_EQ(w.PopupMenu4->actions()[1]->text().toStdString(), "Play Recorded Song");
    EXPECT_EQ(w.GettingStarted1->actions().size(), 4);
    EXPECT_EQ(w.PopupMenu3->actions().size(), 10);
    EXPECT_EQ(w.DriveComboBox1->itemText(0).toStdString(), "/");
    EXPECT_TRUE(w.windowTitle().startsWith("Lyrimo V1.0:"));
}

// Choosing a set hangs on this rule: RadioButtonClick turns the twin on with setChecked and counts
// on the twin's handler running only if it was off. Without it two twins would keep setting each
// other off.
TEST(Controls, RadioButtonRunsItsClickOnlyWhenTurnedOn) {
    QWidget panel;
    // Sharing a parent makes the two buttons exclusive, so turning one on turns the other off.
    Radio a(&panel), b(&panel);
    QSignalSpy clickA(&a, &Radio::Click), clickB(&b, &Radio::Click);
    a.setChecked(true); // by code
    EXPECT_EQ(clickA.count(), 1);
    a.setChecked(true); // already on
    EXPECT_EQ(clickA.count(), 1);
    b.setChecked(true); // turns a off: only b's handler runs
    EXPECT_EQ(clickA.count(), 1);
    EXPECT_EQ(clickB.count(), 1);
    EXPECT_FALSE(a.isChecked());

    // Giving the focus to a button that is off turns it on.
    panel.show();
    panel.activateWindow();
    a.setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    // The focus event is also sent by hand, so the result does not depend on the platform
    // activating the window. If setFocus has already turned a on, this event finds it on and adds
    // no click: the count is 2 either way.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(&a, &in);
    EXPECT_TRUE(a.isChecked());
    EXPECT_EQ(clickA.count(), 2);
}

// The focus coming back with the window's activation (a message box closed, back from
// another program) turns no radio button on; Tab moving the focus there does.
TEST(Controls, TheWindowsActivationTurnsNoRadioButtonOn) {
    QWidget window;
    // Created first, the edit comes before the radio buttons in the tab order, which the Tab press
    // at the end needs.
    auto* edit = new QLineEdit(&window);
    auto* a = new Radio(&window);
    auto* b = new Radio(&window);
    a->move(0, 30);
    b->move(0, 60);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    // Watches from here on, so whatever the first activation does to the buttons is not counted.
    QSignalSpy clickA(a, &Radio::Click);
    a->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(a->isChecked());
    b->setChecked(true); // by code: a is off and keeps the focus
    // A focused button that is off is the state under test. If a did not hold the focus here, the
    // checks after the reactivation would prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), a);
    {
        // Takes the activation away from the first window and is destroyed at the end of the
        // block, before that window is activated again.
        QWidget other;
        other.show();
        other.activateWindow();
        QApplication::processEvents();
        ASSERT_FALSE(window.isActiveWindow());
    }
    window.activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(window.isActiveWindow());
    // Qt gives the focus back to a with the reason of a window activation, and that reason must
    // not turn it on. The one click counted below is from the setFocus call above.
    EXPECT_EQ(QApplication::focusWidget(), a);
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(clickA.count(), 1);

    edit->setFocus(Qt::OtherFocusReason);
    // Sent to the native window instead of the edit, so that Qt itself turns the key into a focus
    // change.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), a);
    EXPECT_TRUE(a->isChecked());
}

// Unlike a radio button, a check box runs its handler when it goes off as well; the middle call
// changes nothing, so three calls give two clicks. The two "Timer" boxes set each other from their
// handlers, and that exchange ends only because setting the same state again runs nothing.
TEST(Controls, CheckBoxRunsItsClickOnEveryChange) {
    CheckBox box;
    QSignalSpy click(&box, &CheckBox::Click);
    box.setChecked(true);
    box.setChecked(true);
    box.setChecked(false);
    EXPECT_EQ(click.count(), 2);
}

TEST(Controls, ListBoxClicksComeFromTheUserOnly) {
    ListBox list;
    list.resize(200, 100);
    list.SetItems({"a", "b", "c", "d"});
    list.show();
    QSignalSpy click(&list, &ListBox::Click);
    // ListBox3Click sets the row of ListBox2 this way. If that fired a click, ListBox2Click would
    // run as well and handle the same line a second time.
    list.SetItemIndex(2);
    EXPECT_EQ(list.ItemIndex(), 2);
    EXPECT_EQ(click.count(), 0) << "setting the current item from code fires no click";

    const QRect row1 = list.RowRect(1);
    // The events go to the viewport, whose coordinates RowRect uses, not to the box around it.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row1.center());
    EXPECT_EQ(list.ItemIndex(), 1);
    EXPECT_EQ(click.count(), 1);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row1.center());
    EXPECT_EQ(click.count(), 2) << "clicking the same row again clicks again";
    // A right click opens the set menu in the window, so it must not choose a song on the way.
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, list.RowRect(3).center());
    EXPECT_EQ(list.ItemIndex(), 1) << "the right button does not select";
    EXPECT_EQ(click.count(), 2);

    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.ItemIndex(), 2);
    EXPECT_EQ(click.count(), 3) << "a key that moves the selection clicks";

    EXPECT_EQ(list.RowRect(1).height(), 13);
    EXPECT_THROW(list.Item(9), std::out_of_range);
    try {
        list.Delete(4);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (4)");
    }
}

// Counts the runs of the window's handlers that report through OnHandlerRun.
struct HandlerRuns {
    // Assigning OnHandlerRun replaces the callback before it, so the newest counter is the one
    // that hears the window, and it starts from nothing. The callback writes to this very object;
    // a copy of it would not go on counting.
    explicit HandlerRuns(TForm1& w) {
        w.OnHandlerRun = [this](const char* handler) { ++runs[handler]; };
    }
    // Looks up with find because the map's own operator[] would add a zero entry for a handler
    // that never ran, and the click test compares `runs` as a whole.
    int operator[](const std::string& handler) const {
        const auto it = runs.find(handler);
        return it == runs.end() ? 0 : it->second;
    }
    std::map<std::string, int> runs;
};

// A key goes to the focused list and may then travel up through its parents. Each key must reach
// the form's handlers once, whether the list uses it or passes it on.
TEST(Controls, KeyPreviewSeesEachKeyOnce) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    w.activateWindow();
    w.ListBox2->SetItems({"a", "b", "e"});
    w.ListBox2->SetItemIndex(0);
    w.ListBox2->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(w.isVisible());
    HandlerRuns seen(w);
    QSignalSpy listKeys(w.ListBox2, &ListBox::KeyDown);

    // Down and "e" move the list's selection; the list passes the space bar on to its
    // panel and the window, where the window must not see it again.
    const int keys[] = {Qt::Key_Down, Qt::Key_Space, Qt::Key_E};
    int sent = 0;
    for (int key : keys) {
        // Goes in at the native window, so the key takes the whole route a real one takes; sent to
        // the list directly it would skip the part under test.
        QTest::keyClick(w.windowHandle(), Qt::Key(key));
        ++sent;
        // `sent` grows by one with each key, so a key seen twice or not at all fails at that key
        // and not only in a final total.
        EXPECT_EQ(seen["FormKeyDown"], sent) << "key " << key;
        EXPECT_EQ(seen["FormKeyUp"], sent) << "key " << key;
        EXPECT_EQ(listKeys.count(), sent) << "key " << key << " reaches the focused list once";
    }
    // The row goes from 0 to 1 with Down, stays there for the space bar and goes to 2 with "e".
    EXPECT_EQ(w.ListBox2->ItemIndex(), 2) << "Down moved one row, \"e\" jumped to \"e\"";

    // Escape reaches the window's key handler (which closes it) through the focused list.
    QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(seen["FormKeyDown"], sent + 1);
}

// Clicks go to the native window by position, so Qt picks the widget on top at that point. That is
// why the panel and the help box have to be visible first.
TEST(Controls, LabelsAndTheHelpBoxRunTheirMouseHandlersOncePerClick) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    w.Panel3->setVisible(true); // the performance panel holds the two labels
    w.RichEdit1->setVisible(true);
    QApplication::processEvents();
    QWindow* window = w.windowHandle();
    // A control's centre in window coordinates, which events sent to the native window need.
    auto centre = [&](QWidget* c) { return c->mapTo(&w, c->rect().center()); };
    const QPoint outside = w.Panel3->mapTo(&w, QPoint(400, 100)); // on the panel, off both labels

    // Outside presses on the target and lets go elsewhere. Qt still delivers that release to the
    // pressed widget, so a label has to look at the position before it counts a click; the help
    // box acts on the press, and its handler runs all the same.
    enum Release { On, Outside, Double };
    struct Case {
        const char* what;
        QWidget* target;
        Qt::MouseButton button;
        Release release;
        // The full set of handlers expected to run: one that is not listed fails the case, and an
        // empty map means that none may run.
        std::map<std::string, int> runs;
    };
    const Case cases[] = {
        {"ENQ, left", w.Label4, Qt::LeftButton, On, {{"Label4Click", 1}}},
        {"ENQ, right", w.Label4, Qt::RightButton, On, {}},
        {"ENQ, released outside", w.Label4, Qt::LeftButton, Outside, {}},
        {"R, left", w.Label6, Qt::LeftButton, On, {{"Label6Click", 1}}},
        {"R, right: its pop-up only", w.Label6, Qt::RightButton, On, {{"Label6ContextPopup", 1}}},
        {"R, released outside", w.Label6, Qt::LeftButton, Outside, {}},
        {"help box, left", w.RichEdit1, Qt::LeftButton, On, {{"RichEdit1MouseDown", 1}}},
        {"help box, right", w.RichEdit1, Qt::RightButton, On, {{"RichEdit1MouseDown", 1}}},
        {"help box, released outside", w.RichEdit1, Qt::LeftButton, Outside, {{"RichEdit1MouseDown", 1}}},
        // The first press hides the box: the second press lands behind it.
        {"help box, double click", w.RichEdit1, Qt::LeftButton, Double, {{"RichEdit1MouseDown", 1}}},
    };
    for (const Case& c : cases) {
        if (c.target == w.RichEdit1) w.RichEdit1->setVisible(true); // a press in it hides it
        QApplication::processEvents();
        // Made after the box is shown and pending events are handled, so that just the click of
        // this case is counted.
        HandlerRuns seen(w);
        const QPoint at = centre(c.target);
        if (c.release == Double) {
            QTest::mouseDClick(window, c.button, {}, at);
        } else {
            QTest::mousePress(window, c.button, {}, at);
            QTest::mouseRelease(window, c.button, {}, c.release == On ? at : outside);
        }
        QApplication::processEvents();
        EXPECT_EQ(seen.runs, c.runs) << c.what;
    }
}

TEST(Controls, ListBoxOfManyRowsIsCheap) {
    ListBox list;
    ItemList rows;
    for (int i = 0; i < 100000; ++i) rows.push_back("Song " + std::to_string(i) + "~" + std::to_string(i) + "~0~0~0");
    list.SetItems(rows);
    // Rows are 13 pixels high, so about 30 of them fit in 400: the last row can show only if the
    // box scrolls to it.
    list.resize(300, 400);
    list.show();
    QApplication::processEvents();
    EXPECT_EQ(list.Count(), 100000);
    list.SetItemIndex(99999);
    EXPECT_EQ(list.ItemIndex(), 99999);
    EXPECT_FALSE(list.RowRect(99999).isEmpty()) << "the current row is scrolled into view";

    // A second box shares the rows until one of them changes.
    ListBox twin;
    twin.SetItems(list.Items());
    // Equal addresses of the first row prove the sharing; equal texts would not. The set handlers
    // copy one box into the other after an edit, which stays cheap this way.
    EXPECT_EQ(&twin.Items()[0], &list.Items()[0]) << "the rows are shared, not copied";
    // The first change gives the twin rows of its own, so the other box keeps its 100000.
    twin.Add("extra");
    EXPECT_EQ(twin.Count(), 100001);
    EXPECT_EQ(list.Count(), 100000);
}

TEST(Controls, ListBoxRowsHandedInAreNeverChanged) {
    // Rows handed in stay as they were: the box changes its own copy.
    const ItemList rows{"x", "y"};
    ListBox box;
    box.SetItems(rows);
    // Step by step: {x, y, z}, then {y, z}, then {w, y, z}, then {w, Y, z}. Each kind of change is
    // used once, since any of them could write through to the shared rows.
    box.Add("z");
    box.Delete(0);
    box.Insert(0, "w");
    box.SetItem(1, "Y");
    EXPECT_EQ(box.Items(), (ItemList{"w", "Y", "z"}));
    EXPECT_EQ(rows, (ItemList{"x", "y"}));

    // Two boxes over one list: a change in either leaves the other as it was.
    ListBox first, second;
    first.SetItems(ItemList{"1", "2"});
    second.SetItems(first.Items());
    // Changes the box the rows came from, and the next line the box that took them over. Were the
    // rows still shared, both boxes would end up with {2, 3}.
    first.Add("3");
    second.Delete(0);
    EXPECT_EQ(first.Items(), (ItemList{"1", "2", "3"}));
    EXPECT_EQ(second.Items(), (ItemList{"2"}));
}
