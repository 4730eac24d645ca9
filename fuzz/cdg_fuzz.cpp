// The CD+G decoder and the .cdg reader: the input is a .cdg file. It is run twice: its
// raw bytes packet by packet straight into a decoder that draws nowhere (so it works the
// picture out once, at the end), and as a file through the reader with a pre-roll to the
// middle and then packet by packet to the end, drawing each change as the player does.
// Both must come to the same picture. After each run the three pictures must agree: every pixel shows the colour
// its index has, and the native-size screen holds what the decoder says it shows (the
// memory moved by the scroll offsets inside the display window, the border colour around
// it while the picture scrolls), worked out here from the memory and checked against the
// decoder's own Displayed.
// The two decoders (600 KB each) are made once and constructed afresh in place for each
// input (and the reader keeps its buffer): a new allocation of that size costs more than
// the decoding of most inputs.

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_file.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace lyrimo;

// Checks where the decoder draws: every tile lies on the screen.
struct CheckingSurface : CdgSurface {
    void DrawScaledTile(int column, int row, const std::uint32_t* tile) override
    {
        FUZZ_CHECK(column >= 0 && column < kCdgColumns);
        FUZZ_CHECK(row >= 0 && row < kCdgRows);
        FUZZ_CHECK(tile != nullptr);
    }
    void PresentScreen() override { ++presented; }
    long presented = 0;
};

// The picture the decoder should show, worked out here from the memory: inside the display
// window the memory moved by the fine offsets, elsewhere the memory in place, or the border
// colour while the picture scrolls. Where each column and row is kept is asked once per
// column and row, not per pixel.
struct Expected {
    explicit Expected(const CdgDecoder& decoder)
        : d(decoder), dx(decoder.HorizontalOffset()), dy(decoder.VerticalOffset()),
          scrolling(decoder.Scrolling()), band(decoder.Displayed(0, 0))
    {
        for (int x = 0; x < kCdgWidth; ++x)
            columns[x] = decoder.MemoryX(x);
        for (int y = 0; y < kCdgHeight; ++y)
            rows[y] = decoder.MemoryY(y);
    }
    FUZZ_CHECK_LOOP WindowColour At(int x, int y) const
    {
        const bool inWindow = x >= kCdgWindowLeft && x < kCdgWindowRight && y >= kCdgWindowTop &&
                              y < kCdgWindowBottom;
        if (inWindow)
            return d.ShownColours[columns[x + dx]][rows[y + dy]];
        return scrolling ? band : d.ShownColours[columns[x]][rows[y]];
    }

    const CdgDecoder& d;
    const int dx, dy;
    const bool scrolling;
    const WindowColour band;  // the colour of the band while it scrolls
    int columns[kCdgWidth];
    int rows[kCdgHeight];
};

using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Whether pixels [from, to) of screen lines [y, y + 4) show the memory's colours from the
// picture's row `row` on, `dx` columns on. Where the four rows are kept one after another,
// each column's four are read at once.
FUZZ_CHECK_LOOP bool MemoryAgrees(const CdgDecoder& decoder, const Expected& expected, int y, int row, int from,
                                  int to, int dx)
{
    bool bad = false;
    const int at = expected.rows[row];
    if (at + 3 < kCdgHeight && expected.rows[row + 3] == at + 3) {
        for (int x = from; x < to; ++x) {
            Lanes colours;
            std::memcpy(&colours, &decoder.ShownColours[expected.columns[x + dx]][at], sizeof colours);
            for (int k = 0; k < 4; ++k)
                bad |= decoder.CdgScreen[y + k][x] != (colours[k] | kOpaque);
        }
        return !bad;
    }
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t* line = decoder.CdgScreen[y + k];
        const int rowAt = expected.rows[row + k];
        for (int x = from; x < to; ++x)
            bad |= line[x] != (decoder.ShownColours[expected.columns[x + dx]][rowAt] | kOpaque);
    }
    return !bad;
}

// Whether pixels [from, to) of screen lines [y, y + 4) outside the display window show
// what they should.
FUZZ_CHECK_LOOP bool BandAgrees(const CdgDecoder& decoder, const Expected& expected, int y, int from, int to)
{
    if (!expected.scrolling)
        return MemoryAgrees(decoder, expected, y, y, from, to, 0);
    bool bad = false;
    for (int k = 0; k < 4; ++k)
        for (int x = from; x < to; ++x)
            bad |= decoder.CdgScreen[y + k][x] != (expected.band | kOpaque);
    return !bad;
}

