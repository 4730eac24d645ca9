// The .cdg file, the pacing rule and the pre-roll.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "cdg/cdg_file.h"
#include "cdg/cdg_writer.h"
#include "cdg_test_files.h"

using namespace lyrimo;
using lyrimo::test::TempDir;

namespace {

struct CountingSurface : CdgSurface {
    int tiles = 0;
    int presents = 0;
    void DrawScaledTile(int, int, const std::uint32_t*) override { ++tiles; }
    void PresentScreen() override { ++presents; }
};

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A stream that draws tile (row 1, column n) at packet 3n + 1, so the picture tells how
// many packets were run; a grey colour table first.
CdgWriter CountingStream(int tiles) {
    CdgWriter writer;
    std::array<CdgRgb, 16> table{};
    for (int i = 0; i < 16; ++i)
        table[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
    writer.LoadColourTable(table);
    for (int n = 0; n < tiles; ++n) {
        writer.PadTo(std::size_t(3 * n + 1));
        TileLines lines;
        lines.fill(0x3F);
        writer.Tile(TileMode::Normal, 0, 1 + n % 15, 1 + (n / 48) % 16, 1 + n % 48, lines);
    }
    return writer;
}

TEST(Pacing, PacketsDueFollowThePlayersRate) {
    struct Case {
        long double ms;
        std::uint32_t packets;
    };
    const Case cases[] = {
        {0, 0},         // nothing is due at 0 ...
        {1, 1},         // ... one packet at 1 ms
        {10, 4},        // 3.00003: the count ends at the first value not below it
        {1000, 301},    // 300.003
        {180000, 54001} // three minutes
    };
    for (const auto& c : cases)
        EXPECT_EQ(PacketsDueAt(c.ms), c.packets) << double(c.ms);
    // The products are formed in the 64-bit mantissa of the x87 extended format.
    EXPECT_EQ(std::numeric_limits<long double>::digits, 64);
    // The first tick at position 0 consumes a packet: 0 is not ahead of 0.
    EXPECT_FALSE(PacketsAhead(0, 0));
    EXPECT_TRUE(PacketsAhead(1, 0));
    EXPECT_FALSE(PacketsAhead(300, 1000)); // 300 < 300.003: the tick decodes
    EXPECT_TRUE(PacketsAhead(301, 1000));  // caught up: a second tick at 1000 ms waits
    EXPECT_TRUE(PacketDue(300, 1000));
    EXPECT_FALSE(PacketDue(301, 1000));
}

TEST(CdgFileTest, IncompleteTrailingPacketEndsTheFile) {
    TempDir folder;
    for (std::size_t extra : {0u, 1u, 23u}) {
        CdgWriter writer = CountingStream(3); // 2 loads + tiles at 1, 4, 7: 8 packets
        std::vector<std::uint8_t> bytes = writer.bytes();
        // The trailing bytes hold a tile command that must never run.
        const CdgPacketBytes tail =
            EncodeTile(TileMode::Normal, 15, 15, 10, 10, TileLines{0x3F, 0x3F});
        bytes.insert(bytes.end(), tail.begin(), tail.begin() + std::ptrdiff_t(extra));
        const std::string path = folder / "song.cdg";
        WriteBytes(path, bytes);

        CdgFile file;
        ASSERT_TRUE(file.open(path));
        auto decoder = std::make_unique<CdgDecoder>();
        int executed = 0;
        std::uint8_t packet[kCdgPacketSize];
        while (file.ReadPacket(packet)) {
            decoder->Execute(packet);
            ++executed;
        }
        EXPECT_EQ(executed, 8);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.trailingBytes(), extra);
        EXPECT_EQ(decoder->CdgPixels[60][120], 0); // the partial tile did not run
        // Decoding past the end does nothing.
        DecodeNextPacket(*decoder, file);
        EXPECT_FALSE(file.ReadPacket(packet));
    }
}

TEST(CdgFileTest, ReadPacketMasksEveryByte) {
    TempDir folder;
    std::vector<std::uint8_t> bytes(24, 0xFF);
    WriteBytes(folder / "ones.cdg", bytes);
    CdgFile file;
    ASSERT_TRUE(file.open(folder / "ones.cdg"));
    std::uint8_t packet[kCdgPacketSize];
    ASSERT_TRUE(file.ReadPacket(packet));
    for (std::uint8_t byte : packet)
        EXPECT_EQ(byte, 0x3F);
}

TEST(CdgFileTest, OpenReportsTheReason) {
    TempDir folder;
    CdgFile file;
    std::string error;
    EXPECT_FALSE(file.open(folder / "missing.cdg", error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.open(folder.path(), error) && [&] {
        std::uint8_t packet[kCdgPacketSize];
        return file.ReadPacket(packet); // a folder opens on Linux but reads nothing
    }());
}

// The pre-roll must leave exactly the picture and count of running the packets one by one.
TEST(DecodeUntilTest, EqualsPacketByPacketDecoding) {
    TempDir folder;
    const std::string path = folder / "count.cdg";
    std::string error;
    ASSERT_TRUE(CountingStream(700).WriteFile(path, error)) << error;

    for (long double cue : {0.0L, 1.0L, 999.0L, 1000.0L, 3333.0L, 7000.0L}) {
        CountingSurface rolled;
        auto a = std::make_unique<CdgDecoder>(&rolled);
        CdgFile fileA;
        ASSERT_TRUE(fileA.open(path));
        const std::uint32_t count = DecodeUntil(*a, fileA, cue);
        EXPECT_EQ(count, PacketsDueAt(cue));
        EXPECT_FALSE(a->PreRolling);
        EXPECT_EQ(rolled.tiles, 0);
        EXPECT_EQ(rolled.presents, 1); // one whole-screen draw at the end

        auto b = std::make_unique<CdgDecoder>();
        CdgFile fileB;
        ASSERT_TRUE(fileB.open(path));
        for (std::uint32_t i = 0; i < count; ++i)
            DecodeNextPacket(*b, fileB);
        EXPECT_EQ(std::memcmp(a->CdgScreen, b->CdgScreen, sizeof a->CdgScreen), 0)
            << double(cue);
        EXPECT_EQ(std::memcmp(a->CdgPixels, b->CdgPixels, sizeof a->CdgPixels), 0);
        // Both files stand at the same packet.
        std::uint8_t pa[kCdgPacketSize], pb[kCdgPacketSize];
        const bool moreA = fileA.ReadPacket(pa);
        ASSERT_EQ(moreA, fileB.ReadPacket(pb));
        if (moreA) {
            EXPECT_EQ(std::memcmp(pa, pb, sizeof pa), 0);
        }
    }
}

TEST(DecodeUntilTest, CueBeyondTheEndShowsTheFinalPicture) {
    TempDir folder;
    const std::string path = folder / "short.cdg";
    std::string error;
    CdgWriter writer = CountingStream(10);
    ASSERT_TRUE(writer.WriteFile(path, error)) << error;

    auto decoder = std::make_unique<CdgDecoder>();
    CdgFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(DecodeUntil(*decoder, file, 60000.0L), 18001u); // counting goes on
    EXPECT_FALSE(file.isOpen());
    // The last tile (n = 9) is at row 1, column 10.
    EXPECT_EQ(decoder->CdgPixels[60][12], 10);
    EXPECT_EQ(decoder->CdgScreen[12][60] & 0xFFFFFF, 0xA0A0A0u);
}

} // namespace
