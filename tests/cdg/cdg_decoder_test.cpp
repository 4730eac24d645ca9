// The decoder against hand-built packets. Packets are 24 bytes: command, instruction,
// two parity bytes, data[0..15], four parity bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_writer.h"

using namespace lyrimo;

namespace {

struct RecordingSurface : CdgSurface {
    struct TileCall {
        int column;
        int row;
        std::uint32_t first; // the tile's top-left pixel
    };
    std::vector<TileCall> tiles;
    int presents = 0;
    void DrawScaledTile(int column, int row, const std::uint32_t* tile) override {
        tiles.push_back({column, row, tile[0]});
    }
    void PresentScreen() override { ++presents; }
};

constexpr CdgRgb kBlack{0, 0, 0};
constexpr CdgRgb kWhite{15, 15, 15};
constexpr CdgRgb kRed{15, 0, 0};
constexpr CdgRgb kBlue{0, 0, 15};

constexpr WindowColour Colour(int red, int green, int blue) {
    return WindowColour(red * 16) | WindowColour(green * 16) << 8 | WindowColour(blue * 16) << 16;
}

// A table where index i is grey level i, so every index has its own colour.
std::array<CdgRgb, 16> GreyTable() {
    std::array<CdgRgb, 16> table{};
    for (int i = 0; i < 16; ++i)
        table[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
    return table;
}

TileLines Solid(std::uint8_t bits) {
    TileLines lines;
    lines.fill(bits);
    return lines;
}

class DecoderTest : public ::testing::Test {
protected:
    void Run(const CdgPacketBytes& packet) { decoder->Execute(packet.data()); }
    void Run(std::initializer_list<CdgPacketBytes> packets) {
        for (const auto& packet : packets)
            Run(packet);
    }
    void LoadGreys() {
        CdgWriter writer;
        writer.LoadColourTable(GreyTable());
        for (const auto& packet : writer.packets())
            Run(packet);
    }
    std::uint32_t Screen(int x, int y) const { return decoder->CdgScreen[y][x] & 0xFFFFFF; }
    // Everything the decoder holds, for "changed nothing" checks.
    std::vector<std::uint8_t> Snapshot() const {
        std::vector<std::uint8_t> all;
        auto add = [&](const void* p, std::size_t n) {
            all.insert(all.end(), static_cast<const std::uint8_t*>(p),
                       static_cast<const std::uint8_t*>(p) + n);
        };
        add(decoder->CdgPixels, sizeof decoder->CdgPixels);
        add(decoder->ShownColours, sizeof decoder->ShownColours);
        add(decoder->ColourTable, sizeof decoder->ColourTable);
        add(decoder->CdgScreen, sizeof decoder->CdgScreen);
        add(&decoder->TileRow, sizeof decoder->TileRow);
        add(&decoder->TileColumn, sizeof decoder->TileColumn);
        add(&decoder->ColourTableChanged, sizeof decoder->ColourTableChanged);
        return all;
    }

    RecordingSurface surface;
    std::unique_ptr<CdgDecoder> decoder = std::make_unique<CdgDecoder>(&surface);
};

TEST_F(DecoderTest, StartsBlackAndOpaque) {
    for (int y = 0; y < kCdgHeight; ++y)
        for (int x = 0; x < kCdgWidth; ++x)
            ASSERT_EQ(decoder->CdgScreen[y][x], kOpaque);
    for (WindowColour c : decoder->ColourTable)
        EXPECT_EQ(c, 0u);
}

TEST_F(DecoderTest, PacketsWithoutEffectChangeNothing) {
    LoadGreys();
    Run({EncodeMemoryPreset(3), EncodeBorderPreset(5)});
    Run(EncodeTile(TileMode::Normal, 1, 2, 4, 7, Solid(0x2A)));
    const auto before = Snapshot();
    const int presents = surface.presents;
    const std::size_t tiles = surface.tiles.size();

    CdgPacketBytes notCdgTile = EncodeTile(TileMode::Normal, 9, 9, 1, 1, Solid(0x3F));
    notCdgTile[0] = 8; // command 8 is not CD+G graphics
    const CdgPacketBytes packets[] = {
        EncodeEmpty(),                       // all zero: command 0
        notCdgTile,                          // a tile under another command
        EncodeScrollCopy(0x00, 0x00),        // a scroll that moves nothing, offsets 0
        EncodeScrollPreset(7, 0x30, 0x30),   // move 3 across and down: not defined, nothing
        EncodeDefineTransparent(4),          // recognised, no overlay
        EncodeCdg(0, {1, 2, 3}),             // instruction 0: unknown
        EncodeCdg(7, {1, 2, 3, 4, 5, 6, 7}), // instruction 7: unknown
        EncodeCdg(63, {15, 15}),             // highest six-bit instruction
    };
    for (const auto& packet : packets) {
        Run(packet);
        EXPECT_EQ(Snapshot(), before) << "instruction " << int(packet[1]);
    }
    EXPECT_EQ(surface.presents, presents);
    EXPECT_EQ(surface.tiles.size(), tiles);
}

TEST_F(DecoderTest, EveryByteIsMaskedToSixBits) {
    LoadGreys();
    // Command 0xC9 and instruction 0x46 mask to 9 and 6: a normal tile.
    CdgPacketBytes packet = EncodeTile(TileMode::Normal, 0, 0, 0, 0, Solid(0));
    packet[0] = 0xC9;
    packet[1] = 0x46;
    packet[4] = 0xF0 | 2;  // data[0], colour 0: masked to 0x30 | 2, then & 0x0F = 2
    packet[5] = 0x40 | 7;  // data[1], colour 1: 7
    packet[6] = 0x80 | 3;  // data[2], row: 3
    packet[7] = 0xC0 | 10; // data[3], column: 10
    packet[8] = 0xC0 | 32; // data[4], line 0: only the leftmost pixel set
    Run(packet);
    EXPECT_EQ(decoder->TileRow, 3);
    EXPECT_EQ(decoder->TileColumn, 10);
    EXPECT_EQ(decoder->CdgPixels[60][36], 7);
    EXPECT_EQ(decoder->CdgPixels[61][36], 2);
    EXPECT_EQ(Screen(60, 36), Colour(7, 7, 7));
}

TEST_F(DecoderTest, MemoryPresetFillsOnlyTheInterior) {
    LoadGreys();
    Run(EncodeBorderPreset(4));
    Run(EncodeMemoryPreset(9, 5)); // the repeat counter does not matter
    for (int x = 0; x < kCdgWidth; ++x)
        for (int y = 0; y < kCdgHeight; ++y) {
            const bool interior = x >= 3 && x <= 296 && y >= 6 && y <= 209;
            const int expected = interior ? 9 : 4;
            ASSERT_EQ(decoder->CdgPixels[x][y], expected) << x << "," << y;
            ASSERT_EQ(decoder->ShownColours[x][y], Colour(expected, expected, expected));
            ASSERT_EQ(Screen(x, y), Colour(expected, expected, expected));
        }
    // Both presets; the colour load changed no colour a pixel held (all were index 0).
    EXPECT_EQ(surface.presents, 2);
}

TEST_F(DecoderTest, BorderPresetLeavesTheInterior) {
    LoadGreys();
    Run(EncodeMemoryPreset(2));
    Run(EncodeTile(TileMode::Normal, 0, 15, 0, 0, Solid(0x3F))); // covers x 0..5, y 0..11
    Run(EncodeBorderPreset(11));
    for (int x = 0; x < kCdgWidth; ++x)
        for (int y = 0; y < kCdgHeight; ++y) {
            const bool interior = x >= 3 && x <= 296 && y >= 6 && y <= 209;
            const bool tile = x < 6 && y < 12;
            const int expected = !interior ? 11 : tile ? 15 : 2;
            ASSERT_EQ(decoder->CdgPixels[x][y], expected) << x << "," << y;
            ASSERT_EQ(Screen(x, y), Colour(expected, expected, expected)) << x << "," << y;
        }
}

TEST_F(DecoderTest, RepeatedPresetsAfterChangesStillApply) {
    // The presets a file repeats must each be applied in full once anything has changed.
    LoadGreys();
    Run(EncodeMemoryPreset(1));
    Run(EncodeMemoryPreset(1, 1));
    Run(EncodeTile(TileMode::Xor, 0, 4, 8, 20, Solid(0x3F)));
    Run(EncodeMemoryPreset(1, 2));
    EXPECT_EQ(decoder->CdgPixels[125][100], 1);
    EXPECT_EQ(Screen(125, 100), Colour(1, 1, 1));

    CdgWriter writer;
    auto table = GreyTable();
    table[1] = kRed;
    writer.LoadColourTable(table); // repaints the interior red
    for (const auto& packet : writer.packets())
        Run(packet);
    EXPECT_EQ(Screen(125, 100), Colour(15, 0, 0));
    Run(EncodeMemoryPreset(1, 3));
    EXPECT_EQ(decoder->ShownColours[125][100], Colour(15, 0, 0));
    EXPECT_EQ(Screen(4, 7), Colour(15, 0, 0));
    // The presets, the reload's low half (the first load changed no colour a pixel held,
    // the reload's high half changed nothing), the last preset.
    EXPECT_EQ(surface.presents, 3 + 1 + 1);
}

struct TilePlace {
    int rowByte, columnByte, row, column;
};

TEST_F(DecoderTest, TilePositionsAreFoldedIntoTheScreen) {
    const TilePlace places[] = {
        {0, 0, 0, 0},      {17, 49, 17, 49}, // the last tile in range
        {20, 55, 4, 23},   {18, 50, 2, 18},   // just out of range
        {31, 63, 15, 31},  {0x3F, 0x3F, 15, 31}, // row byte masked to five bits first
    };
    for (const auto& place : places) {
        CdgPacketBytes packet = EncodeTile(TileMode::Normal, 0, 1, 0, 0, Solid(0x3F));
        packet[6] = std::uint8_t(place.rowByte);
        packet[7] = std::uint8_t(place.columnByte);
        Run(packet);
        EXPECT_EQ(decoder->TileRow, place.row) << place.rowByte;
        EXPECT_EQ(decoder->TileColumn, place.column) << place.columnByte;
        EXPECT_EQ(decoder->CdgPixels[place.column * 6][place.row * 12], 1);
        ASSERT_FALSE(surface.tiles.empty());
        EXPECT_EQ(surface.tiles.back().column, place.column);
        EXPECT_EQ(surface.tiles.back().row, place.row);
    }
}

TEST_F(DecoderTest, TileBitsRunFromLeftToRight) {
    LoadGreys();
    TileLines lines{};
    lines[0] = 32;   // leftmost pixel only
    lines[1] = 1;    // rightmost pixel only
    lines[11] = 0x2A; // 101010
    Run(EncodeTile(TileMode::Normal, 3, 12, 2, 5, lines));
    const int left = 30, top = 24;
    EXPECT_EQ(decoder->CdgPixels[left][top], 12);
    EXPECT_EQ(decoder->CdgPixels[left + 1][top], 3);
    EXPECT_EQ(decoder->CdgPixels[left + 5][top + 1], 12);
    EXPECT_EQ(decoder->CdgPixels[left + 4][top + 1], 3);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(decoder->CdgPixels[left + x][top + 11], x % 2 == 0 ? 12 : 3);
    // CdgTile, CdgScreen and ShownColours agree.
    EXPECT_EQ(decoder->CdgTile[0][0], Colour(12, 12, 12) | kOpaque);
    EXPECT_EQ(decoder->CdgTile[1][5], Colour(12, 12, 12) | kOpaque);
    EXPECT_EQ(decoder->CdgTile[1][4], Colour(3, 3, 3) | kOpaque);
    for (int line = 0; line < 12; ++line)
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(decoder->CdgScreen[top + line][left + x], decoder->CdgTile[line][x]);
            EXPECT_EQ(decoder->ShownColours[left + x][top + line] | kOpaque,
                      decoder->CdgTile[line][x]);
        }
    ASSERT_EQ(surface.tiles.size(), 1u);
    EXPECT_EQ(surface.tiles[0].column, 5);
    EXPECT_EQ(surface.tiles[0].row, 2);
    EXPECT_EQ(surface.tiles[0].first, Colour(12, 12, 12) | kOpaque);
}

TEST_F(DecoderTest, XorTileTwiceRestoresThePixels) {
    LoadGreys();
    Run(EncodeMemoryPreset(6));
    Run(EncodeTile(TileMode::Normal, 1, 10, 9, 30, Solid(0x0F)));
    const auto before = Snapshot();
    TileLines pattern{};
    for (int i = 0; i < 12; ++i)
        pattern[std::size_t(i)] = std::uint8_t(i * 5 + 1);
    Run(EncodeTile(TileMode::Xor, 5, 9, 9, 30, pattern));
    EXPECT_EQ(decoder->CdgPixels[180][108], 1 ^ (pattern[0] & 32 ? 9 : 5));
    Run(EncodeTile(TileMode::Xor, 5, 9, 9, 30, pattern));
    EXPECT_EQ(Snapshot(), before);
}

// Each half of the table shows as soon as it is loaded: real discs send runs of low-half
// loads with no high-half load between them.
TEST_F(DecoderTest, EitherColourLoadShowsAtOnce) {
    LoadGreys();
    Run(EncodeMemoryPreset(2));
    Run(EncodeTile(TileMode::Normal, 2, 9, 4, 4, Solid(0x3F))); // index 9 at (24..29, 48..59)
    int presents = surface.presents;

    Run(EncodeLoadColours(ColourBank::Low, {kBlack, kWhite, kRed, kBlue, kBlack, kBlack,
                                            kBlack, kBlack}));
    EXPECT_EQ(decoder->ColourTable[2], Colour(15, 0, 0));
    EXPECT_FALSE(decoder->ColourTableChanged);
    EXPECT_EQ(Screen(100, 100), Colour(15, 0, 0));
    EXPECT_EQ(decoder->ShownColours[100][100], Colour(15, 0, 0));
    EXPECT_EQ(surface.presents, ++presents);

    // A second low load right after it, with no high load between: shown too.
    Run(EncodeLoadColours(ColourBank::Low, {kBlack, kWhite, kBlue, kBlue, kBlack, kBlack,
                                            kBlack, kBlack}));
    EXPECT_EQ(Screen(100, 100), Colour(0, 0, 15));
    EXPECT_EQ(surface.presents, ++presents);

    // The high half alone repaints its own indexes.
    std::array<CdgRgb, 8> high{};
    for (std::size_t i = 0; i < 8; ++i)
        high[i] = GreyTable()[i + 8];
    high[1] = kRed;
    Run(EncodeLoadColours(ColourBank::High, high));
    EXPECT_EQ(Screen(24, 48), Colour(15, 0, 0));
    EXPECT_EQ(Screen(100, 100), Colour(0, 0, 15));
    EXPECT_EQ(surface.presents, ++presents);

    // Loads that change nothing draw nothing, and a pre-roll's loads are repainted once,
    // when it ends, without presenting.
    Run(EncodeLoadColours(ColourBank::High, high));
    EXPECT_EQ(surface.presents, presents);
    decoder->PreRolling = true;
    Run(EncodeLoadColours(ColourBank::Low, {kBlack, kWhite, kRed, kBlue, kBlack, kBlack,
                                            kBlack, kBlack}));
    Run(EncodeLoadColours(ColourBank::Low, {kBlack, kWhite, kWhite, kBlue, kBlack, kBlack,
                                            kBlack, kBlack}));
    decoder->PreRolling = false;
    decoder->RepaintChangedPixels();
    EXPECT_EQ(Screen(100, 100), Colour(15, 15, 15));
    EXPECT_EQ(decoder->ShownColours[100][100], Colour(15, 15, 15));
    EXPECT_EQ(surface.presents, presents);
}

// Colour loads of indexes that no pixel holds leave the screen as it is and present
// nothing; the indexes a tile leaves (an XOR tile's too) and a scroll carries count.
TEST_F(DecoderTest, ColourLoadsOfIndexesNoPixelHoldsDrawNothing) {
    LoadGreys();
    Run(EncodeMemoryPreset(2));
    Run(EncodeBorderPreset(2));
    Run(EncodeTile(TileMode::Normal, 2, 9, 4, 4, Solid(0x3F)));  // index 9 at (24..29, 48..59)
    Run(EncodeTile(TileMode::Xor, 0, 4, 5, 5, Solid(0x3F)));     // 2 ^ 4 = 6 at (30..35, 60..71)
    const auto before = Snapshot();
    const int presents = surface.presents;
    auto table = GreyTable();
    const auto load = [&](int index, CdgRgb colour) {
        table[std::size_t(index)] = colour;
        std::array<CdgRgb, 8> half{};
        const int base = index < 8 ? 0 : 8;
        for (int i = 0; i < 8; ++i)
            half[std::size_t(i)] = table[std::size_t(base + i)];
        Run(EncodeLoadColours(index < 8 ? ColourBank::Low : ColourBank::High, half));
    };

    load(5, kRed);
    load(12, kBlue);
    EXPECT_EQ(surface.presents, presents);
    const auto after = Snapshot();
    EXPECT_TRUE(std::equal(after.begin() + sizeof decoder->CdgPixels + sizeof decoder->ShownColours +
                               sizeof decoder->ColourTable,
                           after.end() - sizeof decoder->TileRow - sizeof decoder->TileColumn -
                               sizeof decoder->ColourTableChanged,
                           before.begin() + sizeof decoder->CdgPixels + sizeof decoder->ShownColours +
                               sizeof decoder->ColourTable))
        << "the screen changed";

    load(6, kRed);
    EXPECT_EQ(Screen(30, 60), Colour(15, 0, 0));
    EXPECT_EQ(surface.presents, presents + 1);
    load(9, kBlue);
    EXPECT_EQ(Screen(24, 48), Colour(0, 0, 15));
    EXPECT_EQ(surface.presents, presents + 2);

    // A tile of the interior's top row, scrolled one tile row up, lies partly in the
    // border, where the next page's memory preset leaves it.
    Run(EncodeTile(TileMode::Normal, 2, 11, 1, 10, Solid(0x3F)));  // (60..65, 12..23)
    Run(EncodeScrollCopy(0, 0x20));
    Run(EncodeMemoryPreset(2));
    const int paged = surface.presents;
    load(11, kBlue);
    EXPECT_EQ(Screen(60, 0), Colour(0, 0, 15));
    EXPECT_EQ(surface.presents, paged + 1);
}

TEST(DecoderWithoutSurface, ColourLoadsShowOnceTheScreenIsBroughtUpToDate) {
    CdgDecoder decoder;
    CdgWriter writer;
    writer.LoadColourTable(GreyTable());
    writer.MemoryPreset(2);
    auto table = GreyTable();
    table[2] = kRed;
    writer.LoadColourTable(table);
    for (const auto& packet : writer.packets())
        decoder.Execute(packet.data());
    decoder.UpdateScreen();
    EXPECT_EQ(decoder.CdgScreen[100][100] & 0xFFFFFF, Colour(15, 0, 0));
    EXPECT_EQ(decoder.Shown(100, 100), Colour(15, 0, 0));
}

struct PackCase {
    std::uint8_t high, low;
    WindowColour expected;
};

TEST(PackColour, SplitsTheTwelveBits) {
    const PackCase cases[] = {
        {0x3F, 0x3F, 0xF0F0F0},          // white: 240, 240, 240
        {0x00, 0x00, 0x000000},          //
        {0x3C, 0x00, 0x0000F0},          // red 15 in the high byte's bits 2-5
        {0x03, 0x30, 0x00F000},          // green 15 spread over both bytes
        {0x00, 0x0F, 0xF00000},          // blue 15 in the low byte's bits 0-3
        {0x02, 0x10, Colour(0, 9, 0)},   // green 1001b
        {0x15, 0x2A, Colour(5, 6, 10)},  // 010101 101010
    };
    for (const auto& c : cases)
        EXPECT_EQ(CdgDecoder::PackColour(c.high, c.low), c.expected)
            << int(c.high) << " " << int(c.low);
}

TEST_F(DecoderTest, ColourChangeAfterXorTileAtTheEdgesRepaintsEveryPixel) {
    LoadGreys();
    Run(EncodeMemoryPreset(0));
    Run(EncodeBorderPreset(0));
    // XOR tiles in the last column (x 294..299) and the last row (y 204..215).
    Run(EncodeTile(TileMode::Xor, 0, 7, 8, 49, Solid(0x3F)));
    Run(EncodeTile(TileMode::Xor, 0, 7, 17, 20, Solid(0x3F)));
    Run(EncodeTile(TileMode::Xor, 0, 7, 17, 49, Solid(0x3F)));
    for (int x : {294, 296, 297, 299})
        EXPECT_EQ(decoder->ShownColours[x][100], Colour(7, 7, 7)) << x;
    for (int y : {204, 208, 210, 215})
        EXPECT_EQ(decoder->ShownColours[120][y], Colour(7, 7, 7)) << y;

    auto table = GreyTable();
    table[7] = kBlue;
    CdgWriter writer;
    writer.LoadColourTable(table);
    for (const auto& packet : writer.packets())
        Run(packet);
    const int points[][2] = {{294, 96}, {299, 107}, {120, 204}, {125, 215},
                             {299, 215}, {294, 204}};
    for (const auto& p : points) {
        EXPECT_EQ(Screen(p[0], p[1]), Colour(0, 0, 15)) << p[0] << "," << p[1];
        EXPECT_EQ(decoder->ShownColours[p[0]][p[1]], Colour(0, 0, 15));
    }
}

TEST_F(DecoderTest, PreRollingDrawsNothingButKeepsThePicture) {
    decoder->PreRolling = true;
    LoadGreys();
    Run(EncodeMemoryPreset(3));
    Run(EncodeBorderPreset(3));
    Run(EncodeTile(TileMode::Normal, 3, 9, 1, 1, Solid(0x3F)));
    Run(EncodeTile(TileMode::Xor, 0, 1, 1, 1, Solid(0x3F)));
    EXPECT_EQ(surface.presents, 0);
    EXPECT_TRUE(surface.tiles.empty());
    EXPECT_EQ(Screen(6, 12), Colour(8, 8, 8));
    EXPECT_EQ(Screen(100, 100), Colour(3, 3, 3));
    decoder->PreRolling = false;
    Run(EncodeTile(TileMode::Xor, 0, 1, 1, 1, Solid(0x3F)));
    EXPECT_EQ(surface.tiles.size(), 1u);
}

// Random packet streams, mostly CD+G with random instructions and bytes: the decoder never
// reads or writes out of bounds (the test build runs with AddressSanitizer), every index
// stays 0..15, and the three pictures agree once the colour table is repainted.
TEST(DecoderRandom, RandomStreamsKeepTheStateConsistent) {
    RecordingSurface surface;
    auto decoder = std::make_unique<CdgDecoder>(&surface);
    std::mt19937 random(20240611);
    const std::uint8_t interesting[] = {1, 2, 6, 20, 24, 28, 30, 31, 38};
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 500; ++i) {
            std::uint8_t packet[kCdgPacketSize];
            for (auto& byte : packet)
                byte = std::uint8_t(random());
            if (random() % 4 != 0)
                packet[0] = 9;
            if (random() % 4 != 0)
                packet[1] = interesting[random() % sizeof interesting];
            decoder->PreRolling = random() % 8 == 0;
            decoder->Execute(packet);
            ASSERT_GE(decoder->TileRow, 0);
            ASSERT_LT(decoder->TileRow, kCdgRows);
            ASSERT_GE(decoder->TileColumn, 0);
            ASSERT_LT(decoder->TileColumn, kCdgColumns);
        }
        decoder->UpdateScreen();
        for (int x = 0; x < kCdgWidth; ++x)
            for (int y = 0; y < kCdgHeight; ++y) {
                ASSERT_LT(decoder->CdgPixels[x][y], 16);
                ASSERT_EQ(decoder->Displayed(x, y) | kOpaque, decoder->CdgScreen[y][x]);
            }
        decoder->RepaintChangedPixels();
        for (int x = 0; x < kCdgWidth; ++x)
            for (int y = 0; y < kCdgHeight; ++y)
                ASSERT_EQ(decoder->Shown(x, y), decoder->ColourTable[decoder->Pixel(x, y)]);
    }
    for (const auto& tile : surface.tiles) {
        ASSERT_LT(tile.column, kCdgColumns);
        ASSERT_LT(tile.row, kCdgRows);
    }
}

} // namespace
