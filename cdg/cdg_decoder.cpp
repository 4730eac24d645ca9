#include "cdg/cdg_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lyrimo {

namespace {
constexpr std::size_t kDataOffset = 4;   // data[0..15] are bytes 4..19 of a packet
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull; // a byte times this: in every byte
// Four colours, handled as one.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
} // namespace

CdgDecoder::CdgDecoder(CdgSurface* surface) : Surface(surface) {
    std::memset(CdgPixels, 0, sizeof CdgPixels);
    std::memset(ShownColours, 0, sizeof ShownColours);
    std::memset(ColourTable, 0, sizeof ColourTable);
    FillScreen(0, 0, kCdgWidth, kCdgHeight, 0);
    std::fill(&CdgTile[0][0], &CdgTile[0][0] + kCdgTileWidth * kCdgTileHeight, kOpaque);
}

void CdgDecoder::Execute(const std::uint8_t packet[kCdgPacketSize]) {
    std::uint8_t bytes[kCdgPacketSize];
    MaskPacket(packet, bytes);
    if (bytes[0] != kCommandCdg)
        return;
    const std::uint8_t* data = bytes + kDataOffset;
    switch (bytes[1]) {
    case kMemoryPreset:
        MemoryPreset(data);
        break;
    case kBorderPreset:
        BorderPreset(data);
        break;
    case kTileBlockNormal:
        TileBlockNormal(data);
        break;
    case kTileBlockXor:
        TileBlockXor(data);
        break;
    case kLoadColoursLow:
        LoadColours(data, 0);
        break;
    case kLoadColoursHigh:
        LoadColours(data, 8);
        break;
    case kScrollPreset:
        Scroll(data, false);
        break;
    case kScrollCopy:
        Scroll(data, true);
        break;
    case kDefineTransparent:
        break; // recognised; the player has no video to overlay
    default:
        break;
    }
}

void CdgDecoder::PresentScreen() {
    if (!Surface)
        return;
    UpdateScreen();
    Surface->PresentScreen();
}

void CdgDecoder::UpdateScreen() {
    if (m_changedIndexes != 0)
        RepaintColours(); // colour loads made while nothing was drawn
    if (!m_screenStale)
        return;
    RefreshScreen(0, 0, kCdgWidth, kCdgHeight);
    m_screenStale = false;
}

WindowColour CdgDecoder::Displayed(int x, int y) const {
    const bool inWindow = x >= kCdgWindowLeft && x < kCdgWindowRight && y >= kCdgWindowTop &&
                          y < kCdgWindowBottom;
    // Inside the window x + 5 and y + 11 are still on the screen (298 and 214 at most).
    if (inWindow)
        return Shown(x + m_offsetX, y + m_offsetY);
    return m_scrolling ? ColourTable[m_borderIndex] : Shown(x, y);
}

// Works out the rectangle [left, right) x [top, bottom) of CdgScreen from the memory, as
// Displayed has it, a run of a line at a time: the band before the window, the window, the
// band after it. Lines come four at a time where they can: the memory is kept by columns
// and the screen by lines, and four rows of a column are read in one go.
void CdgDecoder::RefreshScreen(int left, int top, int right, int bottom) {
    static_assert(kCdgWindowTop % 4 == 0 && kCdgWindowBottom % 4 == 0,
                  "four lines from a multiple of 4 are all in the window or all outside it");
    for (int y = top; y < bottom;) {
        const bool windowLine = y >= kCdgWindowTop && y < kCdgWindowBottom;
        const int windowLeft = windowLine ? std::clamp(kCdgWindowLeft, left, right) : right;
        const int windowRight = windowLine ? std::clamp(kCdgWindowRight, left, right) : right;
        if (y % 4 == 0 && y + 4 <= bottom) {
            RefreshBand4(y, left, windowLeft);
            CopyShown4(y, y + m_offsetY, windowLeft, windowRight, m_offsetX);
            RefreshBand4(y, windowRight, right);
            y += 4;
            continue;
        }
        std::uint32_t* line = CdgScreen[y];
        RefreshBand(line, y, left, windowLeft);
        CopyShown(line, y + m_offsetY, windowLeft, windowRight, m_offsetX);
        RefreshBand(line, y, windowRight, right);
        ++y;
    }
}

