// Lyrics timing and drawing handlers of the main window.

#include <QApplication>
#include <QPainter>
#include <algorithm>

#include "app/tform1.h"
#include "cdg/cdg_file.h"
#include "ui/lyrics_window.h"

namespace lyrimo {
namespace {

ImageView ViewOf(QImage& image) {
    return {reinterpret_cast<std::uint32_t*>(image.bits()), image.width(), image.height(),
            static_cast<int>(image.bytesPerLine() / 4)};
}

} // namespace

void TForm1::DrawScaledTile(int column, int row, const std::uint32_t* tile) {
    lyricsOnWindow_ = true;
    const QSize size = S.ScaledTile;
    if (size.width() <= 0 || size.height() <= 0) return;
    if (tileScaler_.width() != size.width() || tileScaler_.height() != size.height())
        tileScaler_ = TileScaler(size.width(), size.height());
    tileScaler_.Draw(tile, ViewOf(surface_), column, row);
    update(QRect(size.width() * column, size.height() * row, size.width(), size.height()));
    if (LyricsWin) LyricsWin->TileChanged(column, row);
}

void TForm1::StretchScreenToBackBuffer(int w, int h) {
    if (S.BackBuffer.isNull() || w <= 0 || h <= 0) return;
    if (VideoSongShown()) {
        // A video song's frame shown last stands in for the CD+G screen until the next
        // frame comes at the new size: its picture with the aspect kept, black around.
        QPainter p(&S.BackBuffer);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(0, 0, w, h, Qt::black);
        if (!VideoFrameShown().isNull()) {
            const QRect picture = VideoPictureShown();
            p.drawImage(FittedRect(picture.size(), QSize(w, h)), VideoFrameShown(), picture);
        }
        return;
    }
    if (screenScaler_.width() != w || screenScaler_.height() != h) screenScaler_ = ScreenScaler(w, h);
    screenScaler_.Draw(&S.Decoder->CdgScreen[0][0], ViewOf(S.BackBuffer));
}

void TForm1::PresentScreen() {
    // Performance mode shows the lyrics in 600 x 432 at the top left.
    if (Panel3->isVisible()) StretchScreenToBackBuffer(600, 432);
    else StretchScreenToBackBuffer(Width(), Height());
    DrawOnWindow(S.BackBuffer, 0, 0);
    lyricsOnWindow_ = true;
    if (LyricsWin) LyricsWin->ScreenChanged();
}

void TForm1::DecodeNextPacket() { lyrimo::DecodeNextPacket(*S.Decoder, S.CdgFile); }

void TForm1::PreRoll(int cue) {
    // Decodes up to the cue without drawing (the decoder's PreRolling is set meanwhile),
    // shows the picture once, then seeks. The picture stands where the ticks will want it
    // at the cue: shifted by the lyrics offset, as they shift it.
    const long double picture = static_cast<long double>(cue) - Stage.lyricsOffsetMs;
    S.PacketCount = DecodeUntil(*S.Decoder, S.CdgFile, std::max(picture, 0.0L));
    if (VideoSongShown()) Picture()->Seek(std::max(static_cast<long long>(picture), 0LL));
    MediaPlayer1->SetPosition(cue);
}

void TForm1::Timer1Timer() {
    // The picture follows the sound shifted by the lyrics offset (later when positive);
    // the end cue and the position bar keep to the sound.
    const long offset = Stage.lyricsOffsetMs;
    if (VideoSongShown()) {
        ShowVideoFrame(MediaPlayer1->Position() - offset);
        FollowSoundPosition();
        TimeNextVideoTick();
        return;
    }
    const long p = MediaPlayer1->Position() - offset;
    if (PacketsAhead(S.PacketCount, p)) return; // the picture is ahead of the sound
    DecodeNextPacket();
    ++S.PacketCount;

    // Show the lyrics whole once after the application was in the background. The
    // window keeps its own picture while covered, so this draws the current screen (not
    // the back buffer as it stood at the last whole-screen draw, which would drop the
    // tiles drawn since).
    const bool active = QApplication::activeWindow() != nullptr;
    if (active && !S.BackBufferShown) {
        S.BackBufferShown = true;
        PresentScreen();
    } else if (!active) {
        S.BackBufferShown = false;
    }

    while (PacketDue(S.PacketCount, MediaPlayer1->Position() - offset)) {
        DecodeNextPacket();
        ++S.PacketCount;
    }

    FollowSoundPosition();
}

void TForm1::FollowSoundPosition() {
    if (S.EndCue > 0 && MediaPlayer1->Position() > S.EndCue) {
        Timer1->stop();
        StopButtonClick();
    }
    // Tracks shorter than 255 ms have no steps: the bar stays at 0.
    TrackBar2->SetPosition(S.PositionScale > 0 ? static_cast<int>(MediaPlayer1->Position() / S.PositionScale) : 0);
}

} // namespace lyrimo
