// lyrimo-cdg on files made by our writer, and the writer's own encodings.

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include "cdg/cdg_file.h"
#include "cdg/cdg_writer.h"
#include "cdg_test_files.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using lyrimo::test::RunCommand;
using lyrimo::test::TempDir;

namespace {

// Channels run from 0 to 15. The tests lean on a few entries: 3 is the paper, 1 the ink before the
// wipe, 2 the ink after it, 4 the red that fills a scrolled-in row, and 6 has three different
// channels, so a swapped channel order would show.
const std::array<CdgRgb, 16> kTable = {{{0, 0, 0},   {15, 15, 15}, {15, 12, 0}, {0, 4, 12},
                                         {15, 0, 0},  {0, 15, 0},   {1, 2, 3},   {4, 5, 6},
                                         {7, 8, 9},   {10, 11, 12}, {13, 14, 15}, {8, 0, 8},
                                         {0, 8, 8},   {8, 8, 0},    {3, 3, 3},   {12, 12, 12}}};

// A title, a wiped lyric line and a later colour change.
CdgWriter LyricsStream() {
    CdgWriter writer;
    writer.LoadColourTable(kTable);
    // The same preset goes out 16 times, numbered 0 to 15, as CD+G streams do so that a lost
    // packet does not leave the old picture standing.
    for (int repeat = 0; repeat < 16; ++repeat)
        writer.MemoryPreset(3, repeat);
    writer.BorderPreset(3);
    const TextPicture title("Lyrimo 1, 2, 3!");
    // The screen is 50 tile columns wide (300 pixels of 6), so starting half the title's columns
    // left of column 25 centres it.
    DrawText(writer, title, 2, 25 - title.tileColumns() / 2, 3, 1);
    const TextPicture line("Sing along");
    DrawText(writer, line, 8, 5, 3, 1);
    for (int column = 0; column < line.tileColumns(); ++column)
        WipeTextColumn(writer, line, column, 8, 5, 1, 2);
    // Padding to 600 fixes where the later colours load: the table takes two packets, so the
    // stream is 602 packets long, a count that other tests rely on. Changing the text is harmless
    // as long as it still fits well before packet 502, where the render test stops.
    writer.PadTo(600);
    std::array<CdgRgb, 16> later = kTable;
    later[2] = {0, 15, 15};
    writer.LoadColourTable(later);
    return writer;
}

// The program is looked for in LYRIMO_BINARY_DIR, or in the current folder when that variable is
// not set.
std::string Tool() { return lyrimo::test::BinaryDir() + "/lyrimo-cdg"; }

// The decoder's picture after `packets` packets of `path`.
std::unique_ptr<CdgDecoder> DecodePackets(const std::string& path, int packets) {
    auto decoder = std::make_unique<CdgDecoder>();
    CdgFile file;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value;
    // after a failed open the test is marked as failed but runs on.
    EXPECT_TRUE(file.open(path));
    // The count may be larger than the file: 2100 ms asks for 631 packets of a 602-packet stream.
    for (int i = 0; i < packets; ++i)
        DecodeNextPacket(*decoder, file);
    decoder->UpdateScreen(); // drawing nowhere, it works the picture out when asked
    return decoder;
}

// A failed ASSERT in here leaves this helper and not the calling test, which goes on with its next
// statement.
void ExpectPicture(const std::string& png, const CdgDecoder& decoder, int scale) {
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png)));
    ASSERT_EQ(image.width(), 300 * scale);
    ASSERT_EQ(image.height(), 216 * scale);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Integer division maps each block of scale by scale image pixels back to one decoder
            // pixel: at scale 2, columns 598 and 599 both belong to decoder column 299.
            const std::uint32_t want = decoder.Displayed(x / scale, y / scale);
            const QRgb got = image.pixel(x, y);
            // The decoder's colours keep red in the lowest byte while QRgb keeps blue there, so
            // the image's pixel is repacked before comparing. The mask drops the decoder's top
            // byte.
            ASSERT_EQ(std::uint32_t(qRed(got) | qGreen(got) << 8 | qBlue(got) << 16),
                      want & 0xFFFFFF)
                << x << "," << y;
        }
}