// Pixels [left, right) of line y outside the display window.
void CdgDecoder::RefreshBand(std::uint32_t* line, int y, int left, int right) {
    if (m_scrolling)
        std::fill(line + left, line + right, ColourTable[m_borderIndex] | kOpaque);
    else
        CopyShown(line, y, left, right, 0);
}

// The same for lines [y, y + 4).
void CdgDecoder::RefreshBand4(int y, int left, int right) {
    if (m_scrolling) {
        for (int i = 0; i < 4; ++i)
            RefreshBand(CdgScreen[y + i], y + i, left, right);
    } else {
        CopyShown4(y, y, left, right, 0);
    }
}

// Pixels [left, right) of `line` from the memory's row `row`, starting `dx` columns on.
void CdgDecoder::CopyShown(std::uint32_t* line, int row, int left, int right, int dx) {
    const int at = MemoryY(row);
    int column = MemoryX(left + dx);
    // In at most two runs: up to the memory's last column, then on from its first.
    for (int x = left; x < right; column = 0) {
        const int run = std::min(right - x, kCdgWidth - column);
        for (int i = 0; i < run; ++i)
            line[x + i] = ShownColours[column + i][at] | kOpaque;
        x += run;
    }
}

// Pixels [left, right) of lines [y, y + 4) from the memory's rows `row` to `row + 3`,
// starting `dx` columns on: four rows of four columns are read as four runs of a column
// and turned into four runs of a line.
void CdgDecoder::CopyShown4(int y, int row, int left, int right, int dx) {
    const int at = MemoryY(row);
    if (at + 4 > kCdgHeight) { // the rows run over the memory's last row into its first
        for (int i = 0; i < 4; ++i)
            CopyShown(CdgScreen[y + i], row + i, left, right, dx);
        return;
    }
    std::uint32_t* const lines[4] = {CdgScreen[y], CdgScreen[y + 1], CdgScreen[y + 2], CdgScreen[y + 3]};
    const Lanes opaque = {kOpaque, kOpaque, kOpaque, kOpaque};
    int x = left;
    for (; x + 4 <= right; x += 4) {
        Lanes c0, c1, c2, c3;
        std::memcpy(&c0, &ShownColours[MemoryX(x + dx)][at], sizeof c0);
        std::memcpy(&c1, &ShownColours[MemoryX(x + 1 + dx)][at], sizeof c1);
        std::memcpy(&c2, &ShownColours[MemoryX(x + 2 + dx)][at], sizeof c2);
        std::memcpy(&c3, &ShownColours[MemoryX(x + 3 + dx)][at], sizeof c3);
        const Lanes low01 = __builtin_shufflevector(c0, c1, 0, 4, 1, 5);
        const Lanes low23 = __builtin_shufflevector(c2, c3, 0, 4, 1, 5);
        const Lanes high01 = __builtin_shufflevector(c0, c1, 2, 6, 3, 7);
        const Lanes high23 = __builtin_shufflevector(c2, c3, 2, 6, 3, 7);
        const Lanes line0 = __builtin_shufflevector(low01, low23, 0, 1, 4, 5) | opaque;
        const Lanes line1 = __builtin_shufflevector(low01, low23, 2, 3, 6, 7) | opaque;
        const Lanes line2 = __builtin_shufflevector(high01, high23, 0, 1, 4, 5) | opaque;
        const Lanes line3 = __builtin_shufflevector(high01, high23, 2, 3, 6, 7) | opaque;
        std::memcpy(lines[0] + x, &line0, sizeof line0);
        std::memcpy(lines[1] + x, &line1, sizeof line1);
        std::memcpy(lines[2] + x, &line2, sizeof line2);
        std::memcpy(lines[3] + x, &line3, sizeof line3);
    }
    for (; x < right; ++x) {
        Lanes c;
        std::memcpy(&c, &ShownColours[MemoryX(x + dx)][at], sizeof c);
        for (int i = 0; i < 4; ++i)
            lines[i][x] = c[i] | kOpaque;
    }
}

