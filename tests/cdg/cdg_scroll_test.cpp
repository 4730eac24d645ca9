// Scroll preset (20) and scroll copy (24): the picture moves by whole tiles, the fine
// offsets move the display window over the memory, and the window, the pre-roll and the
// decoder's own pictures all agree on what is shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_writer.h"

using namespace lyrimo;

namespace {

constexpr WindowColour Grey(int level) {
    return WindowColour(level * 16) * 0x010101u;
}

std::array<CdgRgb, 16> GreyTable() {
    std::array<CdgRgb, 16> table{};
    for (int i = 0; i < 16; ++i)
        table[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
    return table;
}

// The window as the player keeps it, at native size: a tile lands on its cell, a whole
// screen replaces everything. What it holds is what the player would show.
struct WindowMirror : CdgSurface {
    // Black at first, as the window is before the first present.
    WindowMirror() { std::fill(&pixels[0][0], &pixels[0][0] + kCdgWidth * kCdgHeight, kOpaque); }
    const CdgDecoder* decoder = nullptr;
    std::uint32_t pixels[kCdgHeight][kCdgWidth];
    struct TileCall {
        int column, row;
    };
    std::vector<TileCall> tiles;
    int presents = 0;
    void DrawScaledTile(int column, int row, const std::uint32_t* tile) override {
        tiles.push_back({column, row});
        for (int line = 0; line < kCdgTileHeight; ++line)
            std::memcpy(&pixels[row * kCdgTileHeight + line][column * kCdgTileWidth],
                        tile + line * kCdgTileWidth, kCdgTileWidth * sizeof(std::uint32_t));
    }
    void PresentScreen() override {
        ++presents;
        std::memcpy(pixels, decoder->CdgScreen, sizeof pixels);
    }
};

class ScrollTest : public ::testing::Test {
protected:
    ScrollTest() { window.decoder = decoder.get(); }
    void Run(const std::uint8_t* packet) { decoder->Execute(packet); }
    void Run(const CdgPacketBytes& packet) { decoder->Execute(packet.data()); }
    void LoadGreys() {
        CdgWriter writer;
        writer.LoadColourTable(GreyTable());
        for (const auto& packet : writer.packets())
            Run(packet);
    }
    std::uint32_t Screen(int x, int y) const { return decoder->CdgScreen[y][x] & 0xFFFFFF; }
    // Every pixel of the window, of CdgScreen and of the decoder's own account agree.
    void ExpectPicturesAgree(const char* when) {
        int differences = 0;
        for (int y = 0; y < kCdgHeight; ++y)
            for (int x = 0; x < kCdgWidth; ++x) {
                const std::uint32_t want = decoder->Displayed(x, y) | kOpaque;
                if (decoder->CdgScreen[y][x] != want || window.pixels[y][x] != want) {
                    if (differences++ < 3)
                        ADD_FAILURE() << when << ": differs at " << x << "," << y;
                }
            }
        EXPECT_EQ(differences, 0) << when;
    }

    WindowMirror window;
    std::unique_ptr<CdgDecoder> decoder = std::make_unique<CdgDecoder>(&window);
};

// Every tile of the screen in its own random pattern of two random colours.
std::vector<CdgPacketBytes> RandomPicture(std::mt19937& random) {
    std::vector<CdgPacketBytes> packets;
    for (int row = 0; row < kCdgRows; ++row)
        for (int column = 0; column < kCdgColumns; ++column) {
            TileLines lines;
            for (auto& line : lines)
                line = std::uint8_t(random() & 0x3F);
            packets.push_back(EncodeTile(TileMode::Normal, int(random() % 16),
                                         int(random() % 16), row, column, lines));
        }
    return packets;
}

struct Move {
    const char* name;
    int across; // data[1] bits 5-4: 1 right, 2 left
    int down;   // data[2] bits 5-4: 1 down, 2 up
    int dx, dy; // how far the picture moves
};

constexpr Move kMoves[] = {
    {"right", 1, 0, 6, 0},      {"left", 2, 0, -6, 0},      {"down", 0, 1, 0, 12},
    {"up", 0, 2, 0, -12},       {"right down", 1, 1, 6, 12}, {"left up", 2, 2, -6, -12},
    {"right up", 1, 2, 6, -12}, {"left down", 2, 1, -6, 12},
};

// Each move, as a copy and as a preset, against the picture moved pixel by pixel: a copy
// rolls the whole 300 x 216 memory round (what leaves one edge comes in at the other,
// corners diagonally), a preset fills what is uncovered with its colour.
TEST_F(ScrollTest, EveryMoveRollsOrFillsTheWholeMemory) {
    std::mt19937 random(99);
    for (const Move& move : kMoves)
        for (const bool copy : {true, false}) {
            SCOPED_TRACE(std::string(move.name) + (copy ? " copy" : " preset"));
            decoder = std::make_unique<CdgDecoder>(&window);
            window.decoder = decoder.get();
            LoadGreys();
            for (const auto& packet : RandomPicture(random))
                Run(packet);
            // Twice, so the second move starts from a memory that is already rolled.
            for (int time = 0; time < 2; ++time) {
                std::uint8_t before[kCdgWidth][kCdgHeight];
                for (int x = 0; x < kCdgWidth; ++x)
                    for (int y = 0; y < kCdgHeight; ++y)
                        before[x][y] = decoder->Pixel(x, y);
                const int presents = window.presents;
                constexpr int kFill = 13;
                Run(copy ? EncodeScrollCopy(move.across << 4, move.down << 4)
                         : EncodeScrollPreset(kFill, move.across << 4, move.down << 4));
                EXPECT_EQ(window.presents, presents + 1); // the whole screen is drawn again
                for (int x = 0; x < kCdgWidth; ++x)
                    for (int y = 0; y < kCdgHeight; ++y) {
                        const int fromX = (x - move.dx + kCdgWidth) % kCdgWidth;
                        const int fromY = (y - move.dy + kCdgHeight) % kCdgHeight;
                        const bool uncovered = (move.dx > 0 && x < 6) ||
                                               (move.dx < 0 && x >= 294) ||
                                               (move.dy > 0 && y < 12) ||
                                               (move.dy < 0 && y >= 204);
                        const int want = !copy && uncovered ? kFill : before[fromX][fromY];
                        ASSERT_EQ(decoder->Pixel(x, y), want) << x << "," << y;
                    }
                ExpectPicturesAgree("after the move");
            }
            // A tile drawn after the moves lands where the instruction says.
            Run(EncodeTile(TileMode::Normal, 0, 9, 5, 7, TileLines{63, 63, 63, 63, 63, 63, 63,
                                                                   63, 63, 63, 63, 63}));
            EXPECT_EQ(decoder->Pixel(42, 60), 9);
            EXPECT_EQ(decoder->Pixel(47, 71), 9);
            EXPECT_EQ(Screen(42, 60), Grey(9));
            ExpectPicturesAgree("after a tile");
        }
}

// A copy across and down at once rolls the corner diagonally: the bottom-right tile comes
// back at the top left, the bottom-left one next to it, the top-right one below it.
// (FFmpeg fills the uncovered row from the row that left without moving it across, and the
// uncovered column from the column that left without moving it down, so it shows the
// top-right tile at the top left. We roll the memory as one picture, as the CD+G standard
// has it.)
TEST_F(ScrollTest, CopyAcrossAndDownRollsTheCornerDiagonally) {
    LoadGreys();
    const std::uint8_t stream[][kCdgPacketSize] = {
        {
            9,        // command: CD+G graphics
            6,        // instruction: tile block, normal
            0, 0,     // parity Q
            0,        // data[0]: colour 0 (index where a bit is clear)
            5,        // data[1]: colour 1 = index 5
            17,       // data[2]: row 17, the bottom row
            49,       // data[3]: column 49, the right-hand column
            63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
            0, 0, 0, 0, // parity P
        },
        {
            9, 6, 0, 0, // CD+G, tile block, normal, parity Q
            0,          // data[0]: colour 0
            9,          // data[1]: colour 1 = index 9
            17,         // data[2]: row 17, the bottom row
            0,          // data[3]: column 0, the left-hand column
            63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
            0, 0, 0, 0, // parity P
        },
        {
            9, 6, 0, 0, // CD+G, tile block, normal, parity Q
            0,          // data[0]: colour 0
            7,          // data[1]: colour 1 = index 7
            0,          // data[2]: row 0, the top row
            49,         // data[3]: column 49, the right-hand column
            63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
            0, 0, 0, 0, // parity P
        },
        {
            9,        // command: CD+G graphics
            24,       // instruction: scroll copy
            0, 0,     // parity Q
            0,        // data[0]: colour (not used by a copy)
            0x10,     // data[1]: bits 5-4 = 1, right by 6; bits 2-0 = 0, no fine offset
            0x10,     // data[2]: bits 5-4 = 1, down by 12; bits 3-0 = 0, no fine offset
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // data[3..15]: not used
            0, 0, 0, 0, // parity P
        },
    };
    for (const auto& packet : stream)
        Run(packet);
    EXPECT_EQ(decoder->Pixel(0, 0), 5);   // from the bottom-right corner (294, 204)
    EXPECT_EQ(decoder->Pixel(5, 11), 5);
    EXPECT_EQ(decoder->Pixel(6, 0), 9);   // from the bottom-left tile (0, 204)
    EXPECT_EQ(decoder->Pixel(0, 12), 7);  // from the top-right tile (294, 0)
    EXPECT_EQ(decoder->Pixel(0, 24), 0);
    // All three are in the band around the display window, which shows the border colour.
    EXPECT_EQ(Screen(0, 0), Grey(0));
    EXPECT_EQ(Screen(6, 0), Grey(0));
    EXPECT_EQ(Screen(0, 12), Grey(0));
    ExpectPicturesAgree("after the copy");
}

// The fine offsets move the display window over the memory and leave the memory alone:
// the window at (6, 12) shows the memory from (6 + across, 12 + down), the band around it
// the border colour, and tiles drawn meanwhile land in the memory where the instruction
// says and show moved by the offsets. (FFmpeg instead moves the memory itself by each
// change of the offsets, right for a growing offset across, and draws later tiles at their
// place plus the offsets; the CD+G standard moves only the shown window, which is what
// makes a scroll by single pixels possible without losing the picture's edges.)
TEST_F(ScrollTest, FineOffsetsMoveTheShownWindowOverTheMemory) {
    LoadGreys();
    const std::uint8_t stream[][kCdgPacketSize] = {
        {
            9, 6, 0, 0, // CD+G, tile block, normal, parity Q
            0,          // data[0]: colour 0
            12,         // data[1]: colour 1 = index 12
            1,          // data[2]: row 1, the first row of the display window
            1,          // data[3]: column 1, its first column: memory x 6..11, y 12..23
            63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
            0, 0, 0, 0, // parity P
        },
        {
            9, 6, 0, 0, // CD+G, tile block, normal, parity Q
            0,          // data[0]: colour 0
            4,          // data[1]: colour 1 = index 4
            0,          // data[2]: row 0 (the outer ring of tiles)
            0,          // data[3]: column 0: memory x 0..5, y 0..11
            63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
            0, 0, 0, 0, // parity P
        },
        {
            9,        // command: CD+G graphics
            24,       // instruction: scroll copy
            0, 0,     // parity Q
            0,        // data[0]: colour (not used by a copy)
            0x03,     // data[1]: bits 5-4 = 0, no move across; bits 2-0 = 3, offset 3
            0x05,     // data[2]: bits 5-4 = 0, no move down; bits 3-0 = 5, offset 5
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // data[3..15]: not used
            0, 0, 0, 0, // parity P
        },
    };
    for (const auto& packet : stream)
        Run(packet);
    EXPECT_EQ(decoder->HorizontalOffset(), 3);
    EXPECT_EQ(decoder->VerticalOffset(), 5);
    EXPECT_EQ(decoder->Pixel(6, 12), 12); // the memory did not move
    EXPECT_EQ(decoder->Pixel(11, 23), 12);
    EXPECT_EQ(Screen(6, 12), Grey(12)); // shows memory (9, 17)
    EXPECT_EQ(Screen(8, 18), Grey(12)); // shows memory (11, 23), the tile's last pixel
    EXPECT_EQ(Screen(9, 12), Grey(0));  // shows memory (12, 17)
    EXPECT_EQ(Screen(6, 19), Grey(0));  // shows memory (9, 24)
    EXPECT_EQ(Screen(5, 11), Grey(0));  // the band: the border colour, not memory (5, 11)
    EXPECT_EQ(Screen(0, 0), Grey(0));
    EXPECT_EQ(window.presents, 1);      // the scroll (the colour load came before any tile)
    ExpectPicturesAgree("after the offsets");

    // A tile inside the window, drawn with the offsets in force, shows over four cells;
    // each cell is drawn on the window whole.
    window.tiles.clear();
    const std::uint8_t inside[kCdgPacketSize] = {
        9, 6, 0, 0, // CD+G, tile block, normal, parity Q
        0,          // data[0]: colour 0
        10,         // data[1]: colour 1 = index 10
        2,          // data[2]: row 2
        2,          // data[3]: column 2: memory x 12..17, y 24..35, shown at x 9..14, y 19..30
        63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
        0, 0, 0, 0, // parity P
    };
    Run(inside);
    EXPECT_EQ(decoder->Pixel(12, 24), 10);
    EXPECT_EQ(Screen(9, 19), Grey(10));
    EXPECT_EQ(Screen(14, 30), Grey(10));
    EXPECT_EQ(Screen(15, 30), Grey(0));
    ASSERT_EQ(window.tiles.size(), 4u);
    EXPECT_EQ(window.tiles[0].column, 1);
    EXPECT_EQ(window.tiles[0].row, 1);
    EXPECT_EQ(window.tiles[3].column, 2);
    EXPECT_EQ(window.tiles[3].row, 2);
    ExpectPicturesAgree("after a tile inside the window");

    // A tile of the outer ring shows only where its edge comes into the window.
    const std::uint8_t ring[kCdgPacketSize] = {
        9, 6, 0, 0, // CD+G, tile block, normal, parity Q
        0,          // data[0]: colour 0
        13,         // data[1]: colour 1 = index 13
        17,         // data[2]: row 17, the bottom row
        49,         // data[3]: column 49: memory x 294..299, y 204..215
        63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
        0, 0, 0, 0, // parity P
    };
    Run(ring);
    EXPECT_EQ(Screen(299, 215), Grey(0)); // not in the band
    EXPECT_EQ(Screen(291, 199), Grey(13)); // memory (294, 204) in the window's corner
    EXPECT_EQ(Screen(293, 203), Grey(13));
    EXPECT_EQ(Screen(290, 199), Grey(0));
    ExpectPicturesAgree("after a tile of the ring");

    // Offsets past a tile's last pixel are taken as the last: 7 across is 5, 15 down is 11.
    Run(EncodeScrollCopy(0x07, 0x0F));
    EXPECT_EQ(decoder->HorizontalOffset(), 5);
    EXPECT_EQ(decoder->VerticalOffset(), 11);
    ExpectPicturesAgree("after the largest offsets");
}

// A disc that scrolls its lyrics up draws the next line into the hidden bottom row of
// tiles, then brings it in with the fine offsets and a scroll up. A player shows that row
// only where it comes into the display window: the band around the window shows the
// border colour while the picture scrolls, until a memory preset starts a new page.
TEST_F(ScrollTest, HiddenRowAndColumnShowOnlyThroughTheWindow) {
    LoadGreys();
    const std::uint8_t page[][kCdgPacketSize] = {
        {
            9, 2, 0, 0, // CD+G, border preset, parity Q
            3,          // data[0]: colour 3
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // data[1..15]: not used
            0, 0, 0, 0, // parity P
        },
        {
            9, 1, 0, 0, // CD+G, memory preset, parity Q
            1,          // data[0]: colour 1
            0,          // data[1]: repeat 0
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // data[2..15]: not used
            0, 0, 0, 0, // parity P
        },
        {
            9, 6, 0, 0, // CD+G, tile block, normal, parity Q
            0,          // data[0]: colour 0
            12,         // data[1]: colour 1 = index 12
            17,         // data[2]: row 17, the hidden bottom row
            10,         // data[3]: column 10: memory x 60..65, y 204..215
            63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
            0, 0, 0, 0, // parity P
        },
        {
            9, 6, 0, 0, // CD+G, tile block, normal, parity Q
            0,          // data[0]: colour 0
            13,         // data[1]: colour 1 = index 13
            5,          // data[2]: row 5
            49,         // data[3]: column 49, the hidden right column: memory x 294..299, y 60..71
            63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, // data[4..15]: every pixel set
            0, 0, 0, 0, // parity P
        },
    };
    for (const auto& packet : page)
        Run(packet);
    // Before any scroll the band shows the memory in place, as it always has.
    EXPECT_EQ(Screen(60, 210), Grey(12));
    EXPECT_EQ(Screen(296, 65), Grey(13));
    EXPECT_FALSE(decoder->Scrolling());

    const std::uint8_t offsets[kCdgPacketSize] = {
        9,    // command: CD+G graphics
        20,   // instruction: scroll preset
        0, 0, // parity Q
        0,    // data[0]: colour 0 (nothing is uncovered)
        0x02, // data[1]: bits 5-4 = 0, no move across; bits 2-0 = 2, offset 2
        0x04, // data[2]: bits 5-4 = 0, no move down; bits 3-0 = 4, offset 4
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // data[3..15]: not used
        0, 0, 0, 0, // parity P
    };
    Run(offsets);
    EXPECT_TRUE(decoder->Scrolling());
    EXPECT_EQ(Screen(58, 200), Grey(12)); // memory (60, 204): the hidden row comes in
    EXPECT_EQ(Screen(63, 203), Grey(12)); // memory (65, 207)
    EXPECT_EQ(Screen(292, 56), Grey(13)); // memory (294, 60): the hidden column comes in
    EXPECT_EQ(Screen(60, 204), Grey(3));  // the band: border colour, not the hidden row
    EXPECT_EQ(Screen(60, 215), Grey(3));
    EXPECT_EQ(Screen(296, 65), Grey(3));
    EXPECT_EQ(Screen(0, 0), Grey(3));
    EXPECT_EQ(Screen(4, 100), Grey(3));   // also where the memory holds the preset colour
    ExpectPicturesAgree("with the offsets");

    const std::uint8_t up[kCdgPacketSize] = {
        9,    // command: CD+G graphics
        20,   // instruction: scroll preset
        0, 0, // parity Q
        6,    // data[0]: colour 6 fills the uncovered bottom row
        0x00, // data[1]: no move across, offset 0
        0x20, // data[2]: bits 5-4 = 2, up by a tile row; offset 0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // data[3..15]: not used
        0, 0, 0, 0, // parity P
    };
    Run(up);
    EXPECT_EQ(Screen(60, 192), Grey(12)); // the line is in the window's last row
    EXPECT_EQ(Screen(60, 210), Grey(3));  // the band, not the preset's colour 6
    EXPECT_EQ(Screen(296, 50), Grey(3));  // the band, not the hidden column moved up
    ExpectPicturesAgree("after the scroll up");

    // The next line goes into the hidden row again: nothing of it shows yet.
    window.tiles.clear();
    window.presents = 0;
    Run(EncodeTile(TileMode::Normal, 0, 14, 17, 20, TileLines{63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}));
    EXPECT_EQ(decoder->Pixel(120, 204), 14);
    EXPECT_TRUE(window.tiles.empty());
    EXPECT_EQ(window.presents, 0);
    EXPECT_EQ(Screen(120, 204), Grey(3));
    // A tile inside the window still shows at once.
    Run(EncodeTile(TileMode::Normal, 0, 14, 3, 20, TileLines{63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}));
    ASSERT_EQ(window.tiles.size(), 1u);
    EXPECT_EQ(Screen(120, 36), Grey(14));

    // A border preset colours the band at once; a colour load of its index does too.
    Run(EncodeBorderPreset(5));
    EXPECT_EQ(Screen(60, 210), Grey(5));
    std::array<CdgRgb, 8> low{};
    for (int i = 0; i < 8; ++i)
        low[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
    low[5] = {9, 9, 9};
    Run(EncodeLoadColours(ColourBank::Low, low));
    EXPECT_EQ(Screen(60, 210), Grey(9));
    ExpectPicturesAgree("after the border's colour changed");

    // A new page with the window in place: the band shows the memory again.
    Run(EncodeMemoryPreset(2));
    EXPECT_FALSE(decoder->Scrolling());
    EXPECT_EQ(Screen(0, 0), Grey(9));     // the border preset's memory
    EXPECT_EQ(Screen(4, 100), Grey(2));   // the memory preset's
    ExpectPicturesAgree("after a new page");
}

// A long random stream of everything, scrolls included, drawn as the player draws it:
// after every packet the window shows what the decoder says is shown, and a pre-roll over
// the same packets ends on the same picture.
TEST_F(ScrollTest, WindowAndPreRollFollowRandomScrolls) {
    std::mt19937 random(4711);
    auto rolled = std::make_unique<CdgDecoder>();
    rolled->PreRolling = true;
    LoadGreys();
    {
        CdgWriter writer;
        writer.LoadColourTable(GreyTable());
        for (const auto& packet : writer.packets())
            rolled->Execute(packet.data());
    }
    for (int i = 0; i < 3000; ++i) {
        CdgPacketBytes packet;
        const unsigned roll = random() % 100;
        TileLines lines;
        for (auto& line : lines)
            line = std::uint8_t(random() & 0x3F);
        // Offsets change now and then, as a disc scrolls by single pixels.
        const int across = int(random() % 3) << 4 | (random() % 4 == 0 ? int(random() % 8) : 0);
        const int down = int(random() % 3) << 4 | (random() % 4 == 0 ? int(random() % 16) : 0);
        if (roll < 50)
            packet = EncodeTile(TileMode::Normal, int(random() % 16), int(random() % 16),
                                int(random() % 18), int(random() % 50), lines);
        else if (roll < 70)
            packet = EncodeTile(TileMode::Xor, int(random() % 16), int(random() % 16),
                                int(random() % 18), int(random() % 50), lines);
        else if (roll < 80)
            packet = EncodeScrollCopy(across, down);
        else if (roll < 90)
            packet = EncodeScrollPreset(int(random() % 16), across, down);
        else if (roll < 94)
            packet = EncodeMemoryPreset(int(random() % 16));
        else if (roll < 96)
            packet = EncodeBorderPreset(int(random() % 16));
        else {
            std::array<CdgRgb, 8> colours{};
            for (auto& colour : colours)
                colour = {std::uint8_t(random() & 15), std::uint8_t(random() & 15),
                          std::uint8_t(random() & 15)};
            packet = EncodeLoadColours(random() % 2 ? ColourBank::Low : ColourBank::High, colours);
        }
        Run(packet);
        rolled->Execute(packet.data());
        if (i % 10 == 0 || packet[1] == CdgDecoder::kScrollCopy ||
            packet[1] == CdgDecoder::kScrollPreset) {
            ExpectPicturesAgree(("packet " + std::to_string(i)).c_str());
            if (HasFailure())
                return;
        }
    }
    rolled->PreRolling = false;
    rolled->RepaintChangedPixels();
    EXPECT_EQ(std::memcmp(rolled->CdgScreen, decoder->CdgScreen, sizeof rolled->CdgScreen), 0);
    for (int x = 0; x < kCdgWidth; ++x)
        for (int y = 0; y < kCdgHeight; ++y)
            ASSERT_EQ(rolled->Pixel(x, y), decoder->Pixel(x, y)) << x << "," << y;
}

} // namespace
