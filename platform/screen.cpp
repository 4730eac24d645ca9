#include "platform/screen.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <xcb/xcb.h>

namespace lyrimo {
namespace {

// What the window's sizing saw of the screen and the frame (QT_LOGGING_RULES=
// "lyrimo.screen.info=true" prints it).
Q_LOGGING_CATEGORY(lcScreen, "lyrimo.screen", QtWarningMsg)

// How long a window manager may take to frame and map a new window.
constexpr int kFrameWaitMs = 3000;

// Waits until a shown window is on the screen: a window manager maps it only once it
// has framed it, so its frame is known from then on. Input stays queued meanwhile.
bool WaitUntilMapped(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (!handle) return false;
    const QDeadlineTimer deadline(kFrameWaitMs);
    while (!handle->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        if (!handle->isExposed()) QThread::msleep(2);
    }
    return handle->isExposed();
}

xcb_connection_t* X11Connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t FrameExtentsAtom(xcb_connection_t* connection) {
    static constexpr char kName[] = "_NET_FRAME_EXTENTS";
    xcb_atom_t atom = XCB_ATOM_NONE;
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, sizeof kName - 1, kName);
    if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
        atom = reply->atom;
        std::free(reply);
    }
    return atom;
}

// The frame the window manager states it gave the window (its _NET_FRAME_EXTENTS), none
// while it has not framed it; nothing when the window is not on an X server. Qt's own
// frame geometry is not used there: without that property it measures the window
// manager's frame window, which may still be 1 x 1 pixel while it is being built.
std::optional<QMargins> StatedFrame(const QWidget* window) {
    xcb_connection_t* connection = X11Connection();
    if (!connection) return std::nullopt;
    static const xcb_atom_t atom = FrameExtentsAtom(connection);
    if (atom == XCB_ATOM_NONE) return QMargins();
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom, XCB_ATOM_CARDINAL, 0, 4);
    QMargins frame;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->type == XCB_ATOM_CARDINAL && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            frame = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, right, top, bottom
        }
        std::free(reply);
    }
    return frame;
}

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Asks the compositor what size it gives a maximised window, with a window that is never
// drawn: a Wayland window appears only once it is given a picture, but it is told its size
// as soon as it is shown. The frame is the one Qt draws around a window, whatever its
// size. No size when the compositor does not maximise it; nothing when it does not answer
// in time.
std::optional<QtScreenInfo::WorkArea> AskWorkArea() {
    QWindow probe;
    probe.showMaximized();
    const QDeadlineTimer deadline(kFrameWaitMs);
    while (!probe.isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        if (!probe.isExposed()) QThread::msleep(2);
    }
    const bool maximised = probe.isExposed() && (probe.windowStates() & Qt::WindowMaximized);
    qCInfo(lcScreen).nospace() << "a maximised window is given " << probe.frameGeometry().size() << " with the frame "
                               << probe.frameMargins() << (maximised ? "" : " (not maximised: size not used)");
    if (!probe.isExposed()) return std::nullopt;
    return QtScreenInfo::WorkArea{maximised ? probe.frameGeometry().size() : QSize(), probe.frameMargins()};
}

// The room for the window's client area on Wayland: the compositor's free area (the
// screen's, when it did not say) less the frame Qt draws (the window's own once shown).
QSize WaylandRoom(const QWidget* window, const std::optional<QtScreenInfo::WorkArea>& area) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = area && !area->size.isEmpty() ? area->size : screen->availableGeometry().size();
    QMargins frame = area ? area->frame : QMargins();
    const QWindow* handle = window && window->isVisible() ? window->windowHandle() : nullptr;
    if (handle && !handle->frameMargins().isNull()) frame = handle->frameMargins();
    qCInfo(lcScreen).nospace() << "available on Wayland " << size << ", frame " << frame
                               << (handle ? "; window client " : "; window not shown yet ")
                               << (window ? window->geometry() : QRect());
    return size.shrunkBy(frame);
}

} // namespace

// Watches the X server's notes of the window's frame: a window manager states the
// frame it gives a window in the window's _NET_FRAME_EXTENTS property, when it frames
// it and whenever the frame changes.
class QtScreenInfo::FrameWatch final : public QAbstractNativeEventFilter {
public:
    FrameWatch(QWidget* window, std::function<void()> changed)
        : window_(window), id_(static_cast<xcb_window_t>(window->winId())), changed_(std::move(changed)) {
        xcb_connection_t* connection = X11Connection();
        if (!connection) return;
        atom_ = FrameExtentsAtom(connection);
        if (atom_ != XCB_ATOM_NONE) qApp->installNativeEventFilter(this);
    }
    ~FrameWatch() override {
        if (atom_ != XCB_ATOM_NONE) qApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto* note = static_cast<const xcb_property_notify_event_t*>(message);
        if (note->window != id_ || note->atom != atom_ || !window_) return false;
        qCInfo(lcScreen) << "the window manager gave the window a frame (or changed it)";
        QMetaObject::invokeMethod(window_, changed_, Qt::QueuedConnection);
        return false;
    }

private:
    QPointer<QWidget> window_;
    xcb_window_t id_;
    std::function<void()> changed_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
};

QtScreenInfo::QtScreenInfo() = default;
QtScreenInfo::~QtScreenInfo() = default;

QSize QtScreenInfo::Size(const QWidget* window) const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    if (OnWayland()) {
        if (!workArea_) workArea_ = AskWorkArea();
        return WaylandRoom(window, *workArea_);
    }
    QSize room = screen->availableGeometry().size();
    if (window && window->isVisible()) {
        const bool mapped = WaitUntilMapped(window);
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        const std::optional<QMargins> stated = StatedFrame(window);
        const QMargins frame = stated ? *stated : QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                                           outer.right() - inner.right(), outer.bottom() - inner.bottom());
        qCInfo(lcScreen).nospace() << "available " << screen->availableGeometry() << "; window "
                                   << (mapped ? "mapped" : "not mapped yet") << ", client " << inner
                                   << ", Qt's frame " << outer << ", frame taken " << frame;
        room = room.shrunkBy(frame);
    }
    return room;
}

QPoint QtScreenInfo::Origin(const QWidget*) const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().topLeft() : QPoint();
}

QPoint QtScreenInfo::ClientOrigin(const QWidget* window) const {
    const QPoint origin = Origin(window);
    if (!window || !window->isVisible()) return origin;
    const std::optional<QMargins> stated = StatedFrame(window);
    if (!stated) return origin + (window->geometry().topLeft() - window->frameGeometry().topLeft());
    return origin + QPoint(stated->left(), stated->top());
}

bool QtScreenInfo::PlacesWindows() const { return OnWayland(); }

void QtScreenInfo::WatchFrame(QWidget* window, std::function<void()> changed) {
    watch_.reset();
    if (window && QGuiApplication::platformName() == "xcb") watch_ = std::make_unique<FrameWatch>(window, std::move(changed));
}

} // namespace lyrimo
