#pragma once
// The CD+G packet decoder: runs 24-byte subcode packets against a 300 x 216 screen of
// 4-bit colour indexes with a table of 16 colours.
//
// The decoder keeps three pictures in step: the index screen `CdgPixels`, the native-size
// picture `CdgScreen` in window colours, and the window, which it reaches only through a
// `CdgSurface` (one scaled tile after a tile instruction, the whole screen after presets,
// scrolls and colour changes). `ShownColours` remembers the colour last put on the screen
// for each pixel, so a colour change repaints only the pixels whose colour really changed.
//
// Scrolling. The screen memory (`CdgPixels`, `ShownColours`) is a ring: a scroll moves the
// whole picture by one tile column (6 pixels) or one tile row (12 pixels), and what leaves
// one edge comes back at the other (scroll copy) or is replaced by one colour (scroll
// preset). The decoder does not move the pixels: it moves the place where the picture's
// first column and row are kept, so a scroll costs next to nothing. `Pixel` and `Shown`
// address the memory as the instructions do. The fine offsets (0-5 across, 0-11 down) move
// the display window, the 288 x 192 pixels inside the border, over the memory: the window
// at (6, 12) shows the memory from (6 + across, 12 + down). `CdgScreen` is that displayed
// picture. With no scroll instruction the memory is kept in place and `CdgScreen` is the
// memory in window colours, pixel for pixel, the band around the window included.
//
// Once the picture scrolls, the band around the window shows the border colour (that of
// the last border preset) instead of the memory there: a disc that scrolls draws its next
// line into the hidden outer ring of tiles before bringing it in, and a CD+G player shows
// that ring only as it comes into the window. The band shows the memory again from the
// next memory preset made with the window in place (a new page), so a stream that never
// scrolls is drawn exactly as before.
//
// No Qt and no I/O here: the caller feeds packets (see cdg/cdg_file.h for the file and the
// pacing). The object is about 600 KB; allocate it on the heap. The pixel buffers are
// public for the window to read; only the decoder writes them (the repaint relies on it).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lyrimo {

constexpr int kCdgWidth = 300;         // pixels, left to right
constexpr int kCdgHeight = 216;        // pixels, top to bottom
constexpr int kCdgTileWidth = 6;       // pixels per tile column
constexpr int kCdgTileHeight = 12;     // pixels per tile row
constexpr int kCdgColumns = 50;        // tile columns 0..49
constexpr int kCdgRows = 18;           // tile rows 0..17
constexpr std::size_t kCdgPacketSize = 24;

// Copies a packet keeping the six bits each subcode symbol carries. In three words rather
// than symbol by symbol: every packet of a song passes through here.
inline void MaskPacket(const std::uint8_t* in, std::uint8_t* out) {
    static_assert(kCdgPacketSize == 3 * sizeof(std::uint64_t));
    constexpr std::uint64_t kSymbolBits = 0x3F3F3F3F3F3F3F3Full;
    std::uint64_t a, b, c;
    std::memcpy(&a, in, sizeof a);
    std::memcpy(&b, in + 8, sizeof b);
    std::memcpy(&c, in + 16, sizeof c);
    a &= kSymbolBits;
    b &= kSymbolBits;
    c &= kSymbolBits;
    std::memcpy(out, &a, sizeof a);
    std::memcpy(out + 8, &b, sizeof b);
    std::memcpy(out + 16, &c, sizeof c);
}

// The interior of the screen; everything outside it is the border.
constexpr int kCdgInteriorLeft = 3;    // first interior x
constexpr int kCdgInteriorRight = 297; // one past the last interior x
constexpr int kCdgInteriorTop = 6;     // first interior y
constexpr int kCdgInteriorBottom = 210; // one past the last interior y

// The display window: the 48 x 16 tiles inside the outer ring of tiles. The fine offsets of
// the scroll instructions move it over the memory.
constexpr int kCdgWindowLeft = 6;
constexpr int kCdgWindowRight = 294;
constexpr int kCdgWindowTop = 12;
constexpr int kCdgWindowBottom = 204;

// A window colour: red in bits 0-7, green in bits 8-15, blue in bits 16-23.
using WindowColour = std::uint32_t;

// The top byte every pixel of `CdgScreen` and `CdgTile` carries, so that the buffers read as
// opaque RGBX8888 images (bytes R, G, B, X in memory on a little-endian machine).
constexpr std::uint32_t kOpaque = 0xFF000000u;

