#pragma once
// Screen metrics and the first-run shortcuts as the window sees them.

#include "platform/services.h"

namespace lyrimo {

// The primary screen's available area less the window's frame, so that the whole
// window, frame included, fits on the screen. A window manager gives the frame some
// time after the window is shown: a visible window is waited for (up to a limit) until
// it is on the screen, and its frame is read then (none without a window manager).
class QtScreenInfo final : public ScreenInfo {
public:
    QSize Size(const QWidget* window) const override;
    QPoint Origin(const QWidget* window) const override;
};

// A screen of a fixed size (tests, and headless runs).
class FixedScreen final : public ScreenInfo {
public:
    explicit FixedScreen(QSize size) : size_(size) {}
    QSize Size(const QWidget*) const override { return size_; }
private:
    QSize size_;
};

} // namespace lyrimo
