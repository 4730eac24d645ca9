// The stage aids: the lyrics window on a second screen, the lyrics offset, and their
// display on the lyrics area's edge.

#include <QStringList>

#include "app/tform1.h"
#include "ui/lyrics_window.h"
#include "ui/stage_settings.h"

namespace lyrimo {
namespace {

// "Key +2   Lyrics -40 ms   Level -18 LUFS"; empty when the key and the offset are at
// 0 and levelling is off.
QString StageText(const TForm1::StageStatus& stage) {
    QStringList parts;
    if (stage.keySemitones != 0) parts << QString::asprintf("Key %+d", stage.keySemitones);
    if (stage.lyricsOffsetMs != 0) parts << QString::asprintf("Lyrics %+d ms", stage.lyricsOffsetMs);
    if (stage.levelling) parts << QString::asprintf("Level %g LUFS", stage.levelTargetLufs);
    if (stage.remote) parts << "Remote";
    return parts.join("   ");
}

} // namespace

void TForm1::ShowStageStatus() {
    const QString text = StageText(Stage);
    if (LyricsWin) LyricsWin->SetStatus(text);
    if (text.isEmpty()) {
        if (stageLabel_) stageLabel_->hide();
        return;
    }
    if (!stageLabel_) {
        // Over the lyrics, never over a control: it takes no clicks and no focus.
        stageLabel_ = new QLabel(this);
        stageLabel_->setObjectName("StageStatus");
        stageLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        stageLabel_->setFocusPolicy(Qt::NoFocus);
        stageLabel_->setStyleSheet("QLabel { color: #ffff00; background: rgba(0, 0, 0, 160); padding: 2px 6px; }");
    }
    stageLabel_->setText(text);
    stageLabel_->adjustSize();
    // The bottom-right corner of the lyrics area: 600 x 432 at the top left in
    // performance mode, the whole window otherwise.
    const QSize area = Panel3->isHidden() ? size() : QSize(600, 432);
    stageLabel_->move(area.width() - stageLabel_->width() - 4, area.height() - stageLabel_->height() - 4);
    stageLabel_->show();
    stageLabel_->raise();
}

void TForm1::ShiftLyricsOffset(int deltaMs) {
    const int offset = ShiftedLyricsOffset(Stage.lyricsOffsetMs, deltaMs);
    if (offset == Stage.lyricsOffsetMs) return;
    Stage.lyricsOffsetMs = offset;
    SaveLyricsOffset(offset);
    ShowStageStatus();
}

void TForm1::ToggleLyricsWindow() {
    if (LyricsWin) {
        LyricsWin->close(); // deletes itself
        return;
    }
    LyricsWin = new LyricsWindow(&S.Decoder->CdgScreen[0][0]);
    // What the main window shows: black while a recording plays after a song.
    LyricsWin->SetBlank(!lyricsOnWindow_);
    LyricsWin->SetStatus(StageText(Stage));
    // A video song's frames are no longer scaled for it.
    LyricsWin->OnClosed = [this] { TargetLyricsWindow(QSize()); };
    LyricsWin->Open(screen());
}

} // namespace lyrimo