// Sets the tile row of the picture starting at row `top` (a multiple of 12) across the
// whole width. The memory moves by whole tile rows, so the row is kept whole, twelve rows
// in a row of every column; the order of the columns does not matter.
void CdgDecoder::FillMemoryRow(int top, std::uint8_t index, WindowColour colour) {
    const int at = MemoryY(top);
    std::uint8_t indexes[kCdgTileHeight];
    std::memset(indexes, index, sizeof indexes);
    const Lanes colours = {colour, colour, colour, colour};
    for (int x = 0; x < kCdgWidth; ++x) {
        std::memcpy(&CdgPixels[x][at], indexes, sizeof indexes);
        WindowColour* shown = &ShownColours[x][at];
        std::memcpy(shown, &colours, sizeof colours);
        std::memcpy(shown + 4, &colours, sizeof colours);
        std::memcpy(shown + 8, &colours, sizeof colours);
    }
}

// Sets rows [top, bottom) of the picture's column x in the memory, which may run over
// the memory's last row into its first.
void CdgDecoder::FillMemoryColumn(int x, int top, int bottom, std::uint8_t index,
                                  WindowColour colour) {
    // Presets fill hundreds of columns in one colour: the colours are copied from a run
    // made once per colour rather than set one by one.
    if (!m_fillRunMade || m_fillRun[0] != colour) {
        std::fill(m_fillRun, m_fillRun + kCdgHeight, colour);
        m_fillRunMade = true;
    }
    std::uint8_t* pixels = CdgPixels[MemoryX(x)];
    WindowColour* shown = ShownColours[MemoryX(x)];
    int at = MemoryY(top);
    int count = bottom - top;
    while (count > 0) {
        const int run = std::min(count, kCdgHeight - at);
        std::memset(pixels + at, index, std::size_t(run));
        std::memcpy(shown + at, m_fillRun, std::size_t(run) * sizeof(WindowColour));
        count -= run;
        at = 0;
    }
}

// Fills the rectangle [left, right) x [top, bottom) of CdgScreen: its first line, then
// copies of it.
void CdgDecoder::FillScreen(int left, int top, int right, int bottom, WindowColour colour) {
    if (top >= bottom || left >= right)
        return;
    const std::uint32_t value = colour | kOpaque;
    std::fill(&CdgScreen[top][left], &CdgScreen[top][right], value);
    if (left == 0 && right == kCdgWidth) {
        // Whole lines follow one another: copied in runs that double each time.
        std::uint32_t* const first = &CdgScreen[top][0];
        const std::size_t total = std::size_t(bottom - top) * kCdgWidth;
        for (std::size_t done = kCdgWidth; done < total;) {
            const std::size_t run = std::min(done, total - done);
            std::memcpy(first + done, first, run * sizeof(std::uint32_t));
            done += run;
        }
        return;
    }
    for (int y = top + 1; y < bottom; ++y)
        std::memcpy(&CdgScreen[y][left], &CdgScreen[top][left], std::size_t(right - left) * sizeof(std::uint32_t));
}

void CdgDecoder::MemoryPreset(const std::uint8_t* data) {
    // data[1] is the repeat counter of the preset; every copy is applied alike.
    const std::uint8_t c = data[0] & 0x0F;
    const WindowColour colour = ColourTable[c];
    if (m_scrolling && m_offsetX == 0 && m_offsetY == 0) {
        // A new page with the window in place: the band shows the memory again.
        m_scrolling = false;
        m_screenStale = true;
    }
    if (!(m_interiorUniform && m_interiorIndex == c && m_interiorColour == colour)) {
        for (int x = kCdgInteriorLeft; x < kCdgInteriorRight; ++x)
            FillMemoryColumn(x, kCdgInteriorTop, kCdgInteriorBottom, c, colour);
        if (ScreenInPlace())
            FillScreen(kCdgInteriorLeft, kCdgInteriorTop, kCdgInteriorRight,
                       kCdgInteriorBottom, colour);
        else
            m_screenStale = true;
        m_interiorUniform = true;
        m_interiorIndex = c;
        m_interiorColour = colour;
    }
    m_interiorIndexes = std::uint16_t(1u << c);
    if (!PreRolling)
        PresentScreen();
}

