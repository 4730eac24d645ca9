#include "cdg/cdg_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lyrimo {

namespace {
constexpr std::uint8_t kByteMask = 0x3F; // subcode symbols carry six bits
constexpr std::size_t kDataOffset = 4;   // data[0..15] are bytes 4..19 of a packet
} // namespace

CdgDecoder::CdgDecoder(CdgSurface* surface) : Surface(surface) {
    std::memset(CdgPixels, 0, sizeof CdgPixels);
    std::memset(ShownColours, 0, sizeof ShownColours);
    std::memset(ColourTable, 0, sizeof ColourTable);
    std::fill(&CdgScreen[0][0], &CdgScreen[0][0] + kCdgWidth * kCdgHeight, kOpaque);
    std::fill(&CdgTile[0][0], &CdgTile[0][0] + kCdgTileWidth * kCdgTileHeight, kOpaque);
}

void CdgDecoder::Execute(const std::uint8_t packet[kCdgPacketSize]) {
    std::uint8_t bytes[kCdgPacketSize];
    for (std::size_t i = 0; i < kCdgPacketSize; ++i)
        bytes[i] = packet[i] & kByteMask;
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
    case kScrollCopy:
    case kDefineTransparent:
        break; // recognised; the player does not scroll and has no video to overlay
    default:
        break;
    }
}

void CdgDecoder::PresentScreen() {
    if (Surface)
        Surface->PresentScreen();
}

// Fills the rectangle [left, right) x [top, bottom) of CdgScreen.
void CdgDecoder::FillScreen(int left, int top, int right, int bottom, WindowColour colour) {
    const std::uint32_t value = colour | kOpaque;
    for (int y = top; y < bottom; ++y)
        std::fill(&CdgScreen[y][left], &CdgScreen[y][right], value);
}

void CdgDecoder::MemoryPreset(const std::uint8_t* data) {
    // data[1] is the repeat counter of the preset; every copy is applied alike.
    const std::uint8_t c = data[0] & 0x0F;
    const WindowColour colour = ColourTable[c];
    if (!(m_interiorUniform && m_interiorIndex == c && m_interiorColour == colour)) {
        for (int x = kCdgInteriorLeft; x < kCdgInteriorRight; ++x) {
            std::memset(&CdgPixels[x][kCdgInteriorTop], c, kCdgInteriorBottom - kCdgInteriorTop);
            std::fill(&ShownColours[x][kCdgInteriorTop], &ShownColours[x][kCdgInteriorBottom],
                      colour);
        }
        FillScreen(kCdgInteriorLeft, kCdgInteriorTop, kCdgInteriorRight, kCdgInteriorBottom,
                   colour);
        m_interiorUniform = true;
        m_interiorIndex = c;
        m_interiorColour = colour;
    }
    if (!PreRolling)
        PresentScreen();
}

void CdgDecoder::BorderPreset(const std::uint8_t* data) {
    const std::uint8_t c = data[0] & 0x0F;
    const WindowColour colour = ColourTable[c];
    for (int x = 0; x < kCdgWidth; ++x) {
        if (x < kCdgInteriorLeft || x >= kCdgInteriorRight) {
            std::memset(CdgPixels[x], c, kCdgHeight);
            std::fill(&ShownColours[x][0], &ShownColours[x][kCdgHeight], colour);
        } else {
            std::memset(&CdgPixels[x][0], c, kCdgInteriorTop);
            std::memset(&CdgPixels[x][kCdgInteriorBottom], c, kCdgHeight - kCdgInteriorBottom);
            std::fill(&ShownColours[x][0], &ShownColours[x][kCdgInteriorTop], colour);
            std::fill(&ShownColours[x][kCdgInteriorBottom], &ShownColours[x][kCdgHeight], colour);
        }
    }
    FillScreen(0, 0, kCdgWidth, kCdgInteriorTop, colour);
    FillScreen(0, 0, kCdgInteriorLeft, kCdgInteriorBottom, colour);
    FillScreen(0, kCdgInteriorBottom, kCdgWidth, kCdgHeight, colour);
    FillScreen(kCdgInteriorRight, 0, kCdgWidth, kCdgHeight, colour);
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
    const int left = TileColumn * kCdgTileWidth;
    const int top = TileRow * kCdgTileHeight;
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
    const int left = TileColumn * kCdgTileWidth;
    const int top = TileRow * kCdgTileHeight;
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
    DrawTile();
}

// Copies CdgTile onto CdgScreen and, unless pre-rolling, onto the window.
void CdgDecoder::DrawTile() {
    const int left = TileColumn * kCdgTileWidth;
    const int top = TileRow * kCdgTileHeight;
    for (int line = 0; line < kCdgTileHeight; ++line)
        std::memcpy(&CdgScreen[top + line][left], CdgTile[line], sizeof CdgTile[line]);
    if (!PreRolling && Surface)
        Surface->DrawScaledTile(TileColumn, TileRow, &CdgTile[0][0]);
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
    // two colours on the screen.
    if (ColourTableChanged) {
        RepaintChangedPixels();
        if (!PreRolling)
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
// the shown one. With a few indexes (the usual case) eight pixels are skipped at a time.
void CdgDecoder::RepaintIndexes(std::uint16_t changed) {
    bool check[16];
    std::uint64_t wanted[16];
    int count = 0;
    for (int i = 0; i < 16; ++i) {
        check[i] = (changed >> i) & 1;
        if (check[i])
            wanted[count++] = 0x0101010101010101ull * std::uint64_t(i);
    }
    const bool skipWords = count <= 4;
    static_assert(kCdgHeight % 8 == 0);
    for (int x = 0; x < kCdgWidth; ++x) {
        const std::uint8_t* pixels = CdgPixels[x];
        WindowColour* shown = ShownColours[x];
        for (int y0 = 0; y0 < kCdgHeight; y0 += 8) {
            if (skipWords) {
                std::uint64_t word;
                std::memcpy(&word, pixels + y0, sizeof word);
                if (!AnyByteEquals(word, wanted, count))
                    continue;
            }
            for (int y = y0; y < y0 + 8; ++y) {
                if (!check[pixels[y]])
                    continue;
                const WindowColour colour = ColourTable[pixels[y]];
                if (colour != shown[y]) {
                    shown[y] = colour;
                    CdgScreen[y][x] = colour | kOpaque;
                }
            }
        }
    }
}

void CdgDecoder::RepaintChangedPixels() {
    std::uint16_t changed = m_changedIndexes;
    for (int i = 0; i < 16; ++i)
        if (ColourTable[i] != m_repaintedTable[i])
            changed |= std::uint16_t(1u << i);
    if (changed != 0)
        RepaintIndexes(changed);
    m_changedIndexes = 0;
    std::memcpy(m_repaintedTable, ColourTable, sizeof m_repaintedTable);
    // The interior still holds one index, now shown in its current colour.
    m_interiorColour = ColourTable[m_interiorIndex];
}

} // namespace lyrimo
