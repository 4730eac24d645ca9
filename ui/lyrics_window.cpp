#include "ui/lyrics_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "cdg/cdg_decoder.h"
#include "ui/paint_bands.h"
#include "ui/stage_settings.h"

namespace lyrimo {
namespace {

// Source index under the centre of target pixel i when `source` pixels span `target`
// (the same sampling as the main window's scalers).
std::vector<int> CentreMap(int source, int target) {
    std::vector<int> map(std::size_t(std::max(target, 0)));
    for (int i = 0; i < target; ++i)
        map[std::size_t(i)] = int(std::min<long long>((2LL * i + 1) * source / (2LL * target), source - 1));
    return map;
}

// The first index of the ascending `map` whose value is at least `value`.
int FirstAtLeast(const std::vector<int>& map, int value) {
    return int(std::lower_bound(map.begin(), map.end(), value) - map.begin());
}

} // namespace

QRect FittedRect(QSize source, QSize area) {
    if (source.isEmpty() || area.isEmpty()) return {};
    const long long sw = source.width(), sh = source.height();
    const long long aw = area.width(), ah = area.height();
    int w, h;
    if (aw * sh <= ah * sw) { // the width is the limit
        w = int(aw);
        h = int((aw * sh * 2 + sw) / (sw * 2));
    } else {
        h = int(ah);
        w = int((ah * sw * 2 + sh) / (sh * 2));
    }
    return QRect(int(aw - w) / 2, int(ah - h) / 2, w, h);
}

LyricsWindow::LyricsWindow(const std::uint32_t* screen) : QWidget(nullptr, Qt::Window), screen_(screen) {
    setObjectName("LyricsWindow");
    setWindowTitle("Lyrimo lyrics");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false); // closing the main window ends the program
    setFocusPolicy(Qt::StrongFocus);
    // Before the application moves the windows of a removed screen elsewhere.
    connect(qApp, &QGuiApplication::screenRemoved, this,
            [this](QScreen* removed) { ScreenRemoved(removed, QGuiApplication::screens()); });
    connect(qApp, &QGuiApplication::screenAdded, this, &LyricsWindow::ScreenAdded);
}

LyricsWindow::~LyricsWindow() = default;

void LyricsWindow::Open(QScreen* mainScreen) {
    mainScreen_ = mainScreen;
    if (!Place(QGuiApplication::screens(), mainScreen)) close();
}

bool LyricsWindow::Place(const QList<QScreen*>& screens, QScreen* mainScreen) {
    QScreen* target = nullptr;
    const QString remembered = LoadLyricsScreen();
    for (QScreen* s : screens)
        if (s != mainScreen && s->name() == remembered) target = s;
    for (QScreen* s : screens)
        if (!target && s != mainScreen) target = s;

    const bool wasShown = isVisible();
    if (target) {
        // Borderless over the whole second screen, without taking the keyboard from the
        // main window. On Wayland the window's screen is all that says where it goes: the
        // compositor makes it full screen on that screen's output.
        if (wasShown) hide();
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setScreen(target);
        setGeometry(target->geometry());
        showFullScreen();
        placed_ = target;
        secondScreen_ = true;
        SaveLyricsScreen(target->name());
        return true;
    }
    QScreen* only = mainScreen ? mainScreen : (screens.isEmpty() ? nullptr : screens.front());
    if (!only) return false;
    // One screen: a normal window the singer can size, or make full-screen with F11 or a
    // double-click. It too leaves the keyboard with the main window until it is clicked.
    if (wasShown) hide();
    setWindowFlags(Qt::Window);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setScreen(only);
    const QRect free = only->availableGeometry();
    const QSize size(std::min(600, free.width()), std::min(432, free.height()));
    setGeometry(QRect(free.center() - QPoint(size.width() / 2, size.height() / 2), size));
    showNormal();
    placed_ = only;
    secondScreen_ = false;
    return true;
}

