#pragma once
// Draws an image in bands of at most 64 lines. Qt's raster engine hands a larger copy to
// its image thread pool in pieces and waits for all of them; while other threads keep the
// cores busy (a video song's decoding and scaling), the pieces wait for a core, and a
// 1350 x 756 frame that one thread copies in a quarter of a millisecond took 3 ms, at
// times 15. In bands the painting thread copies it all itself.

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <algorithm>

namespace lyrimo {

// `source` of `image` (in its pixels) with its top-left corner at `at`, unscaled: at the
// image's own pixel ratio, as QPainter::drawImage draws it.
inline void DrawImageInBands(QPainter& p, QPointF at, const QImage& image, const QRect& source) {
    constexpr int kBandLines = 64;
    const qreal ratio = image.devicePixelRatio();
    for (int y = 0; y < source.height(); y += kBandLines) {
        const int lines = std::min(kBandLines, source.height() - y);
        p.drawImage(at + QPointF(0, y / ratio), image, QRectF(source.x(), source.y() + y, source.width(), lines));
    }
}

} // namespace lyrimo