void CdgDecoder::BorderPreset(const std::uint8_t* data) {
    const std::uint8_t c = data[0] & 0x0F;
    const WindowColour colour = ColourTable[c];
    m_borderIndex = c;
    m_borderIndexes = std::uint16_t(1u << c);
    for (int x = 0; x < kCdgWidth; ++x) {
        if (x < kCdgInteriorLeft || x >= kCdgInteriorRight) {
            FillMemoryColumn(x, 0, kCdgHeight, c, colour);
        } else {
            FillMemoryColumn(x, 0, kCdgInteriorTop, c, colour);
            FillMemoryColumn(x, kCdgInteriorBottom, kCdgHeight, c, colour);
        }
    }
    if (ScreenInPlace()) {
        FillScreen(0, 0, kCdgWidth, kCdgInteriorTop, colour);
        FillScreen(0, 0, kCdgInteriorLeft, kCdgInteriorBottom, colour);
        FillScreen(0, kCdgInteriorBottom, kCdgWidth, kCdgHeight, colour);
        FillScreen(kCdgInteriorRight, 0, kCdgWidth, kCdgHeight, colour);
    } else {
        m_screenStale = true;
    }
    if (!PreRolling)
        PresentScreen();
}

// Row and column of a tile instruction. Out-of-range values are folded into the screen the
// way the player always has: row 20 lands on row 4, column 55 on column 23.
void CdgDecoder::SetTilePosition(const std::uint8_t* data) {
    TileRow = data[2] & 0x1F;
    TileColumn = data[3] & 0x3F;
    if (TileRow >= kCdgRows)
        TileRow &= 0x0F;
    if (TileColumn >= kCdgColumns)
        TileColumn &= 0x1F;
    m_interiorUniform = false;
}

namespace {
// Four or sixteen lanes at once; the compiler maps these to the machine's vector unit.
using Lanes32 = std::uint32_t __attribute__((vector_size(16)));
using Lanes8 = std::uint8_t __attribute__((vector_size(16)));
} // namespace

// Works column by column, because CdgPixels and ShownColours keep each column's pixels
// together: lanes hold the tile's twelve lines, and a mask per lane picks colour 1 where
// the column's bit is set (bit value 32 is the leftmost pixel).
void CdgDecoder::TileBlockNormal(const std::uint8_t* data) {
    const std::uint8_t index0 = data[0] & 0x0F;
    const std::uint8_t index1 = data[1] & 0x0F;
    const WindowColour colour0 = ColourTable[index0];
    const WindowColour difference = colour0 ^ ColourTable[index1];
    SetTilePosition(data);
    const int left = MemoryX(TileColumn * kCdgTileWidth); // a whole tile: scrolls move whole tiles
    const int top = MemoryY(TileRow * kCdgTileHeight);
    const std::uint8_t* lines = data + 4;
    Lanes8 lines8 = {};
    std::memcpy(&lines8, lines, kCdgTileHeight);
    const Lanes32 lines32[3] = {
        {lines[0], lines[1], lines[2], lines[3]},
        {lines[4], lines[5], lines[6], lines[7]},
        {lines[8], lines[9], lines[10], lines[11]},
    };
    for (int x = 0; x < kCdgTileWidth; ++x) {
        const std::uint8_t bit = std::uint8_t(32 >> x);
        const Lanes8 set8 = (Lanes8)((lines8 & bit) != 0); // 0xFF where set
        const Lanes8 indexes = index0 ^ (std::uint8_t(index0 ^ index1) & set8);
        std::memcpy(&CdgPixels[left + x][top], &indexes, kCdgTileHeight);
        WindowColour* shown = &ShownColours[left + x][top];
        for (int part = 0; part < 3; ++part) {
            const Lanes32 set = (Lanes32)((lines32[part] & std::uint32_t(bit)) != 0);
            const Lanes32 colours = colour0 ^ (difference & set);
            std::memcpy(shown + 4 * part, &colours, sizeof colours);
        }
    }
    // The same colours row by row for CdgTile: pixels 0-3 and 4-5 of each line.
    const Lanes32 bitsLeft = {32, 16, 8, 4};
    const Lanes32 bitsRight = {2, 1, 0, 0};
    for (int line = 0; line < kCdgTileHeight; ++line) {
        const std::uint32_t bits = lines[line];
        const Lanes32 setLeft = (Lanes32)((bits & bitsLeft) != 0);
        const Lanes32 setRight = (Lanes32)((bits & bitsRight) != 0);
        const Lanes32 leftColours = (colour0 ^ (difference & setLeft)) | kOpaque;
        const Lanes32 rightColours = (colour0 ^ (difference & setRight)) | kOpaque;
        std::memcpy(&CdgTile[line][0], &leftColours, 4 * sizeof(std::uint32_t));
        std::memcpy(&CdgTile[line][4], &rightColours, 2 * sizeof(std::uint32_t));
    }
    NoteTileIndexes(std::uint16_t((1u << index0) | (1u << index1)));
    DrawTile();
}