TEST(CdgWriterTest, ColourLoadsAndTextDecodeAsWritten) {
    auto decoder = std::make_unique<CdgDecoder>();
    CdgWriter writer = LyricsStream();
    for (const auto& packet : writer.packets())
        decoder->Execute(packet.data());
    std::array<CdgRgb, 16> later = kTable;
    later[2] = {0, 15, 15};
    // The expected value is built from the two bytes that carry a colour: red and the upper two
    // bits of green, then the lower two bits of green and blue. Entry 7, {4, 5, 6}, gives 4 << 2 |
    // 1 = 17 and 1 << 4 | 6 = 22.
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(decoder->ColourTable[i],
                  CdgDecoder::PackColour(std::uint8_t(later[i].red << 2 | later[i].green >> 2),
                                         std::uint8_t((later[i].green & 3) << 4 | later[i].blue)))
            << i;
    // The loop above gets its expected values from PackColour itself, so one value is spelled out:
    // {1, 2, 3} becomes 0x10 red, 0x20 green and 0x30 blue, with blue in the highest of the three
    // bytes.
    EXPECT_EQ(decoder->ColourTable[6], 0x302010u);
    // The wiped line is ink 2 on paper 3 exactly where its text picture has ink.
    const TextPicture line("Sing along");
    int ink = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < line.width(); ++x) {
            // CdgPixels takes x first. The line was drawn at tile column 5 and row 8, and tiles
            // are 6 by 12 pixels, hence 30 and 96.
            const int index = decoder->CdgPixels[30 + x][96 + y];
            ASSERT_EQ(index, line.Pixel(x, y) ? 2 : 3) << x << "," << y;
            ink += line.Pixel(x, y);
        }
    // Without this, a text picture with no ink at all would pass the loop above on plain paper.
    EXPECT_GT(ink, 300);
    // Every letter and digit has a glyph.
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?'-:&")) {
        const TextPicture glyph(std::string(1, c));
        int set = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 12; ++x)
                set += glyph.Pixel(x, y);
        EXPECT_GT(set, 0) << c;
    }
}

TEST(CdgToolTest, RenderShowsTheDecodersPicture) {
    TempDir folder;
    const std::string cdg = folder / "lyrics.cdg";
    std::string error;
    CdgWriter writer = LyricsStream();
    ASSERT_TRUE(writer.WriteFile(cdg, error)) << error;
    // 602 - 100 = 502 packets, so colour 2 is still the yellow of kTable in this picture.
    const int wiped = int(writer.size()) - 100; // after the wipe, before the last load

    const std::string png = folder / "wiped.png";
    auto run = RunCommand(Tool() + " render " + cdg + " --packets " + std::to_string(wiped) +
                          " --scale 2 -o " + png);
    ASSERT_EQ(run.status, 0) << run.output;
    ExpectPicture(png, *DecodePackets(cdg, wiped), 2);

    // --at uses the player's pacing: 2100 ms is 631 packets, past the last colour load.
    const std::string late = folder / "late.png";
    run = RunCommand(Tool() + " render " + cdg + " --at 2100 -o " + late);
    ASSERT_EQ(run.status, 0) << run.output;
    // The pacing is 300 packets a second with one already due at the start: 2.1 s gives 630 + 1.
    // That is more than the stream's 602, so the whole file is decoded.
    auto decoder = DecodePackets(cdg, int(PacketsDueAt(2100)));
    // CdgScreen takes the row first, unlike CdgPixels. The pixel was drawn long before the second
    // colour load, so this also shows that a load recolours what already stands on the screen.
    EXPECT_EQ(decoder->CdgScreen[96 + 10][30 + 2] & 0xFFFFFF, 0xF0F000u); // cyan ink
    ExpectPicture(late, *decoder, 1);
}

