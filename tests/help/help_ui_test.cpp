// The Help button, its menu and the help box, through the window's own widgets.

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/window_fixture.h"
#include "ui/help_topics.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// The topics' menu items in menu order.
std::vector<QAction*> MenuItems(TForm1& w) {
    return {w.Overview1, w.CreateDataBase1, w.Playinga1, w.UsingSets1, w.PerformanceMode1,
            w.SettingVoluemandCuePoints1, w.SongSearch1, w.Recording1, w.PlayingRecordedSongs1,
            w.Enqueue1, w.ArrangeingSets1, w.KeyboardCommands1, w.QuestionsComplaints1};
}

void ClickHelp(TForm1& w) {
    QTest::mouseClick(w.OpenSong, Qt::LeftButton);
    QApplication::processEvents();
}

} // namespace

// The box goes to the middle of the window (halves truncated toward zero) and the menu
// opens at the Help button's bottom right corner on the screen, wherever the window is.
TEST(HelpBox, HelpButtonPlacesTheBoxAndOpensTheMenuAtTheButtonsCorner) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    w.resize(750, 540); // whole tiles, so the window keeps this size
    QApplication::processEvents();
    ASSERT_EQ(QSize(w.Width(), w.Height()), QSize(750, 540));

    struct Case {
        QSize box;
        QPoint expected;
    };
    const Case cases[] = {
        {{369, 361}, {190, 89}}, // odd differences: 381 / 2 and 179 / 2
        {{370, 362}, {190, 89}},
        {{753, 545}, {-1, -2}},  // a box wider than the window: -3 / 2 and -5 / 2
    };
    for (const Case& c : cases) {
        w.RichEdit1->resize(c.box);
        ClickHelp(w);
        EXPECT_EQ(w.RichEdit1->pos(), c.expected) << c.box.width();
        EXPECT_FALSE(w.RichEdit1->isVisible()) << "a topic shows the box, not the button";
        ASSERT_TRUE(w.PopupMenu3->isVisible());
        w.PopupMenu3->close();
    }

    for (const QPoint at : {QPoint(0, 0), QPoint(37, 23)}) {
        w.move(at);
        QApplication::processEvents();
        ClickHelp(w);
        ASSERT_TRUE(w.PopupMenu3->isVisible());
        EXPECT_EQ(w.PopupMenu3->pos(), w.mapToGlobal(w.OpenSong->mapTo(&w, QPoint(75, 25)))) << at.x();
        w.PopupMenu3->close();
    }

    // The box stays where the button put it when the window changes size.
    w.RichEdit1->resize(369, 361);
    ClickHelp(w);
    w.PopupMenu3->close();
    w.resize(600, 432);
    QApplication::processEvents();
    EXPECT_EQ(w.RichEdit1->pos(), QPoint(190, 89));
}

// Each menu item fills the box with its title, the hint, a blank line and its text, in
// the fonts and indents of the help box; a topic replaces the one shown before.
TEST(HelpBox, EveryMenuItemShowsItsTopic) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    const std::vector<QAction*> items = MenuItems(w);
    ASSERT_EQ(items.size(), std::size_t(help::kTopicCount));
    std::vector<QAction*> inMenu; // the menu's items, the submenu's in its place
    for (QAction* a : w.PopupMenu3->actions()) {
        if (a == w.GettingStarted1->menuAction()) {
            const QList<QAction*> sub = w.GettingStarted1->actions();
            inMenu.insert(inMenu.end(), sub.begin(), sub.end());
        } else {
            inMenu.push_back(a);
        }
    }
    EXPECT_EQ(inMenu, items);
    for (int n = 1; n <= help::kTopicCount; ++n) {
        SCOPED_TRACE(n);
        ClickHelp(w);
        items[n - 1]->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(w.RichEdit1->isVisible());
        const help::Topic& topic = help::TopicAt(n);
        const std::string text = help::TopicText(n, help::ContactAddress());
        EXPECT_EQ(w.RichEdit1->toPlainText().toStdString(),
                  std::string(topic.title) + "\n" + std::string(help::kHint) + "\n \n" + text);

        const QTextDocument* doc = w.RichEdit1->document();
        ASSERT_EQ(doc->blockCount(), 4 + int(std::count(text.begin(), text.end(), '\n')));
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            const bool heading = b.blockNumber() < 3;
            const QTextBlockFormat para = b.blockFormat();
            EXPECT_EQ(para.alignment() & Qt::AlignHorizontal_Mask, heading ? Qt::AlignHCenter : Qt::AlignLeft);
            EXPECT_EQ(para.leftMargin(), heading ? 0 : 20) << "15 points";
            EXPECT_EQ(para.rightMargin(), heading ? 0 : 20) << "15 points";
            EXPECT_EQ(para.textIndent(), 0);
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QFont font = it.fragment().charFormat().font();
                EXPECT_EQ(font.pixelSize(), b.blockNumber() == 0 ? 21 : 11) << b.blockNumber() << ": 16 or 8 points";
                EXPECT_EQ(font.bold(), heading) << b.blockNumber();
            }
        }
    }
    EXPECT_EQ(items[5]->text(), "Setting Volume and Cue Points");
    EXPECT_EQ(w.RichEdit1->document()->begin().text(), "Questions/Complaints");
}

// Any mouse button pressed in the box hides it; the text stays until the next topic.
TEST(HelpBox, AnyMouseButtonInTheBoxHidesIt) {
    WindowFixture f;
    f.MarkNotFirstRun();
    TForm1& w = f.Start();
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        ClickHelp(w);
        w.PopupMenu3->close();
        w.UsingSets1->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(w.RichEdit1->isVisible());
        const QPoint at = w.RichEdit1->mapTo(&w, QPoint(40, 200));
        QTest::mousePress(w.windowHandle(), button, {}, at);
        QTest::mouseRelease(w.windowHandle(), button, {}, at);
        QApplication::processEvents();
        EXPECT_FALSE(w.RichEdit1->isVisible()) << button;
        EXPECT_TRUE(w.RichEdit1->toPlainText().startsWith("Using Sets\n")) << button;
    }
}
