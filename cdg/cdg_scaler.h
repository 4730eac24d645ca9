#pragma once
// Nearest-neighbour stretching of the CD+G pictures to window scale: one 6 x 12 tile to a
// `ScaledTile` of w x h, and the 300 x 216 `CdgScreen` to a W x H rectangle (`BackBuffer`).
// Plain pixel work on 32-bit images, no Qt; the window wraps its own images in an
// `ImageView`. Crisp tiles: every target pixel copies the source pixel under its centre.

#include <cstdint>
#include <vector>

namespace lyrimo {

// A 32-bit image someone else owns: `stride` is in pixels, rows top to bottom.
struct ImageView {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Stretches a source picture of a fixed size to a fixed target size. The column and row
// maps are worked out once; drawing is then a table look-up per pixel of a row and a
// memcpy for every row that repeats the one above it.
class NearestScaler {
public:
    NearestScaler() = default;
    NearestScaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

    int sourceWidth() const { return m_sourceWidth; }
    int sourceHeight() const { return m_sourceHeight; }
    int targetWidth() const { return int(m_columnMap.size()); }
    int targetHeight() const { return int(m_rowMap.size()); }

    // Draws `source` (row stride `sourceStride` pixels) stretched to the target size with
    // its top-left corner at (left, top) of `target`; whatever falls outside is clipped.
    void Draw(const std::uint32_t* source, int sourceStride, ImageView target, int left,
              int top) const;

private:
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    std::vector<std::uint16_t> m_columnMap; // target x -> source x
    std::vector<std::uint16_t> m_rowMap;    // target y -> source y
};

// One tile at window scale, drawn at (w x column, h x row) of the window image.
class TileScaler {
public:
    TileScaler() = default;
    TileScaler(int width, int height);
    int width() const { return m_scaler.targetWidth(); }
    int height() const { return m_scaler.targetHeight(); }
    // `tile` is 6 x 12, row-major (as `CdgDecoder::CdgTile`).
    void Draw(const std::uint32_t* tile, ImageView window, int column, int row) const;

private:
    NearestScaler m_scaler;
};

// The whole 300 x 216 screen stretched over the rectangle (0, 0)-(width, height).
class ScreenScaler {
public:
    ScreenScaler() = default;
    ScreenScaler(int width, int height);
    int width() const { return m_scaler.targetWidth(); }
    int height() const { return m_scaler.targetHeight(); }
    // `screen` is 300 x 216, row-major (as `CdgDecoder::CdgScreen`).
    void Draw(const std::uint32_t* screen, ImageView target) const;

private:
    NearestScaler m_scaler;
};

} // namespace lyrimo
