#include "platform/screen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

namespace lyrimo {
namespace {

// How long a window manager may take to frame and map a new window.
constexpr int kFrameWaitMs = 3000;

// Waits until a shown window is on the screen: a window manager maps it only once it
// has framed it, so its frame is known from then on. Input stays queued meanwhile.
void WaitUntilMapped(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (!handle) return;
    const QDeadlineTimer deadline(kFrameWaitMs);
    while (!handle->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        if (!handle->isExposed()) QThread::msleep(2);
    }
}

} // namespace

QSize QtScreenInfo::Size(const QWidget* window) const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    QSize room = screen->availableGeometry().size();
    if (window && window->isVisible()) {
        WaitUntilMapped(window);
        const QSize frame = window->frameGeometry().size() - window->geometry().size();
        room -= frame;
    }
    return room;
}

QPoint QtScreenInfo::Origin(const QWidget*) const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().topLeft() : QPoint();
}

} // namespace lyrimo
