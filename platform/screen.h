#pragma once
// Screen metrics and the first-run shortcuts as the window sees them.

#include <QMargins>
#include <memory>
#include <optional>

#include "platform/services.h"

namespace lyrimo {

// The primary screen's available area less the window's frame, so that the whole
// window, frame included, fits on the screen. A window manager gives the frame some
// time after the window is shown: a visible window is waited for (up to a limit) until
// it is on the screen, and its frame is read then: on X, the frame the window manager
// states (_NET_FRAME_EXTENTS; none without a window manager, or before it framed the
// window). A window manager that frames the window later than that (a busy machine) is
// watched for: the frame's arrival or change is told through `WatchFrame`.
//
// On Wayland the compositor places the window and Qt draws its frame (a title bar and
// borders); the screen's available geometry is the whole output there, panels included.
// The free area is learnt from the compositor instead: the size it gives a maximised
// window (asked once, by a window that is never drawn, so never seen), less the frame
// Qt draws.
class QtScreenInfo final : public ScreenInfo {
public:
    QtScreenInfo();
    ~QtScreenInfo() override;
    QSize Size(const QWidget* window) const override;
    QPoint Origin(const QWidget* window) const override;
    QPoint ClientOrigin(const QWidget* window) const override;
    void WatchFrame(QWidget* window, std::function<void()> changed) override;
    bool PlacesWindows() const override;

    // What the compositor gives a maximised window: its size, frame included (empty when
    // it would not maximise one), and the frame Qt draws around it.
    struct WorkArea {
        QSize size;
        QMargins frame;
    };

private:
    class FrameWatch;
    std::unique_ptr<FrameWatch> watch_;
    mutable std::optional<std::optional<WorkArea>> workArea_; // asked once
};

// A screen of a fixed size (tests, and headless runs). A test gives the window a frame,
// at once or late, as a window manager would, or has it placed by the system.
class FixedScreen final : public ScreenInfo {
public:
    explicit FixedScreen(QSize size, bool placesWindows = false) : size_(size), placesWindows_(placesWindows) {}
    QSize Size(const QWidget*) const override { return size_.shrunkBy(frame_); }
    QPoint ClientOrigin(const QWidget*) const override { return {frame_.left(), frame_.top()}; }
    void WatchFrame(QWidget*, std::function<void()> changed) override { changed_ = std::move(changed); }
    bool PlacesWindows() const override { return placesWindows_; }
    // The window manager framed the window (or changed its frame): the watcher is told.
    void SetFrame(QMargins frame) {
        frame_ = frame;
        if (changed_) changed_();
    }

private:
    QSize size_;
    bool placesWindows_;
    QMargins frame_;
    std::function<void()> changed_;
};

} // namespace lyrimo