void LyricsWindow::ScreenRemoved(QScreen* screen, QList<QScreen*> left) {
    if (!isVisible()) return;
    left.removeAll(screen);
    if (mainScreen_ == screen) mainScreen_ = nullptr;
    if (secondScreen_) {
        // One screen left: full-screen there the window would cover the main window.
        if (left.size() < 2) {
            close();
            return;
        }
        if (placed_ != screen) return;
        QScreen* main = mainScreen_ ? mainScreen_.data() : left.front();
        if (!Place(left, main)) close();
        return;
    }
    if (placed_ == screen && !Place(left, mainScreen_ ? mainScreen_.data() : nullptr)) close();
}

void LyricsWindow::ScreenAdded(QScreen* screen) {
    // A TV plugged in while the window sits beside the main one: it moves there.
    if (!isVisible() || secondScreen_) return;
    QList<QScreen*> screens = QGuiApplication::screens();
    if (!screens.contains(screen)) screens.append(screen);
    Place(screens, mainScreen_ ? mainScreen_.data() : placed_.data());
}

void LyricsWindow::ToggleFullScreen() {
    if (secondScreen_) return;
    if (isFullScreen()) showNormal();
    else showFullScreen();
}

void LyricsWindow::TileChanged(int column, int row) {
    if (blank_) {
        blank_ = false;
        frameStale_ = true;
        update();
        return;
    }
    Invalidate(QRect(column * kCdgTileWidth, row * kCdgTileHeight, kCdgTileWidth, kCdgTileHeight));
}

void LyricsWindow::ScreenChanged() {
    blank_ = false;
    frameStale_ = true;
    update();
}

void LyricsWindow::ShowVideo(const QImage* frame, QRect picture) {
    video_ = frame;
    videoPicture_ = frame && !picture.isEmpty() ? picture.intersected(frame->rect()) : QRect();
    blank_ = false;
    frameStale_ = true;
    update();
}

void LyricsWindow::SetBlank(bool blank) {
    if (blank_ == blank) return;
    blank_ = blank;
    frameStale_ = true;
    update();
}

void LyricsWindow::SetStatus(const QString& text) {
    if (status_ == text) return;
    status_ = text;
    update();
}

void LyricsWindow::Invalidate(QRect source) {
    dirty_ = dirty_.united(source);
    const qreal ratio = devicePixelRatioF();
    const QRect target = TargetOf(source);
    if (!target.isEmpty())
        update(QRectF(target.x() / ratio, target.y() / ratio, target.width() / ratio, target.height() / ratio)
                   .toAlignedRect());
}

QRect LyricsWindow::TargetOf(QRect source) const {
    const int x0 = FirstAtLeast(columnMap_, source.left());
    const int x1 = FirstAtLeast(columnMap_, source.right() + 1);
    const int y0 = FirstAtLeast(rowMap_, source.top());
    const int y1 = FirstAtLeast(rowMap_, source.bottom() + 1);
    return QRect(picture_.x() + x0, picture_.y() + y0, x1 - x0, y1 - y0);
}

const QImage& LyricsWindow::Frame() {
    if (VideoAsItIs()) return *video_;
    Refresh();
    return frame_;
}

QSize LyricsWindow::PixelSize() const { return (QSizeF(size()) * devicePixelRatioF()).toSize(); }

bool LyricsWindow::VideoAsItIs() const { return video_ && !blank_ && video_->size() == PixelSize(); }

