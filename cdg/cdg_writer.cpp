/*
 * Encodes CD+G packets, collects them into a stream and turns text into tiles. The encoders mask
 * their arguments into data fields and leave the packet layout to EncodeCdg; the writer appends
 * the results, and a packet's place in the stream sets when it is shown. Text is first drawn into
 * a one-bit picture, which is then cut into tile bytes, both for the normal tiles that draw it and
 * for the XOR tiles that recolour it. A wipe works only on a picture already drawn at the same
 * place, because XOR alters the colours it finds there.
 */
#include "cdg/cdg_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cdg/cdg_file.h"

namespace lyrimo {

namespace {

// Command and instruction take bytes 0 and 1 and two parity bytes follow, so the data starts at 4.
constexpr std::size_t kDataOffset = 4;

// Values out of range wrap instead of being clamped: colour 17 becomes 1 under mask 0x0F, and -1
// becomes 63 under 0x3F.
std::uint8_t Field(int value, int mask) { return std::uint8_t(value & mask); }

// The font: 5 x 7 glyphs drawn with '#' for ink.
struct Glyph {
    char character;
    // Each row needs five characters, as TextPicture reads indices 0 to 4 without checking the
    // length.
    const char* rows[7];
};

// clang-format off
constexpr Glyph kGlyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'\'', {"  #  ", "  #  ", " #   ", "     ", "     ", "     ", "     "}},
    {'-', {"     ", "     ", "     ", " ### ", "     ", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'&', {" #   ", "# #  ", "# #  ", " #   ", "# # #", "#  # ", " ## #"}},
};
// clang-format on

const Glyph* FindGlyph(char c) {
    // Folding to capitals lets one set of glyphs serve both cases. A character not in the table,
    // the space included, gives null, which TextPicture leaves blank.
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    for (const Glyph& glyph : kGlyphs)
        if (glyph.character == c)
            return &glyph;
    return nullptr;
}

} // namespace

CdgPacketBytes EncodeCdg(std::uint8_t instruction, const std::array<std::uint8_t, 16>& data) {
    // Starting from zeros is what leaves the parity bytes at 0. The data is copied unmasked, so
    // limiting each field is up to the caller.
    CdgPacketBytes packet{};
    packet[0] = CdgDecoder::kCommandCdg;
    packet[1] = instruction;
    std::memcpy(packet.data() + kDataOffset, data.data(), data.size());
    return packet;
}

CdgPacketBytes EncodeEmpty() { return CdgPacketBytes{}; }

CdgPacketBytes EncodeMemoryPreset(int colour, int repeat) {
    // Data bytes left out of the braces are zero, here and in the other short lists below.
    return EncodeCdg(CdgDecoder::kMemoryPreset, {Field(colour, 0x0F), Field(repeat, 0x0F)});
}

CdgPacketBytes EncodeBorderPreset(int colour) {
    return EncodeCdg(CdgDecoder::kBorderPreset, {Field(colour, 0x0F)});
}

CdgPacketBytes EncodeTile(TileMode mode, int colour0, int colour1, int row, int column,
                          const TileLines& lines) {
    // The masks allow rows to 31 and columns to 63, beyond the 18 by 50 tiles of the screen, so a
    // position off the screen is encoded as given.
    std::array<std::uint8_t, 16> data{Field(colour0, 0x0F), Field(colour1, 0x0F),
                                      Field(row, 0x1F), Field(column, 0x3F)};
    // The twelve line bytes fill data 4 to 15, right behind the four header fields.
    for (int line = 0; line < kCdgTileHeight; ++line)
        data[std::size_t(4 + line)] = Field(lines[std::size_t(line)], 0x3F);
    return EncodeCdg(mode == TileMode::Xor ? CdgDecoder::kTileBlockXor
                                           : CdgDecoder::kTileBlockNormal,
                     data);
}

CdgPacketBytes EncodeLoadColours(ColourBank bank, const std::array<CdgRgb, 8>& colours) {
    std::array<std::uint8_t, 16> data{};
    for (std::size_t i = 0; i < 8; ++i) {
        const int red = colours[i].red & 0x0F;
        const int green = colours[i].green & 0x0F;
        const int blue = colours[i].blue & 0x0F;
        // Twelve colour bits are spread over two six-bit values, with green split between them.
        // Red 15, green 6, blue 3 gives 60 + 1 = 61, then 32 + 3 = 35.
        data[2 * i] = std::uint8_t((red << 2) | (green >> 2));
        data[2 * i + 1] = std::uint8_t(((green & 0x03) << 4) | blue);
    }
    return EncodeCdg(bank == ColourBank::Low ? CdgDecoder::kLoadColoursLow
                                             : CdgDecoder::kLoadColoursHigh,
                     data);
}

// Each scroll argument is the whole six-bit field, so the caller has to combine the scroll command
// and the offset beforehand.
CdgPacketBytes EncodeScrollPreset(int colour, int horizontal, int vertical) {
    return EncodeCdg(CdgDecoder::kScrollPreset,
                     {Field(colour, 0x0F), Field(horizontal, 0x3F), Field(vertical, 0x3F)});
}

CdgPacketBytes EncodeScrollCopy(int horizontal, int vertical) {
    // The leading 0 fills the place of the colour, which a copy does not use, and keeps the two
    // scroll fields at the same positions as in a scroll preset.
    return EncodeCdg(CdgDecoder::kScrollCopy,
                     {0, Field(horizontal, 0x3F), Field(vertical, 0x3F)});
}

