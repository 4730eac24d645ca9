// Video songs in the main window: a song read from a video file has no ".cdg"; its
// picture comes from the file itself and is shown where the CD+G picture would be.

#include <QPainter>
#include <algorithm>

#include "app/tform1.h"
#include "library/dir_search.h"
#include "platform/messages.h"
#include "player/media_error.h"
#include "ui/lyrics_window.h"

namespace lyrimo {
namespace {

// Frames come as 0xffRRGGBB words (Qt's RGB32); the window's images are RGBX8888. The
// frame lives only until the reader's next call, while the lyrics window may repaint
// from the copy at any time: Qt's own conversion makes that copy.
QImage InWindowColours(const VideoFrame& frame) {
    return QImage(reinterpret_cast<const uchar*>(frame.pixels), frame.width, frame.height,
                  qsizetype(frame.width) * 4, QImage::Format_RGB32)
        .convertToFormat(QImage::Format_RGBX8888);
}

} // namespace

bool TForm1::OpenLyrics() {
    CloseVideoPicture();
    if (!IsVideoSongName(S.SongPath)) return OpenCdgFile();
    S.CdgFile.close(); // no CD+G stream: the packets of the tick do nothing
    return true;
}

bool TForm1::OpenVideoPicture() {
    CloseVideoPicture();
    const std::string path = MediaPlayer1->FileName;
    if (!IsVideoSongName(path)) return true;
    try {
        videoPicture_ = PictureOpener ? PictureOpener(path) : OpenSongPicture(path);
        if (!videoPicture_) throw MediaError("no picture reader");
    } catch (const std::exception& e) {
        videoPicture_.reset();
        MediaPlayer1->Close();
        S.PlayerOpen = false;
        RefuseVideoSong(path, e.what());
        return false;
    }
    const QRect area = VideoArea();
    videoTarget_ = area.size();
    videoPicture_->SetTarget(area.width(), area.height());
    FillWindowBlack(area); // a file without a picture plays on a black lyrics area
    lyricsOnWindow_ = true;
    return true;
}

void TForm1::ShowFirstVideoFrame(long ms) {
    if (!videoPicture_) return;
    // Long enough for a key frame and a few frames after it; a start cue far from a key
    // frame takes longer, and its frame then follows the sound by that much rather than
    // holding the sound up.
    constexpr int kFirstFrameWaitMs = 30;
    const long picture = ms - Stage.lyricsOffsetMs;
    videoPicture_->WaitForFrame(std::max(picture, 0L), kFirstFrameWaitMs);
    ShowVideoFrame(picture);
}

void TForm1::RefuseVideoSong(const std::string& path, const std::string& reason) {
    S.ErrorText = "OOPS!!! " + FileNamePart(path) + ": " + reason;
    Svc.Messages->ShowOk(S.ErrorText);
}

void TForm1::CloseVideoPicture() {
    if (!videoPicture_) return;
    videoPicture_.reset();
    videoFrame_ = QImage();
    if (LyricsWin) LyricsWin->ShowVideo(nullptr);
}

QRect TForm1::VideoPictureShown() const {
    // The lyrics window, and a lyrics area of another size until the next frame comes
    // for it, fit this part to their own shape, not the bars this frame's area needed.
    if (videoFrame_.isNull() || !videoPicture_) return videoFrame_.rect();
    const PicturePlace at = PlacePicture(videoFrame_.width(), videoFrame_.height(), videoPicture_->Shape());
    return QRect(at.x, at.y, at.width, at.height);
}

QRect TForm1::VideoArea() const {
    // Performance mode shows the lyrics in 600 x 432 at the top left; the other modes
    // over the whole window.
    if (Panel3->isVisible()) return QRect(0, 0, 600, 432);
    return QRect(0, 0, Width(), Height());
}

void TForm1::ShowVideoFrame(long ms) {
    const QRect area = VideoArea();
    if (area.size() != videoTarget_) {
        // Another mode or another window size: the frames are scaled to it from now on.
        videoTarget_ = area.size();
        videoPicture_->SetTarget(area.width(), area.height());
    }
    if (LyricsWin && !LyricsWin->ShowsVideo() && !videoFrame_.isNull())
        LyricsWin->ShowVideo(&videoFrame_, VideoPictureShown());
    const VideoFrame* frame = videoPicture_->FrameAt(std::max(ms, 0L));
    if (!frame || !frame->pixels || frame->width <= 0 || frame->height <= 0) return;
    videoFrame_ = InWindowColours(*frame);
    DrawOnWindow(videoFrame_.width() <= area.width() && videoFrame_.height() <= area.height()
                     ? videoFrame_
                     : videoFrame_.copy(0, 0, area.width(), area.height()),
                 area.x(), area.y());
    lyricsOnWindow_ = true;
    if (LyricsWin) LyricsWin->ShowVideo(&videoFrame_, VideoPictureShown());
}

} // namespace lyrimo