// What the decoder draws on. The window implements it; tests and tools may pass their own.
struct CdgSurface {
    virtual ~CdgSurface() = default;
    // Stretch one 6 x 12 tile (row-major, stride 6, window colours with the top byte set)
    // over the scaled tile and draw it at (scaled width x column, scaled height x row).
    virtual void DrawScaledTile(int column, int row, const std::uint32_t* tile) = 0;
    // Stretch `CdgScreen` over the back buffer and draw that on the window.
    virtual void PresentScreen() = 0;
};

class CdgDecoder {
public:
    explicit CdgDecoder(CdgSurface* surface = nullptr);

    // Masks every byte of the packet with 0x3F and runs it. Only command 9 (CD+G graphics)
    // does anything; every other packet is consumed without effect.
    void Execute(const std::uint8_t packet[kCdgPacketSize]);

    // Puts every pixel whose colour no longer matches `ShownColours` onto `CdgScreen`.
    void RepaintChangedPixels();

    // Hands the whole screen to the surface (if there is one), bringing `CdgScreen` up to
    // date first. The decoder calls it itself after presets, scrolls and colour changes,
    // but never while `PreRolling` is set.
    void PresentScreen();

    // Brings `CdgScreen` (and `ShownColours`) up to date. The decoder works the picture out
    // only when it is about to be drawn: scrolls and colour loads run while pre-rolling or
    // with no surface leave it behind until this is called (RepaintChangedPixels and
    // PresentScreen call it too).
    void UpdateScreen();

    // Where column x and row y of the picture are kept in CdgPixels and ShownColours.
    int MemoryX(int x) const {
        const int at = x + m_originX;
        return at >= kCdgWidth ? at - kCdgWidth : at;
    }
    int MemoryY(int y) const {
        const int at = y + m_originY;
        return at >= kCdgHeight ? at - kCdgHeight : at;
    }
    // The screen memory as the instructions address it, wherever scrolls have left it in
    // `CdgPixels` and `ShownColours`: x = 0..299, y = 0..215.
    std::uint8_t Pixel(int x, int y) const { return CdgPixels[MemoryX(x)][MemoryY(y)]; }
    WindowColour Shown(int x, int y) const { return ShownColours[MemoryX(x)][MemoryY(y)]; }
    // The colour the picture shows at (x, y): inside the display window the memory moved by
    // the fine offsets; elsewhere the memory in place, or the border colour while the
    // picture scrolls (see `Scrolling`).
    WindowColour Displayed(int x, int y) const;
    // True from a scroll instruction that moved the picture or its display window until
    // the next memory preset made with the window in place: the band around the window
    // then shows the border colour.
    bool Scrolling() const { return m_scrolling; }
    // The fine offsets of the last scroll: 0..5 across, 0..11 down.
    int HorizontalOffset() const { return m_offsetX; }
    int VerticalOffset() const { return m_offsetY; }

    // Two masked data bytes of a colour load to a window colour; each 4-bit channel v
    // becomes v x 16 (0, 16, ..., 240).
    static constexpr WindowColour PackColour(std::uint8_t high, std::uint8_t low) {
        const std::uint32_t red = (high >> 2) & 0x0Fu;
        const std::uint32_t green = ((high & 0x03u) << 2) | ((low >> 4) & 0x03u);
        const std::uint32_t blue = low & 0x0Fu;
        return red * 16 + (green * 16) * 256 + (blue * 16) * 65536;
    }

    // --- Decoder state. Created zeroed (all black); never reset between songs. ---

    // Colour index 0..15 of each pixel, addressed [x][y] (moved round by scrolls: see
    // `Pixel`).
    std::uint8_t CdgPixels[kCdgWidth][kCdgHeight];
    // The colour each pixel was last put on the screen in, addressed [x][y] like CdgPixels.
    WindowColour ShownColours[kCdgWidth][kCdgHeight];
    WindowColour ColourTable[16];
    // Set by a colour load that changed an entry; cleared once the change is repainted.
    bool ColourTableChanged = false;
    // The tile addressed by the last tile instruction: row 0..17, column 0..49.
    int TileRow = 0;
    int TileColumn = 0;

    // The screen at its native size, ROW-MAJOR [y][x] with stride 300, window colours with
    // the top byte 0xFF: the window wraps it as QImage(..., QImage::Format_RGBX8888) without
    // a copy.
    std::uint32_t CdgScreen[kCdgHeight][kCdgWidth];
    // The last tile drawn, row-major [line][x], same colour form as `CdgScreen`.
    std::uint32_t CdgTile[kCdgTileHeight][kCdgTileWidth];