// The lyrics moved a tile column left (rolled round) and a tile row up (the bottom row
// filled), with the fine offsets moving the display window 3 across and 5 down.
TEST(CdgToolTest, RenderShowsAScrolledPicture) {
    TempDir folder;
    const std::string cdg = folder / "scrolled.cdg";
    std::string error;
    CdgWriter writer = LyricsStream();
    writer.Append(EncodeScrollCopy(2 << 4, 0));            // left by a tile column
    writer.Append(EncodeScrollPreset(4, 3, 2 << 4 | 5));   // up by a tile row, offsets 3, 5
    // Counted before the padding, so the first render stops right after the two scrolls. The 300
    // packets added next keep the file going for another second, which leaves room for the --at
    // 2900 render below, about 870 packets in.
    const int packets = int(writer.size());
    writer.PadTo(std::size_t(packets + 300));
    ASSERT_TRUE(writer.WriteFile(cdg, error)) << error;

    const std::string png = folder / "scrolled.png";
    auto run = RunCommand(Tool() + " render " + cdg + " --packets " + std::to_string(packets) +
                          " --scale 2 -o " + png);
    ASSERT_EQ(run.status, 0) << run.output;
    auto decoder = DecodePackets(cdg, packets);
    // "Sing along" started at column 5, row 8 (x 30, y 96): now at x 24, y 84 in the
    // memory, shown at x 21, y 79; the new bottom row is colour 4 (red).
    const TextPicture line("Sing along");
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < line.width(); ++x) {
            const int index = line.Pixel(x, y) ? 2 : 3;
            // Pixel reads the colour index in the memory, which the tile scrolls moved by 6 and
            // 12; Displayed also takes in the fine offsets, another 3 and 5.
            ASSERT_EQ(decoder->Pixel(24 + x, 84 + y), index) << x << "," << y;
            ASSERT_EQ(decoder->Displayed(21 + x, 79 + y), decoder->ColourTable[index]);
        }
    EXPECT_EQ(decoder->Shown(100, 210), 0x0000F0u);
    ExpectPicture(png, *decoder, 2);

    const std::string late = folder / "late.png";
    run = RunCommand(Tool() + " render " + cdg + " --at 2900 -o " + late);
    ASSERT_EQ(run.status, 0) << run.output;
    ExpectPicture(late, *DecodePackets(cdg, int(PacketsDueAt(2900))), 1);
}