// Like the normal tile, but each pixel's index is XORed with the chosen colour index.
// Every pixel the tile covers gets its shown colour recorded, right and bottom edges
// included, so a later colour change repaints them all correctly.
//
// A column's twelve indexes are handled as one 8-byte and one 4-byte word: shifting the
// tile's line bytes the same way leaves 0 or 1 in each byte, which times 0xFF is a byte
// mask choosing between the two colour indexes.
void CdgDecoder::TileBlockXor(const std::uint8_t* data) {
    static_assert(std::endian::native == std::endian::little, "byte k of a word is line k");
    constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
    const std::uint8_t index0 = data[0] & 0x0F;
    const std::uint8_t index1 = data[1] & 0x0F;
    SetTilePosition(data);
    const int left = MemoryX(TileColumn * kCdgTileWidth);
    const int top = MemoryY(TileRow * kCdgTileHeight);
    std::uint64_t linesLow;  // lines 0-7, one per byte
    std::uint32_t linesHigh; // lines 8-11
    std::memcpy(&linesLow, data + 4, sizeof linesLow);
    std::memcpy(&linesHigh, data + 12, sizeof linesHigh);
    const std::uint64_t base = kLowBits * index0;
    const std::uint64_t difference = kLowBits * std::uint8_t(index0 ^ index1);
    for (int x = 0; x < kCdgTileWidth; ++x) {
        const int shift = kCdgTileWidth - 1 - x; // bit value 32 is the leftmost pixel
        std::uint8_t* pixels = &CdgPixels[left + x][top];
        std::uint64_t low;
        std::uint32_t high;
        std::memcpy(&low, pixels, sizeof low);
        std::memcpy(&high, pixels + 8, sizeof high);
        low ^= base ^ (difference & (((linesLow >> shift) & kLowBits) * 0xFF));
        high ^= std::uint32_t(base) ^
                (std::uint32_t(difference) & (((linesHigh >> shift) & std::uint32_t(kLowBits)) * 0xFF));
        std::memcpy(pixels, &low, sizeof low);
        std::memcpy(pixels + 8, &high, sizeof high);
        WindowColour* shown = &ShownColours[left + x][top];
        for (int line = 0; line < kCdgTileHeight; ++line) {
            const unsigned i = line < 8 ? unsigned(low >> (8 * line)) & 0x0F
                                        : unsigned(high >> (8 * (line - 8))) & 0x0F;
            const WindowColour colour = ColourTable[i];
            shown[line] = colour;
            CdgTile[line][x] = colour | kOpaque;
        }
    }
    // Each pixel held one of the indexes there before and now holds it XOR index0 or index1.
    const unsigned before = TileInInterior() ? m_interiorIndexes : unsigned(m_interiorIndexes | m_borderIndexes);
    std::uint16_t after = 0;
    for (unsigned i = 0; i < 16; ++i)
        if ((before >> i) & 1)
            after |= std::uint16_t((1u << (i ^ index0)) | (1u << (i ^ index1)));
    NoteTileIndexes(after);
    DrawTile();
}

