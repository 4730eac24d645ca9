#pragma once
// A CD+G writer of Lyrimo's own, for test fixtures, tools and the demo song: one encoder
// per instruction, empty packets for timing, and lyrics text cut into tiles with a small
// bitmap font so a line can be wiped from one colour to another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cdg/cdg_decoder.h"

namespace lyrimo {

using CdgPacketBytes = std::array<std::uint8_t, kCdgPacketSize>;

// A CD+G colour: three 4-bit channels 0..15.
struct CdgRgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

enum class TileMode { Normal, Xor };
enum class ColourBank { Low, High }; // entries 0-7 (instruction 30) or 8-15 (instruction 31)

// Twelve line bytes of a tile, six pixels each: value 32 is the leftmost pixel.
using TileLines = std::array<std::uint8_t, kCdgTileHeight>;

// --- Single packets. Arguments are put into their fields as given (masked to the field's
// width only where the field is narrower than a byte), so tests can also build odd ones. ---

// A packet of command 9 with the given instruction and data[0..15]; parity bytes are 0.
CdgPacketBytes EncodeCdg(std::uint8_t instruction, const std::array<std::uint8_t, 16>& data);
// A packet that is not CD+G (all zero, as the padding between instructions on a disc).
CdgPacketBytes EncodeEmpty();
CdgPacketBytes EncodeMemoryPreset(int colour, int repeat = 0);
CdgPacketBytes EncodeBorderPreset(int colour);
CdgPacketBytes EncodeTile(TileMode mode, int colour0, int colour1, int row, int column,
                          const TileLines& lines);
CdgPacketBytes EncodeLoadColours(ColourBank bank, const std::array<CdgRgb, 8>& colours);
CdgPacketBytes EncodeScrollPreset(int colour, int horizontal, int vertical);
CdgPacketBytes EncodeScrollCopy(int horizontal, int vertical);
CdgPacketBytes EncodeDefineTransparent(int colour);

// The first packet number shown at or after `ms` of song position.
std::size_t PacketIndexAt(double ms);

// A packet stream under construction.
class CdgWriter {
public:
    void Append(const CdgPacketBytes& packet) { m_packets.push_back(packet); }
    void MemoryPreset(int colour, int repeat = 0) { Append(EncodeMemoryPreset(colour, repeat)); }
    void BorderPreset(int colour) { Append(EncodeBorderPreset(colour)); }
    void Tile(TileMode mode, int colour0, int colour1, int row, int column,
              const TileLines& lines) {
        Append(EncodeTile(mode, colour0, colour1, row, column, lines));
    }
    void LoadColours(ColourBank bank, const std::array<CdgRgb, 8>& colours) {
        Append(EncodeLoadColours(bank, colours));
    }
    // Both halves of the table: entries 0-7, then 8-15 (each repaints what it changed).
    void LoadColourTable(const std::array<CdgRgb, 16>& colours);
    void Empty() { Append(EncodeEmpty()); }
    // Appends empty packets until the stream holds `count` packets.
    void PadTo(std::size_t count);

    std::size_t size() const { return m_packets.size(); }
    const std::vector<CdgPacketBytes>& packets() const { return m_packets; }
    std::vector<std::uint8_t> bytes() const;
    // Writes the stream as a `.cdg` file; on failure returns false with the reason.
    bool WriteFile(const std::string& path, std::string& error) const;

private:
    std::vector<CdgPacketBytes> m_packets;
};

// A line of text as a one-bit picture ready to be cut into tiles. Each character is a 5 x 7
// glyph doubled to 10 x 14 in a cell of 12 x 24 pixels, that is 2 tile columns by 2 tile
// rows. Letters are shown as capitals; characters without a glyph show as blanks.
class TextPicture {
public:
    static constexpr int kCellWidth = 12;
    static constexpr int kCellHeight = 24;
    static constexpr int kTileRows = 2;

    explicit TextPicture(std::string_view text);
    int width() const { return m_width; }
    int tileColumns() const { return m_width / kCdgTileWidth; }
    bool Pixel(int x, int y) const;
    // The line bytes of tile (column, row) of the picture, row 0 or 1.
    TileLines Tile(int column, int row) const;

private:
    int m_width = 0;
    std::vector<std::uint8_t> m_bits; // [y][x], 1 = ink
};

// Draws the whole picture with normal tiles: ink in `ink`, the rest in `paper`, its top-left
// tile at (row, column).
void DrawText(CdgWriter& writer, const TextPicture& text, int row, int column, int paper,
              int ink);
// Wipes one tile column of a drawn picture (both tile rows) with XOR tiles that change the
// ink from index `ink` to index `sung` and leave the paper alone.
void WipeTextColumn(CdgWriter& writer, const TextPicture& text, int pictureColumn, int row,
                    int column, int ink, int sung);

} // namespace lyrimo