CdgPacketBytes EncodeDefineTransparent(int colour) {
    return EncodeCdg(CdgDecoder::kDefineTransparent, {Field(colour, 0x0F)});
}

std::size_t PacketIndexAt(double ms) {
    // Positions up to zero end here, so a negative time never reaches the conversion to an
    // unsigned index.
    if (ms <= 0)
        return 0;
    return std::size_t(PacketsDueAt(static_cast<long double>(ms)));
}

// Entry 8 of the table becomes entry 0 of the high bank. The call appends two packets, which count
// towards the timing of whatever follows.
void CdgWriter::LoadColourTable(const std::array<CdgRgb, 16>& colours) {
    std::array<CdgRgb, 8> low{};
    std::array<CdgRgb, 8> high{};
    for (std::size_t i = 0; i < 8; ++i) {
        low[i] = colours[i];
        high[i] = colours[i + 8];
    }
    LoadColours(ColourBank::Low, low);
    LoadColours(ColourBank::High, high);
}

// Never shortens the stream: a count already reached adds nothing. Padding to PacketIndexAt(ms)
// puts the next packet at that time, or later if the stream has already run past it.
void CdgWriter::PadTo(std::size_t count) {
    while (m_packets.size() < count)
        Empty();
}

// Packets are joined in order without a header, so packet i starts at byte i * kCdgPacketSize.
std::vector<std::uint8_t> CdgWriter::bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(m_packets.size() * kCdgPacketSize);
    for (const CdgPacketBytes& packet : m_packets)
        out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

bool CdgWriter::WriteFile(const std::string& path, std::string& error) const {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const std::vector<std::uint8_t> data = bytes();
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // Saved at once, because fclose may overwrite errno before the reason for a failed write is
    // reported.
    const int savedErrno = errno;
    // Closing flushes what stdio still buffers, so a full disk may show up only here; success
    // needs both results.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

// Every byte of the text takes one cell, so a UTF-8 character of two bytes leaves two blanks. The
// size of m_bits is computed from m_width, which must therefore stay declared first in the class.
// Empty text gives width 0 and no tiles.
TextPicture::TextPicture(std::string_view text)
    : m_width(int(text.size()) * kCellWidth),
      m_bits(std::size_t(m_width) * kCellHeight, 0) {
    // The doubled glyph (10 x 14) sits one pixel from the cell's left and five from its top.
    constexpr int kLeft = 1;
    // A full glyph covers x 1 to 10 and y 5 to 18 of its cell, so it crosses the tile edges at x =
    // 6 and y = 12 and needs all four tiles.
    constexpr int kTop = 5;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Glyph* glyph = FindGlyph(text[i]);
        if (!glyph)
            continue;
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                if (glyph->rows[gy][gx] != '#')
                    continue;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // For the second character, i = 1, the last glyph column gives x = 12 + 1
                        // + 8 + 1 = 22 at dx = 1.
                        const int x = int(i) * kCellWidth + kLeft + 2 * gx + dx;
                        const int y = kTop + 2 * gy + dy;
                        m_bits[std::size_t(y * m_width + x)] = 1;
                    }
            }
    }
}

// Anything outside the picture reads as paper, so a tile past its edge comes out empty. Without
// the check on x, a position past the right edge would read from the next row of the flat array.
bool TextPicture::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= kCellHeight)
        return false;
    return m_bits[std::size_t(y * m_width + x)] != 0;
}

TileLines TextPicture::Tile(int column, int row) const {
    TileLines lines{};
    for (int line = 0; line < kCdgTileHeight; ++line) {
        std::uint8_t bits = 0;
        // The top bar of an E fills x 1 to 10: its left tile gets 16 + 8 + 4 + 2 + 1 = 31 and its
        // right tile 32 + 16 + 8 + 4 + 2 = 62.
        for (int x = 0; x < kCdgTileWidth; ++x)
            if (Pixel(column * kCdgTileWidth + x, row * kCdgTileHeight + line))
                bits |= std::uint8_t(32 >> x);
        lines[std::size_t(line)] = bits;
    }
    return lines;
}

void DrawText(CdgWriter& writer, const TextPicture& text, int row, int column, int paper,
              int ink) {
    // Blank tiles are sent too, so paper replaces whatever was underneath. The upper tile row goes
    // out before the lower one, at four packets per character: ten characters cost 40 packets.
    for (int r = 0; r < TextPicture::kTileRows; ++r)
        for (int c = 0; c < text.tileColumns(); ++c)
            writer.Tile(TileMode::Normal, paper, ink, row + r, column + c, text.Tile(c, r));
}

void WipeTextColumn(CdgWriter& writer, const TextPicture& text, int pictureColumn, int row,
                    int column, int ink, int sung) {
    // Colour 0 leaves the paper as it is, while ink ^ sung turns one index into the other: from 1
    // to 3 the tile carries 2, and 1 ^ 2 = 3. A second wipe of the same column would turn it back.
    // Each call appends two packets.
    for (int r = 0; r < TextPicture::kTileRows; ++r)
        writer.Tile(TileMode::Xor, 0, ink ^ sung, row + r, column + pictureColumn,
                    text.Tile(pictureColumn, r));
}

} // namespace lyrimo