// Tiles of the outer ring lie partly in the border.
bool CdgDecoder::TileInInterior() const {
    const int left = TileColumn * kCdgTileWidth;
    const int top = TileRow * kCdgTileHeight;
    return left >= kCdgInteriorLeft && left + kCdgTileWidth <= kCdgInteriorRight && top >= kCdgInteriorTop &&
           top + kCdgTileHeight <= kCdgInteriorBottom;
}

void CdgDecoder::NoteTileIndexes(std::uint16_t indexes) {
    m_interiorIndexes |= indexes;
    if (!TileInInterior())
        m_borderIndexes |= indexes;
}

// Puts the tile just written to the memory onto CdgScreen and, unless pre-rolling, onto
// the window. Without fine offsets the tile shows where it was written: CdgTile goes onto
// CdgScreen and the window as it is. With fine offsets in force a tile inside the display
// window shows moved back by the offsets, over up to four tile cells of the screen, and
// each of those cells is drawn on the window whole, from CdgScreen. While the picture
// scrolls, a tile of the outer ring shows only where it comes into the window.
void CdgDecoder::DrawTile() {
    const int left = TileColumn * kCdgTileWidth;
    const int top = TileRow * kCdgTileHeight;
    const bool draw = !PreRolling && Surface;
    if (m_screenStale) { // a scroll moved the whole picture since it was last drawn
        if (draw)
            PresentScreen();
        return;
    }
    if (m_offsetX == 0 && m_offsetY == 0) {
        const bool inWindow = left >= kCdgWindowLeft && left < kCdgWindowRight &&
                              top >= kCdgWindowTop && top < kCdgWindowBottom;
        if (m_scrolling && !inWindow)
            return; // the band shows the border colour
        for (int line = 0; line < kCdgTileHeight; ++line)
            std::memcpy(&CdgScreen[top + line][left], CdgTile[line], sizeof CdgTile[line]);
        if (draw)
            Surface->DrawScaledTile(TileColumn, TileRow, &CdgTile[0][0]);
        return;
    }
    // The part of the display window that shows this memory. A tile of the outer ring can
    // show there too: the last column and row come into the window as the offsets grow.
    const int x0 = std::max(left - m_offsetX, kCdgWindowLeft);
    const int x1 = std::min(left + kCdgTileWidth - m_offsetX, kCdgWindowRight);
    const int y0 = std::max(top - m_offsetY, kCdgWindowTop);
    const int y1 = std::min(top + kCdgTileHeight - m_offsetY, kCdgWindowBottom);
    if (x0 >= x1 || y0 >= y1)
        return;
    RefreshScreen(x0, y0, x1, y1);
    if (!draw)
        return;
    for (int row = y0 / kCdgTileHeight; row <= (y1 - 1) / kCdgTileHeight; ++row)
        for (int column = x0 / kCdgTileWidth; column <= (x1 - 1) / kCdgTileWidth; ++column) {
            for (int line = 0; line < kCdgTileHeight; ++line)
                std::memcpy(m_cell[line], &CdgScreen[row * kCdgTileHeight + line][column * kCdgTileWidth],
                            sizeof m_cell[line]);
            Surface->DrawScaledTile(column, row, &m_cell[0][0]);
        }
}

