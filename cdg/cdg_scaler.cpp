/*
 * Stretches 32-bit pictures by nearest neighbour, with the divisions done before any drawing.
 * Construction turns each axis into a table of source indices, and drawing clips the target
 * rectangle, then copies pixels through those tables. The tile and screen scalers fix the source
 * size and the placement and pass the rest on. A new size therefore needs a new object.
 */
#include "cdg/cdg_scaler.h"

#include <algorithm>
#include <cstring>

#include "cdg/cdg_decoder.h"

namespace lyrimo {

namespace {
// Source index under the centre of target pixel i when `source` pixels span `target`.
std::vector<std::uint16_t> CentreMap(int source, int target) {
    std::vector<std::uint16_t> map(std::size_t(std::max(target, 0)));
    for (int i = 0; i < target; ++i) {
        // Twice the pixel centre keeps the sum in integers: for 6 pixels over 15, i = 2 gives 5 *
        // 6 / 30 = 1.
        const long long s = (2LL * i + 1) * source / (2LL * target);
        map[std::size_t(i)] = std::uint16_t(std::min<long long>(s, source - 1));
    }
    return map;
}
} // namespace

NearestScaler::NearestScaler(int sourceWidth, int sourceHeight, int targetWidth,
                             int targetHeight)
    : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight),
      m_columnMap(CentreMap(sourceWidth, targetWidth)),
      m_rowMap(CentreMap(sourceHeight, targetHeight)) {}

void NearestScaler::Draw(const std::uint32_t* source, int sourceStride, ImageView target,
                         int left, int top) const {
    const int width = targetWidth();
    const int height = targetHeight();
    // The part of the stretched picture that lies inside the target, in its own coordinates.
    const int x0 = std::max(0, -left);
    // At left = 95 in a target 100 wide, a picture 10 wide stops at x1 = 5; at left = -3 it starts
    // at x0 = 3.
    const int x1 = std::min(width, target.width - left);
    const int y0 = std::max(0, -top);
    const int y1 = std::min(height, target.height - top);
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::uint16_t* columns = m_columnMap.data();
    const std::size_t rowBytes = std::size_t(x1 - x0) * sizeof(std::uint32_t);
    const std::uint32_t* previous = nullptr;
    int previousSource = -1;
    for (int y = y0; y < y1; ++y) {
        std::uint32_t* out = target.pixels + std::ptrdiff_t(top + y) * target.stride + left;
        const int sourceRow = m_rowMap[std::size_t(y)];
        // The row map never steps back, so equal source rows are neighbours and comparing with the
        // last one is enough. The initial -1 matches no entry, so the first visible row is always
        // built from the source.
        if (sourceRow == previousSource) {
            std::memcpy(out + x0, previous + x0, rowBytes);
        } else {
            const std::uint32_t* in = source + std::ptrdiff_t(sourceRow) * sourceStride;
            for (int x = x0; x < x1; ++x)
                out[x] = in[columns[x]];
            previousSource = sourceRow;
        }
        previous = out;
    }
}

TileScaler::TileScaler(int width, int height)
    : m_scaler(kCdgTileWidth, kCdgTileHeight, width, height) {}

void TileScaler::Draw(const std::uint32_t* tile, ImageView window, int column, int row) const {
    m_scaler.Draw(tile, kCdgTileWidth, window, width() * column, height() * row);
}

ScreenScaler::ScreenScaler(int width, int height)
    : m_scaler(kCdgWidth, kCdgHeight, width, height) {}

void ScreenScaler::Draw(const std::uint32_t* screen, ImageView target) const {
    m_scaler.Draw(screen, kCdgWidth, target, 0, 0);
}

} // namespace lyrimo