// Whether the three pictures agree, without a branch per pixel (this runs twice per input
// over 64,800 pixels); CheckPictures then says which check failed.
FUZZ_CHECK_LOOP bool PicturesAgree(const CdgDecoder& decoder, const Expected& expected)
{
    bool bad = false;
    // The memory eight pixels of a column at a time: every index below 16, every pixel
    // shown in its index's colour.
    static_assert(kCdgHeight % 8 == 0);
    for (int x = 0; x < kCdgWidth; ++x) {
        const std::uint8_t* pixels = decoder.CdgPixels[x];
        const WindowColour* shown = decoder.ShownColours[x];
        for (int y = 0; y < kCdgHeight; y += 8) {
            std::uint64_t word;
            std::memcpy(&word, pixels + y, sizeof word);
            bad |= (word & 0xF0F0F0F0F0F0F0F0ull) != 0;
            const WindowColour* table = decoder.ColourTable;
            const Lanes low = {table[word & 15], table[(word >> 8) & 15], table[(word >> 16) & 15],
                               table[(word >> 24) & 15]};
            const Lanes high = {table[(word >> 32) & 15], table[(word >> 40) & 15], table[(word >> 48) & 15],
                                table[(word >> 56) & 15]};
            Lanes shownLow, shownHigh;
            std::memcpy(&shownLow, shown + y, sizeof shownLow);
            std::memcpy(&shownHigh, shown + y + 4, sizeof shownHigh);
            const Lanes differ = (low ^ shownLow) | (high ^ shownHigh);
            bad |= (differ[0] | differ[1] | differ[2] | differ[3]) != 0;
        }
    }
    // The screen four lines at a time (the window's edges are on multiples of four), in
    // three runs per line (band, window, band) so that the test of the window's edges is
    // not made per pixel.
    static_assert(kCdgWindowTop % 4 == 0 && kCdgWindowBottom % 4 == 0);
    for (int y = 0; y < kCdgHeight; y += 4) {
        const bool windowLines = y >= kCdgWindowTop && y < kCdgWindowBottom;
        const int windowLeft = windowLines ? kCdgWindowLeft : kCdgWidth;
        const int windowRight = windowLines ? kCdgWindowRight : kCdgWidth;
        bad |= !BandAgrees(decoder, expected, y, 0, windowLeft);
        if (windowLines)
            bad |= !MemoryAgrees(decoder, expected, y, y + expected.dy, windowLeft, windowRight, expected.dx);
        bad |= !BandAgrees(decoder, expected, y, windowRight, kCdgWidth);
    }
    return !bad;
}

void CheckPictures(const CdgDecoder& decoder)
{
    const Expected expected(decoder);
    // The decoder's own account of the picture, where the window's edges and the offsets
    // meet (all of it when something disagrees).
    for (const int x : {0, kCdgWindowLeft - 1, kCdgWindowLeft, kCdgWidth / 2, kCdgWindowRight - 1, kCdgWindowRight,
                        kCdgWidth - 1})
        for (const int y : {0, kCdgWindowTop - 1, kCdgWindowTop, kCdgHeight / 2, kCdgWindowBottom - 1,
                            kCdgWindowBottom, kCdgHeight - 1})
            FUZZ_CHECK(decoder.Displayed(x, y) == expected.At(x, y));
    if (!PicturesAgree(decoder, expected)) {
        for (int x = 0; x < kCdgWidth; ++x) {
            for (int y = 0; y < kCdgHeight; ++y) {
                const std::uint8_t index = decoder.Pixel(x, y);
                FUZZ_CHECK(index < 16);
                FUZZ_CHECK(decoder.Shown(x, y) == decoder.ColourTable[index]);
                FUZZ_CHECK(decoder.Displayed(x, y) == expected.At(x, y));
                FUZZ_CHECK(decoder.CdgScreen[y][x] == (decoder.Displayed(x, y) | kOpaque));
            }
        }
    }
    FUZZ_CHECK(decoder.TileRow >= 0 && decoder.TileRow < kCdgRows);
    FUZZ_CHECK(decoder.TileColumn >= 0 && decoder.TileColumn < kCdgColumns);
}