// Scroll preset (20) and scroll copy (24). data[0]: the preset's colour; data[1]: bits 5-4
// move across (1 right, 2 left, by one tile column), bits 2-0 the fine offset across;
// data[2]: bits 5-4 move down or up (1 down, 2 up, by one tile row), bits 3-0 the fine
// offset down. A move of 3 is not defined and moves nothing; offsets past the last pixel
// of a tile (6-7 across, 12-15 down) are taken as the last (5, 11).
//
// The picture is a ring: a copy brings what left one edge back at the other, corners
// included, so a copy across and down at once wraps the corner diagonally (the picture is
// rolled as a whole). A preset fills the uncovered column or row, or both, with its colour.
// The fine offsets change only which part of the memory the display window shows.
void CdgDecoder::Scroll(const std::uint8_t* data, bool copy) {
    const int across = (data[1] >> 4) & 0x03;
    const int down = (data[2] >> 4) & 0x03;
    const int dx = across == 1 ? kCdgTileWidth : across == 2 ? -kCdgTileWidth : 0;
    const int dy = down == 1 ? kCdgTileHeight : down == 2 ? -kCdgTileHeight : 0;
    const int offsetX = std::min(data[1] & 0x07, kCdgTileWidth - 1);
    const int offsetY = std::min(data[2] & 0x0F, kCdgTileHeight - 1);
    if (dx == 0 && dy == 0 && offsetX == m_offsetX && offsetY == m_offsetY)
        return; // nothing moves
    if (dx != 0 || dy != 0) {
        // The picture moving right by 6 means column x now shows what column x - 6 held:
        // the place of column 0 in the memory moves left by 6.
        m_originX = (m_originX - dx + kCdgWidth) % kCdgWidth;
        m_originY = (m_originY - dy + kCdgHeight) % kCdgHeight;
        m_interiorUniform = false;
        // The move carries border pixels into the interior and back; a preset fills the
        // uncovered edge of both.
        m_interiorIndexes = m_borderIndexes = std::uint16_t(m_interiorIndexes | m_borderIndexes);
        if (!copy)
            m_interiorIndexes = m_borderIndexes = std::uint16_t(m_interiorIndexes | (1u << (data[0] & 0x0F)));
        if (!copy) {
            const std::uint8_t c = data[0] & 0x0F;
            const WindowColour colour = ColourTable[c];
            if (dx != 0) {
                const int first = dx > 0 ? 0 : kCdgWidth - kCdgTileWidth;
                for (int x = first; x < first + kCdgTileWidth; ++x)
                    FillMemoryColumn(x, 0, kCdgHeight, c, colour);
            }
            if (dy != 0)
                FillMemoryRow(dy > 0 ? 0 : kCdgHeight - kCdgTileHeight, c, colour);
        }
    }
    m_offsetX = offsetX;
    m_offsetY = offsetY;
    m_scrolling = true;
    m_screenStale = true;
    if (!PreRolling)
        PresentScreen();
}

void CdgDecoder::LoadColours(const std::uint8_t* data, int base) {
    for (int i = 0; i < 8; ++i) {
        const WindowColour colour = PackColour(data[2 * i], data[2 * i + 1]);
        if (colour != ColourTable[base + i]) {
            ColourTableChanged = true;
            m_changedIndexes |= std::uint16_t(1u << (base + i));
        }
        ColourTable[base + i] = colour;
    }
    // Either half shows at once. Real discs send runs of loads of entries 0-7 with no load
    // of 8-15 between them; waiting for the high half would leave pixels of one index in
    // two colours on the screen. While nothing is drawn (pre-rolling, or no surface) the
    // changes add up and are repainted once, when the screen is next brought up to date.
    // Entries no pixel holds (and that are not the band's) change nothing on the screen.
    if (ColourTableChanged && !PreRolling && Surface) {
        const bool visible = VisibleChanges(m_changedIndexes) != 0 || m_screenStale;
        RepaintColours();
        if (visible)
            PresentScreen();
    }
    ColourTableChanged = false;
}

// Every pixel is written with the colour its index has at that moment, and the table
// changes only through colour loads, so only pixels whose index had its colour changed
// since the last repaint can differ from their shown colour. Those indexes are the ones
// the loads marked, plus any whose entry differs from the table of the last repaint.
namespace {
// True when one of the eight bytes of `word` equals one of the `count` values in `wanted`
// (each broadcast to all eight bytes).
bool AnyByteEquals(std::uint64_t word, const std::uint64_t* wanted, int count) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t t = word ^ wanted[i]; // a zero byte where the value matches
        if ((t - kOnes) & ~t & kHighs)
            return true;
    }
    return false;
}
} // namespace

