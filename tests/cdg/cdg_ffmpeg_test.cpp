// Our decoder against FFmpeg's CD+G decoder on the same stream. FFmpeg makes one frame per
// CD+G packet and scales each 4-bit channel by 17 where we scale by 16. It also fills the
// border on a memory preset, so every memory preset here is followed by a border preset of
// the same colour and no frame is compared between the two. Skipped without ffmpeg.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <memory>
#include <random>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_writer.h"
#include "cdg_test_files.h"

using namespace lyrimo;
using lyrimo::test::RunCommand;
using lyrimo::test::TempDir;

namespace {

std::array<CdgRgb, 16> RandomTable(std::mt19937& random) {
    std::array<CdgRgb, 16> table{};
    for (auto& colour : table)
        colour = {std::uint8_t(random() & 15), std::uint8_t(random() & 15),
                  std::uint8_t(random() & 15)};
    return table;
}

TEST(CdgAgainstFfmpeg, PicturesMatch) {
    if (RunCommand("command -v ffmpeg").status != 0)
        GTEST_SKIP() << "ffmpeg is not installed";

    std::mt19937 random(1234);
    CdgWriter writer;
    std::vector<int> frames; // packet numbers whose picture is compared
    writer.LoadColourTable(RandomTable(random));
    for (int page = 0; page < 3; ++page) {
        const int paper = int(random() % 16);
        writer.MemoryPreset(paper, 0); // FFmpeg applies only the first of a repeated preset
        writer.BorderPreset(paper);
        for (int i = 0; i < 400; ++i) {
            TileLines lines;
            for (auto& line : lines)
                line = std::uint8_t(random() & 0x3F);
            const TileMode mode = random() % 3 == 0 ? TileMode::Xor : TileMode::Normal;
            writer.Tile(mode, int(random() % 16), int(random() % 16), int(random() % 18),
                        int(random() % 50), lines);
            if (i == 200) // colours change halfway through the page
                writer.LoadColourTable(RandomTable(random));
            if (i == 300) { // a run of low-half loads with no high-half load, as real discs send
                for (int run = 0; run < 2; ++run) {
                    const auto table = RandomTable(random);
                    std::array<CdgRgb, 8> low{};
                    std::copy_n(table.begin(), 8, low.begin());
                    writer.LoadColours(ColourBank::Low, low);
                }
                frames.push_back(int(writer.size()) - 1);
            }
        }
        frames.push_back(int(writer.size()) - 1);
        frames.push_back(int(writer.size()) - 250);
    }

    TempDir folder;
    const std::string cdg = folder / "compare.cdg";
    std::string error;
    ASSERT_TRUE(writer.WriteFile(cdg, error)) << error;

    for (int frame : frames) {
        const std::string png = folder / ("frame" + std::to_string(frame) + ".png");
        const auto run = RunCommand("ffmpeg -nostdin -v error -y -i " + cdg +
                                    " -vf \"select=eq(n\\," + std::to_string(frame) +
                                    ")\" -fps_mode passthrough -frames:v 1 -pix_fmt rgb24 " + png);
        ASSERT_EQ(run.status, 0) << run.output;
        QImage picture;
        ASSERT_TRUE(picture.load(QString::fromStdString(png))) << png;
        ASSERT_EQ(picture.size(), QSize(kCdgWidth, kCdgHeight));

        auto decoder = std::make_unique<CdgDecoder>();
        for (int i = 0; i <= frame; ++i)
            decoder->Execute(writer.packets()[std::size_t(i)].data());
        decoder->UpdateScreen();
        int differences = 0;
        for (int y = 0; y < kCdgHeight; ++y)
            for (int x = 0; x < kCdgWidth; ++x) {
                const std::uint32_t ours = decoder->CdgScreen[y][x];
                const QRgb theirs = picture.pixel(x, y);
                const int red = int(ours & 0xFF) / 16 * 17;
                const int green = int((ours >> 8) & 0xFF) / 16 * 17;
                const int blue = int((ours >> 16) & 0xFF) / 16 * 17;
                if (red != qRed(theirs) || green != qGreen(theirs) || blue != qBlue(theirs)) {
                    if (differences++ < 3)
                        ADD_FAILURE() << "frame " << frame << " differs at " << x << "," << y;
                }
            }
        EXPECT_EQ(differences, 0) << "frame " << frame;
    }
}

// Scrolls against FFmpeg: tiles, presets and colour loads mixed with scroll presets in all
// eight directions and scroll copies across or down, compared after every packet (FFmpeg's
// frames are read from its output as they come).
//
// Two cases are left out on purpose, because there FFmpeg draws what the CD+G standard does
// not, and we follow the standard (cdg_scroll_test.cpp shows our pictures for both):
// - a copy across and down at once: FFmpeg fills the uncovered row from the row that left
//   without moving it across, and the uncovered column from the column that left without
//   moving it down, where the standard rolls the picture as one;
// - fine offsets other than 0: FFmpeg moves its memory by each change of the offsets and
//   draws later tiles shifted by them, where the standard only moves the shown window.
// A scroll that moves nothing is left out too: FFmpeg then hands on a frame it never drew.
// FFmpeg's frame is its whole memory, the band around the display window included, where a
// player shows the border colour once the picture scrolls: the memory is compared whole,
// and our picture inside the window.
TEST(CdgAgainstFfmpeg, ScrollingPicturesMatch) {
    if (RunCommand("command -v ffmpeg").status != 0)
        GTEST_SKIP() << "ffmpeg is not installed";

    std::mt19937 random(2718);
    CdgWriter writer;
    writer.LoadColourTable(RandomTable(random));
    const int paper = int(random() % 16);
    writer.MemoryPreset(paper, 0);
    writer.BorderPreset(paper);
    int copies = 0, presets = 0;
    for (int i = 0; i < 3000; ++i) {
        const unsigned roll = random() % 100;
        if (roll < 12) {
            // Scroll: 1 right / down, 2 left / up; a copy moves one way only.
            const bool copy = random() % 2 == 0;
            int across = int(random() % 3);
            int down = int(random() % 3);
            if (copy && across != 0 && down != 0)
                (random() % 2 ? across : down) = 0;
            if (across == 0 && down == 0)
                (random() % 2 ? across : down) = 1 + int(random() % 2);
            if (copy) {
                writer.Append(EncodeScrollCopy(across << 4, down << 4));
                ++copies;
            } else {
                writer.Append(EncodeScrollPreset(int(random() % 16), across << 4, down << 4));
                ++presets;
            }
        } else if (roll < 14) {
            const int colour = int(random() % 16);
            writer.MemoryPreset(colour, 0); // FFmpeg fills the border too: a border preset
            writer.BorderPreset(colour);    // of the same colour follows at once
        } else if (roll < 16) {
            writer.LoadColourTable(RandomTable(random));
        } else {
            TileLines lines;
            for (auto& line : lines)
                line = std::uint8_t(random() & 0x3F);
            const TileMode mode = random() % 3 == 0 ? TileMode::Xor : TileMode::Normal;
            writer.Tile(mode, int(random() % 16), int(random() % 16), int(random() % 18),
                        int(random() % 50), lines);
        }
    }
    ASSERT_GT(copies, 100);
    ASSERT_GT(presets, 100);

    TempDir folder;
    const std::string cdg = folder / "scroll.cdg";
    std::string error;
    ASSERT_TRUE(writer.WriteFile(cdg, error)) << error;
    std::FILE* frames = ::popen(("ffmpeg -nostdin -v error -i " + cdg +
                                 " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -")
                                    .c_str(),
                                "r");
    ASSERT_NE(frames, nullptr);
    std::vector<std::uint8_t> theirs(std::size_t(kCdgWidth * kCdgHeight * 3));
    auto decoder = std::make_unique<CdgDecoder>();
    std::size_t compared = 0;
    for (std::size_t i = 0; i < writer.size(); ++i) {
        decoder->Execute(writer.packets()[i].data());
        if (std::fread(theirs.data(), 1, theirs.size(), frames) != theirs.size())
            break;
        decoder->UpdateScreen();
        const bool memoryPresetAlone = writer.packets()[i][1] == CdgDecoder::kMemoryPreset;
        if (memoryPresetAlone) // its border preset follows in the next packet
            continue;
        int differences = 0;
        for (int y = 0; y < kCdgHeight; ++y)
            for (int x = 0; x < kCdgWidth; ++x) {
                const bool inWindow = x >= kCdgWindowLeft && x < kCdgWindowRight &&
                                      y >= kCdgWindowTop && y < kCdgWindowBottom;
                const std::uint32_t ours = decoder->Shown(x, y);
                const std::uint8_t* pixel = &theirs[std::size_t((y * kCdgWidth + x) * 3)];
                const bool same = int(ours & 0xFF) / 16 * 17 == pixel[0] &&
                                  int((ours >> 8) & 0xFF) / 16 * 17 == pixel[1] &&
                                  int((ours >> 16) & 0xFF) / 16 * 17 == pixel[2] &&
                                  (!inWindow || decoder->CdgScreen[y][x] == (ours | kOpaque));
                if (!same && differences++ < 3)
                    ADD_FAILURE() << "packet " << i << " (instruction "
                                  << int(writer.packets()[i][1]) << ") differs at " << x
                                  << "," << y;
            }
        ASSERT_EQ(differences, 0) << "packet " << i;
        ++compared;
    }
    ::pclose(frames);
    EXPECT_GT(compared, writer.size() * 9 / 10) << "ffmpeg wrote fewer frames than packets";
}

} // namespace
