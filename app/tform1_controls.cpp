// The main window's controls: names, design geometry, captions, colours and fonts, as the
// design gives them. Geometry is in design pixels; start-up scales it to the screen.

#include "app/tform1.h"

#include <QComboBox>
#include <QStorageInfo>
#include <QTimer>

#include "platform/folder_list.h"

namespace lyrimo {
namespace {

// Windows' system colours as Lyrimo shows them.
const QColor kGrayText(128, 128, 128);
const QColor kHighlight(0, 120, 215);
const QColor kInfoBk(255, 255, 225);
const QColor kYellow(255, 255, 0);

// The design's faces are Windows fonts; use a face of the same widths where the system
// has one, so captions fit their controls as designed.
void SubstituteDesignFonts() {
    // The lambda runs on the first call and not again, so DesignFont can call this for every font
    // it makes. The substitution table belongs to the whole application, not to one widget.
    static const bool done = [] {
        const QStringList sameWidths{"Liberation Sans", "Arimo", "Nimbus Sans", "Helvetica", "DejaVu Sans Condensed"};
        QFont::insertSubstitutions("MS Sans Serif", sameWidths);
        QFont::insertSubstitutions("Arial", sameWidths);
        return true;
    }();
    (void)done;
}

// The size is in pixels, like the design geometry, so text keeps its proportion to the controls
// whatever the screen's dots per inch. A font made this way has no point size (pointSize() gives
// -1); code that scales it has to read pixelSize().
QFont DesignFont(const char* family, int pixelHeight, bool bold = false) {
    SubstituteDesignFonts();
    QFont f(family);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

// The position is relative to `parent`: Label2 at (48, 160) on Panel1, itself at (8, 40), stands
// at (56, 200) on the window. The parent owns the new control and deletes it, which is why the
// form can keep plain pointers.
template <class W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* c = new W(parent);
    c->setObjectName(name);
    c->setGeometry(x, y, w, h);
    return c;
}

// Qt reads an ampersand in a button's caption as the mark of a shortcut letter, so a literal one
// must be doubled.
QPushButton* MakeButton(QWidget* parent, const char* name, int x, int y, int w, int h, const char* caption) {
    auto* b = Make<QPushButton>(parent, name, x, y, w, h);
    b->setText(caption);
    return b;
}

// The width and height are only provisional: CreateControls passes its labels through SetCaption
// at the end, which sizes them to their text.
QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int w, int h, const char* caption) {
    auto* l = Make<QLabel>(parent, name, x, y, w, h);
    l->setText(caption);
    return l;
}

// The menu owns the action and shows its items in the order of these calls. Nothing is connected
// here.
QAction* MakeItem(QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    return a;
}

} // namespace