void LyricsWindow::Refresh() {
    // The frame has the screen's own pixels (the window's size times its pixel ratio).
    const qreal ratio = devicePixelRatioF();
    const QSize size = PixelSize();
    if (frame_.size() != size) {
        frame_ = size.isEmpty() ? QImage() : QImage(size, QImage::Format_RGBX8888);
        frame_.setDevicePixelRatio(ratio);
        picture_ = FittedRect(QSize(kCdgWidth, kCdgHeight), size);
        columnMap_ = CentreMap(kCdgWidth, picture_.width());
        rowMap_ = CentreMap(kCdgHeight, picture_.height());
        frameStale_ = true;
    }
    if (frame_.isNull()) return;
    if (video_ && !blank_) {
        if (!frameStale_) return;
        frameStale_ = false;
        dirty_ = QRect();
        frame_.fill(Qt::black);
        // In the frame's own pixels: the painter would otherwise take the ratio into account.
        frame_.setDevicePixelRatio(1);
        {
            QPainter p(&frame_);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            const QRect part = videoPicture_.isEmpty() ? video_->rect() : videoPicture_;
            p.drawImage(FittedRect(part.size(), size), *video_, part);
        }
        frame_.setDevicePixelRatio(ratio);
        return;
    }
    QRect rows; // the part of the picture to draw, in frame coordinates
    if (frameStale_) {
        // The border colour (the screen's top-left pixel lies in the border) around it.
        frame_.fill(blank_ ? QColor(Qt::black) : QColor::fromRgb(screen_[0] & 0xFFu, (screen_[0] >> 8) & 0xFFu,
                                                                  (screen_[0] >> 16) & 0xFFu));
        rows = picture_;
        frameStale_ = false;
    } else if (!dirty_.isEmpty()) {
        rows = TargetOf(dirty_);
    }
    dirty_ = QRect();
    if (blank_ || rows.isEmpty()) return;
    auto* pixels = reinterpret_cast<std::uint32_t*>(frame_.bits());
    const int stride = int(frame_.bytesPerLine() / 4);
    const std::uint32_t* previous = nullptr;
    int previousSource = -1;
    for (int y = rows.top(); y <= rows.bottom(); ++y) {
        std::uint32_t* out = pixels + std::ptrdiff_t(y) * stride;
        const int sourceRow = rowMap_[std::size_t(y - picture_.y())];
        if (sourceRow == previousSource) {
            std::copy(previous + rows.left(), previous + rows.right() + 1, out + rows.left());
        } else {
            const std::uint32_t* in = screen_ + std::ptrdiff_t(sourceRow) * kCdgWidth;
            for (int x = rows.left(); x <= rows.right(); ++x)
                out[x] = in[columnMap_[std::size_t(x - picture_.x())]];
            previousSource = sourceRow;
        }
        previous = out;
    }
}

void LyricsWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A video frame made at the window's size is painted from its own pixels: no
    // scaling, no copy before the one onto the window.
    if (VideoAsItIs()) {
        // Its pixels are the screen's; at another pixel ratio than the image's, Qt maps
        // them onto the window.
        if (video_->devicePixelRatio() == devicePixelRatioF())
            DrawImageInBands(p, QPointF(0, 0), *video_, video_->rect());
        else
            p.drawImage(rect(), *video_);
    } else {
        Refresh();
        DrawImageInBands(p, QPointF(0, 0), frame_, frame_.rect());
    }
    if (status_.isEmpty()) return;
    // The key and the offset, small in the bottom-right corner.
    QFont font = p.font();
    font.setPixelSize(std::max(12, height() / 40));
    p.setFont(font);
    const QRect box = p.fontMetrics().boundingRect(status_).adjusted(-6, -3, 6, 3);
    const QRect at(width() - box.width() - 8, height() - box.height() - 8, box.width(), box.height());
    p.fillRect(at, QColor(0, 0, 0, 160));
    p.setPen(QColor(255, 255, 0));
    p.drawText(at, Qt::AlignCenter, status_);
}

void LyricsWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    update();
}

bool LyricsWindow::OwnKey(int key) const {
    return key == Qt::Key_F11 || (key == Qt::Key_Escape && !secondScreen_ && isFullScreen());
}

void LyricsWindow::keyPressEvent(QKeyEvent* e) {
    // A held key acts once.
    if (!e->isAutoRepeat() && OwnKey(e->key())) {
        if (e->key() == Qt::Key_F11) ToggleFullScreen();
        else showNormal();
    }
    QWidget::keyPressEvent(e);
}

void LyricsWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    ToggleFullScreen();
    QWidget::mouseDoubleClickEvent(e);
}

void LyricsWindow::closeEvent(QCloseEvent* e) {
    if (OnClosed) OnClosed();
    QWidget::closeEvent(e);
}

} // namespace lyrimo