    // Set while skipping ahead to a start cue: nothing is drawn through the surface then.
    bool PreRolling = false;
    // Where tiles and whole screens go; may be null (nothing is drawn).
    CdgSurface* Surface = nullptr;

    // Instruction codes of command 9.
    static constexpr std::uint8_t kCommandCdg = 9;
    static constexpr std::uint8_t kMemoryPreset = 1;
    static constexpr std::uint8_t kBorderPreset = 2;
    static constexpr std::uint8_t kTileBlockNormal = 6;
    static constexpr std::uint8_t kScrollPreset = 20;
    static constexpr std::uint8_t kScrollCopy = 24;
    static constexpr std::uint8_t kDefineTransparent = 28;
    static constexpr std::uint8_t kLoadColoursLow = 30;  // entries 0-7
    static constexpr std::uint8_t kLoadColoursHigh = 31; // entries 8-15
    static constexpr std::uint8_t kTileBlockXor = 38;

private:
    void MemoryPreset(const std::uint8_t* data);
    void BorderPreset(const std::uint8_t* data);
    void TileBlockNormal(const std::uint8_t* data);
    void TileBlockXor(const std::uint8_t* data);
    void LoadColours(const std::uint8_t* data, int base);
    void Scroll(const std::uint8_t* data, bool copy);
    void SetTilePosition(const std::uint8_t* data);
    void DrawTile();
    void RepaintColours();
    void RepaintIndexes(std::uint16_t changed);
    void FillScreen(int left, int top, int right, int bottom, WindowColour colour);
    void FillMemoryColumn(int x, int top, int bottom, std::uint8_t index, WindowColour colour);
    void FillMemoryRow(int top, std::uint8_t index, WindowColour colour);
    void RefreshScreen(int left, int top, int right, int bottom);
    void RefreshBand(std::uint32_t* line, int y, int left, int right);
    void RefreshBand4(int y, int left, int right);
    void CopyShown(std::uint32_t* line, int row, int left, int right, int dx);
    void CopyShown4(int y, int row, int left, int right, int dx);

    // True when CdgScreen shows the memory in place and is up to date, so that drawing
    // writes it at the instruction's own coordinates.
    bool ScreenInPlace() const {
        return !m_screenStale && !m_scrolling; // the fine offsets are 0 unless scrolling
    }

    // Where the picture's pixel (0, 0) is kept: a multiple of 6 across and of 12 down.
    int m_originX = 0;
    int m_originY = 0;
    // The fine offsets of the display window.
    int m_offsetX = 0;
    int m_offsetY = 0;
    // Set when CdgScreen no longer shows the memory and must be worked out again whole.
    bool m_screenStale = false;
    // See Scrolling(); the band then shows ColourTable[m_borderIndex]. Always set while a
    // fine offset is in force.
    bool m_scrolling = false;
    std::uint8_t m_borderIndex = 0; // the colour of the last border preset
    // A column's worth of one colour, copied by the fills (made at the first fill of
    // each colour).
    WindowColour m_fillRun[kCdgHeight];
    bool m_fillRunMade = false;
    // One tile cell of CdgScreen, handed to the surface while fine offsets are in force.
    std::uint32_t m_cell[kCdgTileHeight][kCdgTileWidth] = {};

    // Colour of the interior after the last memory preset, while nothing has written to
    // the interior since: a repeated preset of the same colour then has nothing to do.
    // Real files send every preset many times in a row.
    bool m_interiorUniform = false;
    std::uint8_t m_interiorIndex = 0;
    WindowColour m_interiorColour = 0;

    // Table entries changed by colour loads since the last repaint (bit i = index i), and
    // the table as it stood then: together they tell which indexes a repaint must visit.
    std::uint16_t m_changedIndexes = 0;
    WindowColour m_repaintedTable[16] = {};

    // The indexes the pixels of the interior and of the border may hold (bit i = index i;
    // at least those that are there). A colour load of an index no pixel holds changes
    // nothing on the screen: it needs no repaint and no present.
    std::uint16_t m_interiorIndexes = 1;
    std::uint16_t m_borderIndexes = 1;
    // Adds what a tile just written may have left at (TileColumn, TileRow).
    void NoteTileIndexes(std::uint16_t indexes);
    bool TileInInterior() const;
    // The indexes a repaint has to visit for the entries in `changed`; marks the screen for
    // working out again when only the band's colour (while scrolling) changed.
    std::uint16_t VisibleChanges(std::uint16_t changed);
};

} // namespace lyrimo
