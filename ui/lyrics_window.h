#pragma once
// The lyrics window: the CD+G picture shown big on a second screen (a TV or a projector)
// while the main window stays on the first.
//
// It reads the decoder's 300 x 216 picture in place (nothing is decoded twice) and
// repaints only the parts the main window reports as changed. The picture is stretched
// to fill the window with its aspect kept; the border colour fills the rest.

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

namespace lyrimo {

// Where a picture of `source` size sits, stretched as large as it fits inside `area`
// with its aspect kept and centred.
QRect FittedRect(QSize source, QSize area);

class LyricsWindow final : public QWidget {
    Q_OBJECT
public:
    // `screen` is the decoder's picture, row-major 300 x 216, opaque RGBX8888; it must
    // outlive the window. `OnClosed` runs once it has closed.
    explicit LyricsWindow(const std::uint32_t* screen);
    ~LyricsWindow() override;

    std::function<void()> OnClosed;

    // The window's own keys: F11, and Escape while it fills its only screen (back to a
    // normal window). Every other key pressed here belongs to the main window, whose key
    // preview takes it from here.
    bool OwnKey(int key) const;

    // Shows the window: full-screen and borderless on a screen other than `mainScreen`
    // (the remembered one when it is there), or a normal window when there is no other.
    void Open(QScreen* mainScreen);
    // The screen the window was placed on.
    QScreen* PlacedScreen() const { return placed_; }
    // True when it fills a second screen (not the one-screen window).
    bool OnSecondScreen() const { return secondScreen_; }

    // The picture changed: one 6 x 12 tile, or all of it.
    void TileChanged(int column, int row);
    void ScreenChanged();
    // A video song's frame instead of the CD+G picture: shown as it is when made at the
    // window's size (PixelSize, its bars with it), else its `picture` part (the whole
    // frame when empty; a frame made for another size carries the bars of that size)
    // fitted with its aspect kept on black. `frame` must stay while shown; each call
    // shows it anew; null: back to the CD+G picture.
    void ShowVideo(const QImage* frame, QRect picture = {});
    bool ShowsVideo() const { return video_ != nullptr; }
    // Black instead of the picture (nothing plays); the next change shows the picture.
    void SetBlank(bool blank);
    // A line shown in the corner (the key and the lyrics offset); empty shows nothing.
    void SetStatus(const QString& text);
    const QString& Status() const { return status_; }

    // What the window shows, at its size (brought up to date first).
    const QImage& Frame();
    // The window's size in the screen's own pixels (its size times its pixel ratio).
    QSize PixelSize() const;

    // A screen went away, `left` are those still there (the application's screenRemoved
    // comes here; tests call it with screens of their choice).
    void ScreenRemoved(QScreen* removed, QList<QScreen*> left);
    void ScreenAdded(QScreen* screen);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Places the window on a screen other than `mainScreen` among `screens`, or as a
    // normal window on `mainScreen` when there is none. False when there is no screen.
    bool Place(const QList<QScreen*>& screens, QScreen* mainScreen);
    void ToggleFullScreen();
    // Brings the frame up to date with the changed part of the picture.
    void Refresh();
    void Invalidate(QRect source);
    QRect TargetOf(QRect source) const;
    // True when the video frame is shown as it is, without a copy into `frame_`.
    bool VideoAsItIs() const;

    const std::uint32_t* screen_;
    QPointer<QScreen> placed_;
    QPointer<QScreen> mainScreen_;
    bool secondScreen_ = false;
    bool blank_ = false;
    const QImage* video_ = nullptr;
    QRect videoPicture_; // the part of `video_` shown
    QString status_;

    QImage frame_;
    QRect picture_;               // where the picture sits in the frame
    std::vector<int> columnMap_;  // frame x inside the picture -> source x
    std::vector<int> rowMap_;     // frame y inside the picture -> source y
    QRect dirty_;                 // changed part of the source picture
    bool frameStale_ = true;      // the whole frame must be drawn again
};

} // namespace lyrimo
