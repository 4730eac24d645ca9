// Help handlers of the main window: the Help button's menu and the help box.

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/tform1.h"
#include "ui/help_topics.h"

namespace lyrimo {
namespace {

// The help box's sizes are given in points, at the 96 dots per inch the window was
// designed for, and are not scaled with the window (the box is, its text is not).
int DesignPixels(int points) { return (points * 96 + 36) / 72; }

constexpr int kTextIndent = 15; // points, on the left of every line and on the right

QTextCharFormat HelpFont(const QFont& base, int points, bool bold) {
    QFont f = base;
    f.setPixelSize(DesignPixels(points));
    f.setBold(bold);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    QTextCharFormat format;
    format.setFont(f);
    return format;
}

} // namespace

// Places the help box in the middle of the window and opens the topics' menu below the
// Help button's right edge. The box is shown by a topic, not here.
void TForm1::OpenSongClick() {
    RichEdit1->move((Width() - RichEdit1->width()) / 2, (Height() - RichEdit1->height()) / 2);
    PopupMenu3->popup(OpenSong->mapToGlobal(QPoint(OpenSong->width(), OpenSong->height())));
}

void TForm1::HelpItemClick(QAction* item) {
    const QAction* const inMenuOrder[help::kTopicCount] = {
        Overview1, CreateDataBase1, Playinga1, UsingSets1, PerformanceMode1,
        SettingVoluemandCuePoints1, SongSearch1, Recording1, PlayingRecordedSongs1,
        Enqueue1, ArrangeingSets1, KeyboardCommands1, QuestionsComplaints1};
    for (int n = 1; n <= help::kTopicCount; ++n)
        if (inMenuOrder[n - 1] == item) ShowHelpTopic(n);
}

// Fills the box: the title large and bold, the hint and a blank line bold, both centred;
// then the topic's text, regular, left-aligned and indented on both sides.
void TForm1::ShowHelpTopic(int n) {
    const help::Topic& topic = help::TopicAt(n);
    const QFont base = RichEdit1->font();
    RichEdit1->clear();
    QTextCursor cursor(RichEdit1->document());

    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(centred);
    cursor.insertText(QString::fromUtf8(topic.title.data(), qsizetype(topic.title.size())),
                      HelpFont(base, SharedState::HelpTitleSize, true));
    const QTextCharFormat hint = HelpFont(base, SharedState::HelpBodySize, true);
    cursor.insertBlock(centred, hint);
    cursor.insertText(QString::fromUtf8(help::kHint.data(), qsizetype(help::kHint.size())), hint);
    cursor.insertBlock(centred, hint);
    cursor.insertText(" ", hint);

    QTextBlockFormat indented;
    indented.setAlignment(Qt::AlignLeft);
    indented.setLeftMargin(DesignPixels(kTextIndent));
    indented.setRightMargin(DesignPixels(kTextIndent));
    const QTextCharFormat body = HelpFont(base, SharedState::HelpBodySize, false);
    cursor.insertBlock(indented, body);
    RichEdit1->setVisible(true);
    // Its own line feeds start further lines with the same indents.
    const std::string text = help::TopicText(n, help::ContactAddress());
    cursor.insertText(QString::fromUtf8(text.data(), qsizetype(text.size())), body);
    RichEdit1->moveCursor(QTextCursor::Start);
}

// Any mouse button pressed in the box hides it; its text stays until the next topic.
void TForm1::RichEdit1MouseDown() { RichEdit1->setVisible(false); }

} // namespace lyrimo