// Must run once, before anything reads the control pointers, which the header mostly leaves
// without initial values. Each panel is made before its children. Among controls with the same
// parent the later one lies on top, so the order of creation also decides what covers what.
void TForm1::CreateControls() {
    // The window itself: the design font that every control inherits, a black background.
    setFont(DesignFont("MS Sans Serif", 11));
    SetBackground(this, Qt::black);

    // On the window.
    Button1 = MakeButton(this, "Button1", 288, 8, 75, 25, "Button1");
    // An explicit hide outlasts the showing of the window: a control hidden here appears only when
    // it is itself made visible.
    Button1->setVisible(false);

    Panel1 = Make<Panel>(this, "Panel1", 8, 40, 145, 457);
    Panel1->SetColor(kGrayText);
    Panel2 = Make<Panel>(this, "Panel2", 168, 40, 617, 457);
    Panel2->SetColor(kGrayText);

    // Made after Panel1 and Panel2, so it lies above them when shown: it covers x 280 to 649 and y
    // 96 to 457, wholly inside Panel2's 168 to 785 and 40 to 497.
    RichEdit1 = Make<RichEdit>(this, "RichEdit1", 280, 96, 369, 361);
    SetBackground(RichEdit1, kInfoBk);
    {
        // A text edit fills its text area from the palette's Base role, so that role gets the
        // colour as well.
        QPalette p = RichEdit1->palette();
        p.setColor(QPalette::Base, kInfoBk);
        RichEdit1->setPalette(p);
    }
    RichEdit1->setVisible(false);

    // Its top at 438 is above the bottom of Panel1 and Panel2 at 497, so while shown together it
    // covers their lowest 59 pixels.
    Panel3 = Make<Panel>(this, "Panel3", 8, 438, 777, 113);
    Panel3->SetColor(kHighlight);
    Panel3->setVisible(false);

    // Lies over Panel3's left part but is a child of the window, so hiding or showing Panel3 does
    // not carry it along; it has to be switched separately.
    Panel4 = Make<Panel>(this, "Panel4", 144, 440, 25, 41);
    Panel4->setVisible(false);

    // Neither timer is started here; setting an interval on an idle timer does not start it.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(5000);
    // A coarse timer may fire a quarter of a second either side of the five seconds.
    Timer2->setTimerType(Qt::PreciseTimer);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Clear1 = MakeItem(PopupMenu1, "Clear1", "Clear");
    Delete1 = MakeItem(PopupMenu1, "Delete1", "Delete");
    Arrange1 = MakeItem(PopupMenu1, "Arrange1", "Arrange");
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName("PopupMenu2");
    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName("PopupMenu3");
    // The help topics count in menu order with the submenu's items in its place: Overview is 1,
    // Create DataBase to Performance Mode are 2 to 5, Setting Volume and Cue Points is 6 and
    // Questions/Complaints is 13. GettingStarted1 itself is no topic, so a new or moved item
    // shifts the numbers after it.
    Overview1 = MakeItem(PopupMenu3, "Overview1", "Overview");
    GettingStarted1 = PopupMenu3->addMenu("Getting Started");
    GettingStarted1->setObjectName("GettingStarted1");
    CreateDataBase1 = MakeItem(GettingStarted1, "CreateDataBase1", "Create DataBase");
    Playinga1 = MakeItem(GettingStarted1, "Playinga1", "Playing A Song");
    UsingSets1 = MakeItem(GettingStarted1, "UsingSets1", "Using Sets");
    PerformanceMode1 = MakeItem(GettingStarted1, "PerformanceMode1", "Performance Mode");
    SettingVoluemandCuePoints1 =
        MakeItem(PopupMenu3, "SettingVoluemandCuePoints1", "Setting Volume and Cue Points");
    SongSearch1 = MakeItem(PopupMenu3, "SongSearch1", "Song Search");
    Recording1 = MakeItem(PopupMenu3, "Recording1", "Recording");
    PlayingRecordedSongs1 = MakeItem(PopupMenu3, "PlayingRecordedSongs1", "Playing Recorded Songs");
    Enqueue1 = MakeItem(PopupMenu3, "Enqueue1", "Enqueue");
    ArrangeingSets1 = MakeItem(PopupMenu3, "ArrangeingSets1", "Arrangeing Sets");
    KeyboardCommands1 = MakeItem(PopupMenu3, "KeyboardCommands1", "Keyboard Commands");
    QuestionsComplaints1 = MakeItem(PopupMenu3, "QuestionsComplaints1", "Questions/Complaints");
    PopupMenu4 = new QMenu(this);
    PopupMenu4->setObjectName("PopupMenu4");
    ListRecordedSongs1 = MakeItem(PopupMenu4, "ListRecordedSongs1", "List Recorded Songs");
    PlayRecordedSong1 = MakeItem(PopupMenu4, "PlayRecordedSong1", "Play Recorded Song");
    StopRecordedSong1 = MakeItem(PopupMenu4, "StopRecordedSong1", "Stop Recorded Song");

    // Panel1: the player controls.
    Label2 = MakeLabel(Panel1, "Label2", 48, 160, 45, 13, "VOLUME");
    Label7 = MakeLabel(Panel1, "Label7", 47, 224, 51, 13, "POSITION");
    // The caption is "Help" although the name says otherwise; its handler stands with the help
    // handlers.
    OpenSong = MakeButton(Panel1, "OpenSong", 32, 32, 75, 25, "Help");
    SetStart = MakeButton(Panel1, "SetStart", 32, 64, 75, 25, "Set Start");
    SetEnd = MakeButton(Panel1, "SetEnd", 32, 96, 75, 25, "Set End");
    ClearButton = MakeButton(Panel1, "ClearButton", 32, 128, 75, 25, "Clear");
    TrackBar1 = Make<TrackBar>(Panel1, "TrackBar1", 8, 176, 129, 45);
    TrackBar1->setValue(128);
    TrackBar2 = Make<TrackBar>(Panel1, "TrackBar2", 8, 240, 129, 45);
    TrackBar2->setValue(0);
    SaveButton = MakeButton(Panel1, "SaveButton", 32, 296, 75, 25, "Save");
    StopButton = MakeButton(Panel1, "StopButton", 32, 344, 75, 25, "Stop");
    PlayButton = MakeButton(Panel1, "PlayButton", 32, 392, 75, 25, "Play");

    // Panel2: the library and the sets.
    Label3 = MakeLabel(Panel2, "Label3", 32, 8, 65, 13, "Set and Song");
    DriveComboBox1 = Make<QComboBox>(Panel2, "DriveComboBox1", 32, 24, 145, 19);
    DirectoryListBox1 = Make<FolderList>(Panel2, "DirectoryListBox1", 32, 48, 145, 97);
    CheckBox1 = Make<CheckBox>(Panel2, "CheckBox1", 32, 152, 137, 17);
    CheckBox1->setText("Include Sub-Directories");
    Button2 = MakeButton(Panel2, "Button2", 32, 176, 145, 25, "Create File List");
    ClearAllButton = MakeButton(Panel2, "ClearAllButton", 32, 208, 145, 25, "Clear All");
    Button3 = MakeButton(Panel2, "Button3", 32, 240, 145, 25, "Enqueue");
    ListBox2 = Make<ListBox>(Panel2, "ListBox2", 8, 272, 265, 153);
    // The index is the set number, so RadioButton[0] stays null. The rows are 24 pixels apart,
    // from y = 24 for set 1 to y = 240 for set 10, whose two digits get 33 pixels instead of 25.
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "RadioButton" + std::to_string(n);
        RadioButton[n] = Make<Radio>(Panel2, name.c_str(), 192, 24 * n, n == 10 ? 33 : 25, 17);
        RadioButton[n]->setText(QString::number(n));
    }
    RadioButton[11] = Make<Radio>(Panel2, "RadioButton11", 232, 24, 49, 17);
    RadioButton[11]->setText("Park");
    CheckBox2 = Make<CheckBox>(Panel2, "CheckBox2", 232, 48, 57, 17);
    CheckBox2->setText("Timer");
    CheckBox4 = Make<CheckBox>(Panel2, "CheckBox4", 232, 72, 49, 17);
    CheckBox4->setText("Filter");
    CheckBox5 = Make<CheckBox>(Panel2, "CheckBox5", 232, 96, 49, 17);
    CheckBox5->setText("Zip?");
    ListBox1 = Make<ListBox>(Panel2, "ListBox1", 288, 24, 321, 401);
    Label1 = MakeLabel(Panel2, "Label1", 22, 432, 3, 13, "");
    Button4 = MakeButton(Panel2, "Button4", 488, 432, 75, 25, "log");
    Button4->setVisible(false);

    // Panel3: the performance panel.
    const QFont arial = DesignFont("Arial", 11);
    // Tops and heights of the two columns of five buttons. The left column's rows are slightly
    // uneven, so each has its own height: 9 + 16 = 25 ends the first, 24 + 17 = 41 the second.
    const int tops1[] = {9, 24, 40, 57, 72};
    const int heights1[] = {16, 17, 17, 16, 17};
    const int tops2[] = {8, 24, 40, 56, 72};
    // Panel3 repeats the set buttons 11 places further on: set n is RadioButton[n + 11]. With i =
    // 0, RadioButton[12] reads "1" at (8, 9); with i = 5, RadioButton[17] reads "6" and starts the
    // second column at (48, 8); i = 9 gives RadioButton[21], "10".
    for (int i = 0; i < 10; ++i) {
        const int n = 12 + i;
        const std::string name = "RadioButton" + std::to_string(n);
        auto* r = i < 5 ? Make<Radio>(Panel3, name.c_str(), 8, tops1[i], 33, heights1[i])
                        : Make<Radio>(Panel3, name.c_str(), 48, tops2[i - 5], 33, 17);
        r->setText(QString::number(i + 1));
        r->setFont(arial);
        SetTextColor(r, kYellow);
        RadioButton[n] = r;
    }
    // "Park" keeps the same distance of 11 from its counterpart, RadioButton[11].
    RadioButton[22] = Make<Radio>(Panel3, "RadioButton22", 88, 8, 49, 17);
    RadioButton[22]->setText("Park");
    RadioButton[22]->setFont(arial);
    SetTextColor(RadioButton[22], kYellow);
    CheckBox3 = Make<CheckBox>(Panel3, "CheckBox3", 88, 24, 49, 17);
    CheckBox3->setText("Timer");
    SetTextColor(CheckBox3, kYellow);
    Label5 = MakeLabel(Panel3, "Label5", 88, 44, 44, 13, "Set-Song");
    SetTextColor(Label5, kYellow);
    Edit1 = Make<Edit>(Panel3, "Edit1", 86, 58, 75, 15);
    Edit1->setFont(arial);
    Edit1->setText("Search");
    Shape1 = Make<Shape>(Panel3, "Shape1", 88, 79, 33, 33);
    Shape1->SetBrush(QColor(0, 0, 255));
    // Lies inside Shape1 and above it, with the same blue behind its text so that the two look
    // like one button. Clicks on the text reach the label, not the shape, hence a handler for
    // each.
    Label4 = Make<Label>(Panel3, "Label4", 92, 89, 27, 13);
    Label4->setText("ENQ");
    SetBackground(Label4, QColor(0, 0, 255));
    Label4->setFont(DesignFont("MS Sans Serif", 11, true));
    SetTextColor(Label4, QColor(255, 255, 128));
    Shape2 = Make<Shape>(Panel3, "Shape2", 4, 91, 25, 17);
    Shape2->SetBrush(QColor(0, 255, 64));
    Shape3 = Make<Shape>(Panel3, "Shape3", 43, 91, 25, 17);
    Shape3->SetBrush(QColor(255, 0, 0));
    Shape4 = Make<Shape>(Panel3, "Shape4", 128, 79, 33, 33);
    Shape4->SetBrush(QColor(0, 128, 0));
    Shape4->SetPen(kYellow, 2);
    // Paired with Shape4 as Label4 is with Shape1: a new brush on the shape needs the same
    // background here, or the label shows as a rectangle of another colour.
    Label6 = Make<Label>(Panel3, "Label6", 138, 85, 12, 20);
    Label6->setText("R");
    SetBackground(Label6, QColor(0, 128, 0));
    Label6->setFont(DesignFont("MS Sans Serif", 16));
    SetTextColor(Label6, kYellow);
    ListBox3 = Make<ListBox>(Panel3, "ListBox3", 168, 8, 265, 97);
    // Has exactly ListBox3's rectangle and lies above it, so showing it covers the set list
    // without moving anything.
    ListBox5 = Make<ListBox>(Panel3, "ListBox5", 168, 8, 265, 97);
    ListBox5->setVisible(false);
    ListBox4 = Make<ListBox>(Panel3, "ListBox4", 448, 8, 321, 97);

    // What a screen reader (and the end-to-end test) calls the lists, which show no caption.
    DirectoryListBox1->setAccessibleName("Folders");
    // ListBox1 and ListBox4 share this name, as ListBox2 and ListBox3 share "Set"; only the object
    // names tell the two of a pair apart.
    ListBox1->setAccessibleName("Library");
    ListBox4->setAccessibleName("Library");
    ListBox2->setAccessibleName("Set");
    ListBox3->setAccessibleName("Set");
    ListBox5->setAccessibleName("Search results");

    // Panel4: the search options.
    RadioButton[23] = Make<Radio>(Panel4, "RadioButton23", 5, 1, 15, 17);
    // Panel4 is 25 pixels wide and leaves no room for captions, so the tool tips alone say what
    // the two choices are.
    RadioButton[23]->setToolTip("Add To Set");
    RadioButton[24] = Make<Radio>(Panel4, "RadioButton24", 5, 20, 15, 17);
    RadioButton[24]->setToolTip("Play Next");

    // Comes after the fonts are set, because the size of a caption depends on its font. The list's
    // type is spelled out since Label4 and Label6 have another pointer type than the rest and it
    // could not be deduced.
    for (QLabel* label : std::initializer_list<QLabel*>{Label1, Label2, Label3, Label4, Label5, Label6, Label7})
        SetCaption(label, label->text());

    // Selected at start (before the handlers are wired, so nothing runs).
    RadioButton[11]->setChecked(true);
    // Both panels start on "Park", so they agree from the beginning, and a search result starts
    // out as "Play Next".
    RadioButton[22]->setChecked(true);
    RadioButton[24]->setChecked(true);
    // With "Park" on, the set list boxes write in gray.
    ListBox2->SetFontColor(QColor(128, 128, 128));
    ListBox3->SetFontColor(QColor(128, 128, 128));

    // Mounted volumes, "/" first.
    DriveComboBox1->addItem("/", QByteArray("/"));
    // A snapshot of the volumes mounted at this moment. Adding "/" to the empty box has already
    // made it the current entry, which is a change of index and so also belongs before the wiring.
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        // The item's data holds the path as the bytes the file system uses, while its text is only
        // for display.
        const QByteArray root = QFile::encodeName(v.rootPath());
        // "/" is skipped because it has been added above and would otherwise be listed twice.
        if (root == "/" || !v.isValid() || !v.isReady()) continue;
        DriveComboBox1->addItem(v.rootPath(), root);
    }
}

} // namespace lyrimo
