// Video songs in the main window: a song read from a video file has no ".cdg"; its
// picture comes from the file itself and is shown where the CD+G picture would be.

#include <QPainter>
#include <algorithm>

#include "app/tform1.h"
#include "library/dir_search.h"
#include "platform/messages.h"
#include "player/media_error.h"
#include "ui/lyrics_window.h"
#include "ui/paint_bands.h"

namespace lyrimo {
namespace {

constexpr int kLyricsTickMs = 1; // Timer1's own interval, for the CD+G packets
constexpr int kVideoTickMs = 20;   // a video song's ticks at most this far apart
constexpr int kDecodingTickMs = 5; // while its next frame is not decoded yet

// A frame as an image over the picture's own pixels, which stay until the next frame is
// given. They are Qt's RGB32, the format of the window system's backing store, so
// painting them is a plain copy.
QImage ImageOf(const std::uint32_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return QImage();
    return QImage(reinterpret_cast<const uchar*>(pixels), width, height, qsizetype(width) * 4, QImage::Format_RGB32);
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
    // The lyrics window open: the first frame comes at its size too.
    if (LyricsWin && LyricsWin->isVisible()) TargetLyricsWindow(LyricsWin->PixelSize());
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
    videoClock_.Reset();
    videoPicture_->WaitForFrame(std::max(picture, 0L), kFirstFrameWaitMs);
    // Painted at the next pass of the event loop: the sound starts first.
    ShowVideoFrame(picture, false);
    TimeNextVideoTick();
}

void TForm1::RefuseVideoSong(const std::string& path, const std::string& reason) {
    S.ErrorText = "OOPS!!! " + FileNamePart(path) + ": " + reason;
    Svc.Messages->ShowOk(S.ErrorText);
}

void TForm1::CloseVideoPicture() {
    if (!videoPicture_) return;
    Timer1->setInterval(kLyricsTickMs);
    // The frame shown stays on the window, as the CD+G picture does when a song stops: it
    // goes onto the surface, as its pixels go with the picture.
    const QRect area = VideoArea();
    if (videoFrame_.size() == area.size()) DrawOnWindow(videoFrame_, area.x(), area.y());
    videoFrame_ = QImage();
    if (LyricsWin) LyricsWin->ShowVideo(nullptr);
    lyricsFrame_ = QImage();
    lyricsTarget_ = QSize();
    videoPicture_.reset();
}

QRect TForm1::VideoPictureShown() const {
    // The lyrics window, and a lyrics area of another size until the next frame comes
    // for it, fit this part to their own shape, not the bars this frame's area needed.
    if (videoFrame_.isNull() || !videoPicture_) return videoFrame_.rect();
    const PicturePlace at = PlacePicture(videoFrame_.width(), videoFrame_.height(), videoPicture_->Shape());
    return QRect(at.x, at.y, at.width, at.height);
}

void TForm1::TargetLyricsWindow(QSize pixels) {
    if (!videoPicture_ || pixels == lyricsTarget_) return;
    lyricsTarget_ = pixels;
    if (pixels.isEmpty()) videoPicture_->SetSecondTarget(0, 0);
    else videoPicture_->SetSecondTarget(pixels.width(), pixels.height());
}

QRect TForm1::VideoArea() const {
    // Performance mode shows the lyrics in 600 x 432 at the top left; the other modes
    // over the whole window.
    if (Panel3->isVisible()) return QRect(0, 0, 600, 432);
    return QRect(0, 0, Width(), Height());
}

void TForm1::ShowVideoFrame(long ms, bool paintNow) {
    const QRect area = VideoArea();
    if (area.size() != videoTarget_) {
        // Another mode or another window size: the frames are scaled to it from now on.
        videoTarget_ = area.size();
        videoPicture_->SetTarget(area.width(), area.height());
    }
    // The lyrics window gets the frames at its own size: opened, resized, or closed.
    const bool lyricsWindow = LyricsWin && LyricsWin->isVisible();
    TargetLyricsWindow(lyricsWindow ? LyricsWin->PixelSize() : QSize());
    if (lyricsWindow && !LyricsWin->ShowsVideo() && !videoFrame_.isNull())
        LyricsWin->ShowVideo(&videoFrame_, VideoPictureShown());
    const VideoFrame* frame = videoPicture_->FrameAt(std::max(ms, 0L));
    if (!frame) return;
    // The pixels of the frame given before are gone with this one.
    videoFrame_ = ImageOf(frame->pixels, frame->width, frame->height);
    lyricsFrame_ = ImageOf(frame->secondPixels, frame->secondWidth, frame->secondHeight);
    if (videoFrame_.isNull()) return;
    lyricsOnWindow_ = true;
    // Painted now, not at the next pass of the event loop: other events and the other
    // widgets' paints queued there (the position bar) would hold the frame back by
    // several milliseconds, on a clock that can step by twelve meanwhile.
    const QRect painted = area.intersected(QRect(area.topLeft(), videoFrame_.size()));
    if (paintNow) repaint(painted);
    else update(painted);
    if (!LyricsWin) return;
    // The same frame at the lyrics window's size, shown as it is; until one comes at its
    // size (it has just opened or changed size), the main window's stands in.
    if (lyricsFrame_.isNull()) {
        LyricsWin->ShowVideo(&videoFrame_, VideoPictureShown());
    } else {
        const PicturePlace at = PlacePicture(lyricsFrame_.width(), lyricsFrame_.height(), videoPicture_->Shape());
        LyricsWin->ShowVideo(&lyricsFrame_, QRect(at.x, at.y, at.width, at.height));
    }
}

void TForm1::TimeNextVideoTick() {
    // The tick of a video song comes when its next frame is due, not every millisecond
    // as for CD+G packets; at most kVideoTickMs apart so the end cue and the position
    // bar keep up, and more often while the next frame is still being decoded, so that
    // a frame the worker finishes late is not held back further.
    // A position that moves in steps is polled from a step before the frame is due, so
    // that the frame comes with the step that brings it, not a tick after.
    if (!videoPicture_) return;
    const long long next = videoPicture_->NextFrameMs();
    const long long now = MediaPlayer1->Position() - Stage.lyricsOffsetMs;
    videoClock_.Read(now);
    const int wait = next < 0 ? kDecodingTickMs : videoClock_.WaitMs(next, now, kVideoTickMs);
    if (Timer1->interval() != wait) Timer1->setInterval(wait);
}

QRegion TForm1::PaintVideoFrame(QPainter& p, const QRegion& region) const {
    if (!videoPicture_ || videoFrame_.isNull()) return region;
    // A frame made for another size (the mode or the window has just changed) is not
    // shown: the surface holds the picture stretched to the new size until the next frame.
    const QRect area = VideoArea();
    if (videoFrame_.size() != area.size()) return region;
    for (const QRect& r : region.intersected(area))
        DrawImageInBands(p, r.topLeft(), videoFrame_, r.translated(-area.topLeft()));
    return region.subtracted(area);
}

} // namespace lyrimo
