#include "platform/screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lyrimo {

QSize QtScreenInfo::Size(const QWidget* window) const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    QSize room = screen->availableGeometry().size();
    if (window && window->isVisible()) {
        const QSize frame = window->frameGeometry().size() - window->geometry().size();
        room -= frame;
    }
    return room;
}

} // namespace lyrimo