// Whether two arrays hold the same bytes. Not memcmp: libFuzzer follows every memcmp's
// bytes up to the first difference, which over a whole picture costs more than the check.
template <typename T>
FUZZ_CHECK_LOOP bool SameBytes(const T& a, const T& b)
{
    static_assert(sizeof a % sizeof(std::uint64_t) == 0);
    const auto* left = reinterpret_cast<const unsigned char*>(&a);
    const auto* right = reinterpret_cast<const unsigned char*>(&b);
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < sizeof a; i += sizeof(std::uint64_t)) {
        std::uint64_t x, y;
        std::memcpy(&x, left + i, sizeof x);
        std::memcpy(&y, right + i, sizeof y);
        differ |= x ^ y;
    }
    return differ == 0;
}

// A decoder as a fresh one is, in storage kept for the whole run.
CdgDecoder& FreshDecoder(CdgDecoder* storage, CdgSurface* surface)
{
    std::destroy_at(storage);
    return *std::construct_at(storage, surface);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CheckingSurface surface;
    static const std::unique_ptr<CdgDecoder> directStorage = std::make_unique<CdgDecoder>(nullptr);
    static const std::unique_ptr<CdgDecoder> readerStorage = std::make_unique<CdgDecoder>(&surface);
    surface.presented = 0;
    const std::size_t packets = size / kCdgPacketSize;

    // Straight into the decoder, bytes as they came (the decoder masks them itself).
    CdgDecoder* const direct = &FreshDecoder(directStorage.get(), nullptr);
    for (std::size_t i = 0; i < packets; ++i)
        direct->Execute(data + i * kCdgPacketSize);
    direct->RepaintChangedPixels();

    // Through the reader: a pre-roll to the middle, then one packet per tick to the end.
    const std::string path = lyrimo::fuzz::ScratchFolder() + "/song.cdg";
    lyrimo::fuzz::WriteInput(path, data, size);
    CdgDecoder* const decoder = &FreshDecoder(readerStorage.get(), &surface);
    static CdgFile file;  // its 64 KB buffer is kept; open starts it afresh
    FUZZ_CHECK(file.open(path));
    const long double cueMs = static_cast<long double>(packets / 2) / PacketRate;
    const std::uint32_t reached = DecodeUntil(*decoder, file, cueMs);
    FUZZ_CHECK(reached == PacketsDueAt(cueMs));
    FUZZ_CHECK(!decoder->PreRolling);
    std::size_t ticks = 0;
    while (file.isOpen()) {
        DecodeNextPacket(*decoder, file);
        FUZZ_CHECK(++ticks <= packets + 1);
    }
    FUZZ_CHECK(file.trailingBytes() == size % kCdgPacketSize);
    decoder->RepaintChangedPixels();
    CheckPictures(*decoder);

    // Both ran the same packets (the reader masks them first, which changes nothing), one
    // drawing nowhere and one drawing every change: they hold the same memory in the same
    // place, the same table, and show the same picture through the same window, so the
    // straight run's pictures agree as the reader's do.
    FUZZ_CHECK(SameBytes(direct->CdgPixels, decoder->CdgPixels));
    FUZZ_CHECK(SameBytes(direct->ColourTable, decoder->ColourTable));
    FUZZ_CHECK(SameBytes(direct->ShownColours, decoder->ShownColours));
    FUZZ_CHECK(SameBytes(direct->CdgScreen, decoder->CdgScreen));
    FUZZ_CHECK(direct->MemoryX(0) == decoder->MemoryX(0) && direct->MemoryY(0) == decoder->MemoryY(0));
    FUZZ_CHECK(direct->HorizontalOffset() == decoder->HorizontalOffset());
    FUZZ_CHECK(direct->VerticalOffset() == decoder->VerticalOffset());
    FUZZ_CHECK(direct->Scrolling() == decoder->Scrolling());
    FUZZ_CHECK(direct->Displayed(0, 0) == decoder->Displayed(0, 0));  // the band's colour
    FUZZ_CHECK(direct->TileRow == decoder->TileRow && direct->TileColumn == decoder->TileColumn);
    return 0;
}