TEST(CdgToolTest, InfoCountsPacketsAndReportsAPartialOne) {
    TempDir folder;
    const std::string cdg = folder / "info.cdg";
    CdgWriter writer;
    writer.LoadColourTable(kTable);
    writer.MemoryPreset(0);
    writer.BorderPreset(0);
    writer.Tile(TileMode::Normal, 0, 1, 1, 1, TileLines{});
    writer.Tile(TileMode::Xor, 0, 1, 1, 1, TileLines{});
    writer.Tile(TileMode::Xor, 0, 1, 1, 2, TileLines{});
    // An instruction number the tool has no name for; it must be counted as unknown and not among
    // the packets that are not CD+G.
    writer.Append(EncodeCdg(17, {}));
    // The colour table takes two packets and the six calls after it one each, so 8 packets are
    // instructions and the other 293 of the 301 are padding. 301 packets at 300 a second last
    // 1.003 s.
    writer.PadTo(301);
    std::vector<std::uint8_t> bytes = writer.bytes();
    bytes.resize(bytes.size() + 5, 9);
    {
        std::FILE* file = std::fopen(cdg.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    const auto run = RunCommand(Tool() + " info " + cdg);
    ASSERT_EQ(run.status, 0) << run.output;
    // Each expected text ends with its newline, so a count of 1 cannot match the start of 10.
    for (const char* line :
         {"packets: 301\n", "duration: 1.003 s\n", "not CD+G: 293\n", "memory preset (1): 1\n",
          "border preset (2): 1\n", "tile block (6): 1\n", "tile block XOR (38): 2\n",
          "load colours 0-7 (30): 1\n", "load colours 8-15 (31): 1\n",
          "unknown instruction: 1\n", "trailing partial packet: 5 bytes (ignored)\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "in\n" << run.output;
}

TEST(CdgToolTest, ErrorsAreOneLineAndFail) {
    TempDir folder;
    const std::string missing = folder / "missing.cdg";
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    // Status 1 is for files that cannot be read or written, 2 for a wrong command line. Several
    // cases with status 2 also name the missing file, so they show that the arguments are checked
    // before the file is opened.
    const Case cases[] = {
        {"info " + missing, 1, "lyrimo-cdg: cannot open " + missing + ": No such file or directory\n"},
        {"info " + folder.path(), 1, "lyrimo-cdg: cannot open " + folder.path() + ": Is a directory\n"},
        {"render " + missing + " --packets 3 -o " + (folder / "x.png"), 1,
         "lyrimo-cdg: cannot open " + missing + ": No such file or directory\n"},
        {"render " + missing + " -o " + (folder / "x.png"), 2,
         "lyrimo-cdg: give either --packets N or --at MS\n"},
        {"render " + missing + " --packets x -o y.png", 2,
         "lyrimo-cdg: not a whole number for --packets: x\n"},
        {"render " + missing + " --at 5", 2, "lyrimo-cdg: no output file (-o OUT.png)\n"},
        {"render " + missing + " --at 5 --scale 0 -o y.png", 2,
         "lyrimo-cdg: --scale must be 1 to 16\n"},
        {"frobnicate", 2, "lyrimo-cdg: unknown command frobnicate\n"},
        {"", 2, "lyrimo-cdg: no command\n"},
    };
    for (const auto& c : cases) {
        const auto run = RunCommand(Tool() + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        // Compares the first line and ignores what follows it. With no newline in the output, npos
        // + 1 wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1), c.message) << c.arguments;
    }
    // A PNG that cannot be written.
    CdgWriter writer;
    writer.MemoryPreset(0);
    std::string error;
    ASSERT_TRUE(writer.WriteFile(folder / "one.cdg", error));
    // The input is a good one-packet stream, so the missing output folder is the one thing left to
    // fail.
    const auto run = RunCommand(Tool() + " render " + (folder / "one.cdg") +
                                " --packets 1 -o " + (folder / "no/such/dir.png"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "lyrimo-cdg: cannot write " + (folder / "no/such/dir.png") +
                              ": No such file or directory\n");
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a command is run on it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RandomBytes(std::size_t count, std::uint32_t seed) {
    // The standard fixes what mt19937 yields for a seed, so the bytes are the same on each run and
    // platform. The exact count of 251 expected for "ruined.cdg" depends on that.
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(random() & 0xFF);
    return bytes;
}

// A CD+G stream, damaged or not, decodes; anything else is refused, by both commands, with
// what the file is not and, when its start says so, what it is.
TEST(CdgToolTest, RefusesFilesThatAreNotCdg) {
    TempDir folder;
    const std::vector<std::uint8_t> lyricBytes = LyricsStream().bytes(); // 602 packets
    const std::string lyrics(lyricBytes.begin(), lyricBytes.end());
    const std::string song = folder / "song.cdg";
    WriteFile(song, lyrics);
    const std::string mp3 = folder / "song.mp3";
    // Needs sox and lame on the path. The MP3 is a real one, three seconds of tone, and the
    // archive below is made from it.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + (folder / "song.wav") +
                           " synth 3 sine 440 vol 0.3 && lame --quiet -b 128 " +
                           (folder / "song.wav") + " " + mp3).c_str()),
              0);
    test::WriteZip(folder / "song.zip", {{.name = "song.mp3", .data = ReadFile(mp3)},
                                         {.name = "song.cdg", .data = lyrics}});
    // Packets damaged in place: 2 of every 5 (still a CD+G stream), 3 of every 5 (not).
    std::string damaged = lyrics, ruined = lyrics;
    // As long as the stream itself, so each damaged packet is replaced by 24 bytes from the same
    // place and the packets after it stay aligned.
    const std::string noise = RandomBytes(lyrics.size(), 7);
    for (std::size_t packet = 0; packet * 24 < lyrics.size(); ++packet) {
        const std::size_t at = packet * 24;
        if (packet % 5 < 2)
            damaged.replace(at, 24, noise, at, 24);
        // This hits 362 of the 602 packets and leaves 240 whole. The message expected below says
        // 251, as 11 of the noise packets happen to pass for an instruction or padding.
        if (packet % 5 < 3)
            ruined.replace(at, 24, noise, at, 24);
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // empty for a CD+G stream
    };
    // The errors are parts of the message, so they can leave out what is not fixed here, such as
    // the count for the random bytes. The truncated stream has 601 whole packets and 10 bytes, and
    // a partial last packet is no reason to refuse a file.
    const Case cases[] = {
        {"lyrics.cdg", lyrics, ""},
        {"truncated.cdg", lyrics.substr(0, 601 * 24 + 10), ""},
        {"damaged.cdg", damaged, ""},
        {"ruined.cdg", ruined, "only 251 of its 602 packets hold a CD+G instruction or padding"},
        {"song.zip", ReadFile(folder / "song.zip"), "it is a zip archive"},
        {"song.mp3", ReadFile(mp3), "it looks like an MP3: "},
        {"random.cdg", RandomBytes(24 * 5000, 3), "of its 5000 packets hold a CD+G instruction or padding"},
        {"notes.txt", std::string(2400, 'I'), "it looks like text: none of its 100 packets holds a CD+G instruction"},
        {"silence.cdg", std::string(24 * 300, '\0'), "none of its 300 packets holds a CD+G instruction"},
        {"empty.cdg", "", "it is empty"},
        {"short.cdg", "\x09\x01", "its 2 bytes are less than one packet of 24"},
    };
    for (const Case& c : cases) {
        const std::string path = folder / c.name;
        // "song.zip" and "song.mp3" were made above under these names and are used as they stand.
        if (!std::filesystem::exists(path))
            WriteFile(path, c.bytes);
        const auto info = RunCommand(Tool() + " info " + path);
        const auto render =
            RunCommand(Tool() + " render " + path + " --packets 10 -o " + (folder / "out.png"));
        if (c.error.empty()) {
            EXPECT_EQ(info.status, 0) << c.name << "\n" << info.output;
            EXPECT_EQ(render.status, 0) << c.name << "\n" << render.output;
            continue;
        }
        const std::string prefix = "lyrimo-cdg: " + path + " is not a CD+G file: ";
        for (const auto& run : {info, render}) {
            EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
            // rfind with position 0 matches at the very start or not at all, so this checks that
            // the output begins with the prefix.
            EXPECT_EQ(run.output.rfind(prefix, 0), 0u) << c.name << "\n" << run.output;
            EXPECT_NE(run.output.find(c.error), std::string::npos) << c.name << "\n" << run.output;
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        }
    }
}

// Past the end of the file, render decodes what there is and says how many packets that was.
TEST(CdgToolTest, RenderPastTheEndCountsThePacketsThereWere) {
    TempDir folder;
    const std::string cdg = folder / "short.cdg";
    std::vector<std::uint8_t> bytes = LyricsStream().bytes(); // 602 packets
    bytes.resize(bytes.size() + 5, 0);
    WriteFile(cdg, std::string(bytes.begin(), bytes.end()));
    struct Case {
        std::string position;
        std::string report;
    };
    // Asking for exactly 602 packets stops before the 5 spare bytes, so they are not mentioned;
    // going further meets them and reports them first. 60000 ms is 60 * 300 + 1 = 18001 packets.
    const Case cases[] = {
        {"--packets 602", "lyrimo-cdg: 602 packets decoded\n"},
        {"--packets 999999",
         "lyrimo-cdg: " + cdg + " ends with a partial packet of 5 bytes (ignored)\n"
         "lyrimo-cdg: 602 packets decoded: the file ends there (999999 asked for)\n"},
        {"--at 60000",
         "lyrimo-cdg: " + cdg + " ends with a partial packet of 5 bytes (ignored)\n"
         "lyrimo-cdg: 602 packets decoded: the file ends there (18001 due at that position)\n"},
    };
    for (const Case& c : cases) {
        const std::string png = folder / "end.png";
        const auto run = RunCommand(Tool() + " render " + cdg + " " + c.position + " -o " + png);
        EXPECT_EQ(run.status, 0) << c.position;
        EXPECT_EQ(run.output, c.report) << c.position;
        // All three positions end in the same picture, that of the 602 whole packets.
        ExpectPicture(png, *DecodePackets(cdg, 602), 1);
    }
}

} // namespace
