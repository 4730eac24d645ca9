// Nearest-neighbour stretching against a plain per-pixel reference.

#include <gtest/gtest.h>

#include <vector>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_scaler.h"

using namespace lyrimo;

namespace {

// Images are filled with this before drawing, so a pixel that still holds it was never written.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// Multiplying the index by a large odd constant scatters the values, so picking a neighbouring
// source pixel by mistake gives a different colour.
std::vector<std::uint32_t> Pattern(int width, int height) {
    std::vector<std::uint32_t> pixels(std::size_t(width * height));
    for (int i = 0; i < width * height; ++i)
        pixels[std::size_t(i)] = std::uint32_t(i) * 2654435761u | kOpaque;
    return pixels;
}

// The source pixel under the centre of each target pixel.
std::uint32_t Reference(const std::vector<std::uint32_t>& source, int sw, int sh, int tw,
                        int th, int x, int y) {
    // The centre of target pixel x lies at (x + 1/2) * sw / tw; doubling both sides keeps it in
    // whole numbers, with no rounding error. For 6 pixels stretched to 21, x = 12 gives 25 * 6 /
    // 42 = 3.
    const int sx = int((2LL * x + 1) * sw / (2LL * tw));
    const int sy = int((2LL * y + 1) * sh / (2LL * th));
    return source[std::size_t(sy * sw + sx)];
}

struct Image {
    Image(int w, int h) : width(w), height(h), pixels(std::size_t(w * h), kUntouched) {}
    // The view points into pixels, so it must not outlive the image; its stride is the full width,
    // with no padding between rows.
    ImageView view() { return {pixels.data(), width, height, width}; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y * width + x)]; }
    int width, height;
    std::vector<std::uint32_t> pixels;
};

TEST(TileScalerTest, StretchesATileToEveryScaledSize) {
    const auto tile = Pattern(6, 12);
    // Besides enlargements there are sizes below 6 x 12, where source pixels are skipped: 1 x 1
    // takes only source pixel (3, 6).
    const int sizes[][2] = {{6, 12}, {12, 24}, {20, 42}, {7, 13}, {1, 1}, {5, 11}, {33, 17}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        // Four tiles by three leave untouched tiles on every side of column 2, row 1, so a spill
        // in any direction is seen.
        Image window(w * 4, h * 3);
        TileScaler scaler(w, h);
        scaler.Draw(tile.data(), window.view(), 2, 1); // at (2w, h)
        for (int y = 0; y < window.height; ++y)
            for (int x = 0; x < window.width; ++x) {
                const bool inside = x >= 2 * w && x < 3 * w && y >= h && y < 2 * h;
                const std::uint32_t expected =
                    inside ? Reference(tile, 6, 12, w, h, x - 2 * w, y - h) : kUntouched;
                ASSERT_EQ(window.at(x, y), expected) << w << "x" << h << " at " << x << "," << y;
            }
    }
}

TEST(TileScalerTest, ClipsAtTheWindowsEdges) {
    // A 21 x 43 tile at column 47 / row 17 of a 1000 x 756 window starts at (987, 731) and
    // runs past the right and bottom edges.
    const auto tile = Pattern(6, 12);
    Image window(1000, 756);
    TileScaler scaler(21, 43);
    scaler.Draw(tile.data(), window.view(), 47, 17);
    EXPECT_EQ(window.at(987, 731), Reference(tile, 6, 12, 21, 43, 0, 0));
    // The last visible pixel is pixel (12, 24) of the tile, as only 13 columns and 25 rows fit.
    EXPECT_EQ(window.at(999, 755), Reference(tile, 6, 12, 21, 43, 12, 24));
    EXPECT_EQ(window.at(986, 731), kUntouched);
    EXPECT_EQ(window.at(987, 730), kUntouched);
    // Entirely outside: nothing happens.
    TileScaler(20, 42).Draw(tile.data(), window.view(), 50, 0);
    // A 0 x 0 tile covers no pixels, and a ratio over its size would divide by zero.
    TileScaler(0, 0).Draw(tile.data(), window.view(), 3, 3);
}

TEST(ScreenScalerTest, StretchesTheScreenOverTheRectangle) {
    const auto screen = Pattern(kCdgWidth, kCdgHeight);
    // 301 x 217 is one more than the screen each way, so a single column and a single row are
    // repeated; 150 x 100 shrinks.
    const int sizes[][2] = {{600, 432}, {1000, 756}, {301, 217}, {150, 100}};
    for (const auto& size : sizes) {
        Image target(size[0] + 7, size[1] + 5); // larger than the rectangle
        ScreenScaler(size[0], size[1]).Draw(screen.data(), target.view());
        for (int y = 0; y < target.height; ++y)
            for (int x = 0; x < target.width; ++x) {
                const bool inside = x < size[0] && y < size[1];
                const std::uint32_t expected =
                    inside ? Reference(screen, kCdgWidth, kCdgHeight, size[0], size[1], x, y)
                           : kUntouched;
                ASSERT_EQ(target.at(x, y), expected) << size[0] << " at " << x << "," << y;
            }
    }
    // A target smaller than the rectangle is clipped, and a stride wider than the width kept.
    std::vector<std::uint32_t> pixels(std::size_t(64 * 50), kUntouched);
    // Clipping must not change the scale: at twice the size, target (39, 49) still shows source
    // (19, 24).
    ScreenScaler(600, 432).Draw(screen.data(), ImageView{pixels.data(), 40, 50, 64});
    EXPECT_EQ(pixels[std::size_t(49 * 64 + 39)], screen[std::size_t(24 * kCdgWidth + 19)]);
    // The first padding pixel after the last row's 40 visible ones.
    EXPECT_EQ(pixels[std::size_t(49 * 64 + 40)], kUntouched);
}

} // namespace
