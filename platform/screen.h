#pragma once
// Screen metrics and the first-run shortcuts as the window sees them.

#include "platform/services.h"

namespace lyrimo {

// The primary screen's available area less the window's frame, so that the whole
// window, frame included, fits on the screen. The frame is known once the window is
// shown (zero without a window manager).
class QtScreenInfo final : public ScreenInfo {
public:
    QSize Size(const QWidget* window) const override;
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
