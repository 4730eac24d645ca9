// The CD+G decoder and the .cdg reader: the input is a .cdg file. It is run twice: its
// raw bytes packet by packet straight into a decoder, and as a file through the reader
// with a pre-roll to the middle and then packet by packet to the end, as the player
// reads it. After each run the three pictures must agree: every pixel shows the colour
// its index has, and the native-size screen holds what the decoder says it shows (the
// memory moved by the scroll offsets inside the display window).

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_file.h"
#include "fuzz_support.h"

#include <cstring>
#include <memory>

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

void CheckPictures(const CdgDecoder& decoder)
{
    for (int x = 0; x < kCdgWidth; ++x) {
        for (int y = 0; y < kCdgHeight; ++y) {
            const std::uint8_t index = decoder.Pixel(x, y);
            FUZZ_CHECK(index < 16);
            FUZZ_CHECK(decoder.Shown(x, y) == decoder.ColourTable[index]);
            FUZZ_CHECK(decoder.CdgScreen[y][x] == (decoder.Displayed(x, y) | kOpaque));
        }
    }
    FUZZ_CHECK(decoder.TileRow >= 0 && decoder.TileRow < kCdgRows);
    FUZZ_CHECK(decoder.TileColumn >= 0 && decoder.TileColumn < kCdgColumns);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckingSurface surface;
    const std::size_t packets = size / kCdgPacketSize;

    // Straight into the decoder, bytes as they came (the decoder masks them itself).
    auto direct = std::make_unique<CdgDecoder>(&surface);
    for (std::size_t i = 0; i < packets; ++i)
        direct->Execute(data + i * kCdgPacketSize);
    direct->RepaintChangedPixels();
    CheckPictures(*direct);

    // Through the reader: a pre-roll to the middle, then one packet per tick to the end.
    const std::string path = lyrimo::fuzz::ScratchFolder() + "/song.cdg";
    lyrimo::fuzz::WriteInput(path, data, size);
    auto decoder = std::make_unique<CdgDecoder>(&surface);
    CdgFile file;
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

    // Both ran the same packets (the reader masks them first, which changes nothing).
    FUZZ_CHECK(std::memcmp(direct->CdgPixels, decoder->CdgPixels, sizeof direct->CdgPixels) == 0);
    FUZZ_CHECK(std::memcmp(direct->ColourTable, decoder->ColourTable, sizeof direct->ColourTable) == 0);
    return 0;
}