// Repaints the pixels whose index is in the mask `changed` and whose colour differs from
// the shown one, eight pixels of a column at a time; with a few indexes (the usual case)
// eight pixels that hold none of them are skipped at once. While the screen shows the
// memory in place, the repainted pixels go onto CdgScreen after: a few runs of eight one
// by one, a large part of the picture by working the screen out again line by line.
void CdgDecoder::RepaintIndexes(std::uint16_t changed) {
    std::uint64_t wanted[16];
    int count = 0;
    for (int i = 0; i < 16; ++i)
        if ((changed >> i) & 1)
            wanted[count++] = kEveryByte * std::uint64_t(i);
    const bool skipWords = count <= 4;
    static_assert(kCdgHeight % 8 == 0 && kCdgHeight / 8 <= 32);
    static_assert(std::endian::native == std::endian::little, "byte k of a word is pixel k");
    std::uint32_t runs[kCdgWidth]; // per column, a bit per run of eight pixels repainted
    int repainted = 0;
    for (int x = 0; x < kCdgWidth; ++x) {
        const std::uint8_t* pixels = CdgPixels[x];
        WindowColour* shown = ShownColours[x];
        std::uint32_t columnRuns = 0;
        for (int y0 = 0; y0 < kCdgHeight; y0 += 8) {
            std::uint64_t word;
            std::memcpy(&word, pixels + y0, sizeof word);
            if (skipWords && !AnyByteEquals(word, wanted, count))
                continue;
            // Indexes are 0..15; a pixel of an index that did not change keeps its colour.
            // Most runs of eight hold one index.
            Lanes low, high;
            if (word == (word & 0xFF) * kEveryByte) {
                const WindowColour colour = ColourTable[word & 15];
                low = high = Lanes{colour, colour, colour, colour};
            } else {
                low = Lanes{ColourTable[word & 15], ColourTable[(word >> 8) & 15],
                            ColourTable[(word >> 16) & 15], ColourTable[(word >> 24) & 15]};
                high = Lanes{ColourTable[(word >> 32) & 15], ColourTable[(word >> 40) & 15],
                             ColourTable[(word >> 48) & 15], ColourTable[(word >> 56) & 15]};
            }
            Lanes wasLow, wasHigh;
            std::memcpy(&wasLow, shown + y0, sizeof wasLow);
            std::memcpy(&wasHigh, shown + y0 + 4, sizeof wasHigh);
            const Lanes differ = (low ^ wasLow) | (high ^ wasHigh);
            if ((differ[0] | differ[1] | differ[2] | differ[3]) == 0)
                continue;
            std::memcpy(shown + y0, &low, sizeof low);
            std::memcpy(shown + y0 + 4, &high, sizeof high);
            columnRuns |= 1u << (y0 / 8);
            ++repainted;
        }
        runs[x] = columnRuns;
    }
    if (repainted == 0)
        return;
    if (!ScreenInPlace() || repainted > kCdgWidth * kCdgHeight / 8 / 4) {
        m_screenStale = true;
        return;
    }
    for (int x = 0; x < kCdgWidth; ++x) {
        // The picture's column kept here (the memory is a ring).
        const int pictureX = x >= m_originX ? x - m_originX : x - m_originX + kCdgWidth;
        const WindowColour* shown = ShownColours[x];
        for (std::uint32_t left = runs[x]; left != 0; left &= left - 1) {
            const int y0 = std::countr_zero(left) * 8;
            for (int y = y0; y < y0 + 8; ++y) {
                const int pictureY = y >= m_originY ? y - m_originY : y - m_originY + kCdgHeight;
                CdgScreen[pictureY][pictureX] = shown[y] | kOpaque;
            }
        }
    }
}

void CdgDecoder::RepaintChangedPixels() {
    RepaintColours();
    UpdateScreen();
}

std::uint16_t CdgDecoder::VisibleChanges(std::uint16_t changed) {
    if (m_scrolling && ((changed >> m_borderIndex) & 1))
        m_screenStale = true; // the band shows the border's colour
    return std::uint16_t(changed & (m_interiorIndexes | m_borderIndexes));
}

void CdgDecoder::RepaintColours() {
    std::uint16_t changed = m_changedIndexes;
    for (int i = 0; i < 16; ++i)
        if (ColourTable[i] != m_repaintedTable[i])
            changed |= std::uint16_t(1u << i);
    changed = VisibleChanges(changed);
    if (changed != 0)
        RepaintIndexes(changed);
    m_changedIndexes = 0;
    std::memcpy(m_repaintedTable, ColourTable, sizeof m_repaintedTable);
    // The interior still holds one index, now shown in its current colour.
    m_interiorColour = ColourTable[m_interiorIndex];
}

} // namespace lyrimo
