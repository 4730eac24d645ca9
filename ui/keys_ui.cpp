// Keyboard commands and screen modes of the main window.
//
// The key handlers see every key before the focused control (key preview) and never
// consume it: after them the key still reaches that control. That is why the space bar
// moves the focus to a control on which a space does no harm.

#include <QApplication>
#include <QPainter>

#include "app/tform1.h"
#include "library/dir_search.h"
#include "ui/stage_settings.h"

namespace lyrimo {
namespace {

// Key codes; Shift, Ctrl and Alt are not looked at.
constexpr int kKeyC = Qt::Key_C;
constexpr int kKeyD = Qt::Key_D;
constexpr int kKeyP = Qt::Key_P;
constexpr int kKeyT = Qt::Key_T;
constexpr int kSpace = Qt::Key_Space;

// Outside performance mode the window holds exactly this many tiles.
constexpr int kTilesAcross = 50;
constexpr int kTilesDown = 18;

// Shows or hides a panel. A panel that goes away with the keyboard focus hands the focus
// to the window itself: left to itself the toolkit would hand it to the next control (a
// set button that gets the focus turns on, choosing a set), and a window left with no
// focus gives it to the first control of its tab chain when it is next activated (Help,
// which the next space would press). The window's own focus counts also while another
// of the program's windows is active.
void SetShown(QWidget* panel, bool shown) {
    if (!shown) {
        QWidget* window = panel->window();
        QWidget* focused = window->focusWidget();
        if (focused && panel->isAncestorOf(focused)) window->setFocus(Qt::OtherFocusReason);
    }
    panel->setVisible(shown);
}

void Toggle(QWidget* panel) { SetShown(panel, panel->isHidden()); }

void FillBlack(QImage& image) {
    if (!image.isNull()) image.fill(Qt::black);
}

} // namespace

void TForm1::FormKeyDown(int key) {
    CloseRemoteBox(); // the next key closes it
    if (QApplication::focusWidget() == Edit1) return; // typing a search
    if (key == Qt::Key_Escape) {
        close();
        return;
    }
    if (key == kKeyC) {
        Toggle(Panel2);
        if (S.IsPlaying) RedrawLyrics();
    }
    if (key == kKeyD) {
        Toggle(Panel1);
        Toggle(Panel2);
        if (S.IsPlaying && Panel1->isHidden()) RedrawLyrics();
    }
    if (key == kKeyP) SwitchPerformanceMode();
    if (key == kKeyT) CheckBox2->setChecked(!CheckBox2->isChecked()); // CheckBox2Click mirrors it
    if (key == kSpace && !S.KeysSuspended) SpaceBar();
    // The song's key: '+' (also '=', its key unshifted, and the keypad's) and '-'.
    if (key == Qt::Key_Plus || key == Qt::Key_Equal) ChangeSongKey(+1);
    if (key == Qt::Key_Minus) ChangeSongKey(-1);
    // Stage aids beside the commands above.
    if (key == Qt::Key_W) ToggleLyricsWindow();
    if (key == Qt::Key_BracketLeft) ShiftLyricsOffset(-kLyricsOffsetStepMs);
    if (key == Qt::Key_BracketRight) ShiftLyricsOffset(kLyricsOffsetStepMs);
    if (key == Qt::Key_N) ToggleLevelling();
    if (key == Qt::Key_R) ToggleRemote();
}

bool TForm1::IsCommandKey(int key) {
    switch (key) {
    case kSpace:
    case kKeyT:
    case kKeyP:
    case kKeyC:
    case kKeyD:
    case Qt::Key_W:
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
    case Qt::Key_N:
    case Qt::Key_R:
        return true;
    default:
        return false;
    }
}

void TForm1::FormKeyUp(int key) {
    if (key != kSpace) return;
    // Also for a space typed into the search box. A "Timer" box that has the focus went
    // down on the press, and this release would click it after us, ticking it again.
    for (CheckBox* box : {CheckBox2, CheckBox3})
        if (box->isDown()) box->setDown(false);
    CheckBox2->setChecked(false);
    // The press that started the song went on to the Stop button, which has the focus
    // then; its release would stop the song again at once.
    if (spaceStartedSong_ && StopButton->isDown()) StopButton->setDown(false);
    spaceStartedSong_ = false;
}

void TForm1::RedrawLyrics() {
    StretchScreenToBackBuffer(S.BackBuffer.width(), S.BackBuffer.height());
    DrawOnWindow(S.BackBuffer, 0, 0);
}

void TForm1::SwitchPerformanceMode() {
    Toggle(Panel3);
    SetShown(Panel4, !Panel3->isHidden());
    SetShown(Panel1, false);
    SetShown(Panel2, false);
    if (!Panel3->isHidden()) {
        // Back to the size of start-up; the resize handling runs here and sizes the tiles
        // to the window, which the lyrics area of this mode then overrides.
        SetHeight(S.SavedFormHeight);
        SetWidth(S.SavedFormWidth);
        SizePerformanceLyricsArea();
        FillWindowBlack(QRect(0, 0, Width(), Height()));
    } else {
        // The window holds exactly 50 x 18 tiles again.
        S.ScaledTile = QSize(Width() / kTilesAcross, Height() / kTilesDown);
        SetWidth(S.ScaledTile.width() * kTilesAcross);
        SetHeight(S.ScaledTile.height() * kTilesDown);
        S.BackBuffer = QImage(std::max(Width(), 1), std::max(Height(), 1), QImage::Format_RGBX8888);
        S.BackBuffer.fill(Qt::black);
        if (S.IsPlaying) StretchScreenToBackBuffer(Width(), Height());
    }
    DrawOnWindow(S.BackBuffer, 0, 0);
    ShowStageStatus(); // to the corner of this mode's lyrics area
}

void TForm1::SizePerformanceLyricsArea() {
    // Twice the CD+G screen: each 6 x 12 tile drawn at 12 x 24.
    S.ScaledTile = QSize(12, 24);
    S.BackBuffer = QImage(600, 432, QImage::Format_RGBX8888);
    S.BackBuffer.fill(Qt::black);
    if (S.IsPlaying) StretchScreenToBackBuffer(600, 432);
}

void TForm1::SpaceBar() {
    // The focus leaves whatever control has it for "Park", where the space that follows
    // does no harm; that also selects "Park".
    if (!Panel3->isHidden()) RadioButton[22]->TakeFocus();
    if (S.IsPlaying) {
        StopButton->click();
        Timer2->stop();
        CheckBox2->setChecked(false);
        FillBlack(S.BackBuffer);
        return;
    }
    S.ZipPreloaded = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{S.ZipPreloaded}; // also when reading the entry fails
    if (S.EnqueueActive) {
        PlayNextEnqueued();
        S.ZipPreloaded = false;
        Timer2->stop();
        CheckBox2->setChecked(false);
        return;
    }
    // Past the end of set `set`: on with the next set that has songs, from its start.
    auto wrapPastEnd = [this](int set) {
        if (S.SetPosition < 0 || static_cast<std::size_t>(S.SetPosition) >= S.SetList[set].size()) {
            NextNonEmptySet();
            S.SetPosition = 0;
        }
    };
    // A position the current set no longer has (entries deleted, the set cleared) is the
    // end of that set.
    wrapPastEnd(S.CurrentSet);
    // Downwards, so that a wrap to a lower set runs that set's step in the same press:
    // Play, with the song already playing, only updates the set and song labels. That
    // set's first entry waits for the next press that starts a song: applied now, its
    // cues, volume and key would act on the playing song, and Save would write into it.
    for (int k = 10; k >= 1; --k) {
        if (S.CurrentSet != k) continue;
        if (!S.IsPlaying) {
            ApplySongEntry(SetEntry(k, S.SetPosition));
            ExtractIfZipped();
        }
        PlayButton->click(); // adds 1 to SetPosition when it starts the song
        wrapPastEnd(k);
    }
    // Starting a song with the space bar ends timed play.
    if (CheckBox2->isChecked()) {
        Timer2->stop();
        CheckBox2->setChecked(false);
    }
    if (!Panel1->isHidden()) StopButton->setFocus();
    spaceStartedSong_ = S.IsPlaying;
    S.ZipPreloaded = false;
}

void TForm1::Shape2MouseUp(Qt::MouseButton) { PlayButton->click(); }
void TForm1::Shape3MouseUp(Qt::MouseButton) { StopButton->click(); }
void TForm1::Edit1Enter() { S.KeysSuspended = true; }
void TForm1::Edit1Exit() { S.KeysSuspended = false; }
void TForm1::TrackBar2Exit() { S.SeekPending = true; }

} // namespace lyrimo
