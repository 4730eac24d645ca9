// The demo song from make-demo, and install-demo on new and existing application folders.

#include <gtest/gtest.h>
#include <unzip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cdg/cdg_file.h"
#include "cdg_test_files.h"

using namespace lyrimo;
using lyrimo::test::BinaryDir;
using lyrimo::test::RunCommand;
using lyrimo::test::TempDir;

namespace {

// Without LYRIMO_SOURCE_DIR the path is relative, so the install tests then find
// tools/install-demo only when run from the source folder.
std::string SourceDir() {
    const char* dir = std::getenv("LYRIMO_SOURCE_DIR");
    return dir ? dir : ".";
}

// Binary mode keeps "\r\n" as it is, which the exact comparisons below depend on. A file that
// can't be opened reads as an empty string, so a missing file shows up as a failed comparison.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Single quotes keep a path with spaces as one shell argument; the text must not hold a single
// quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool HaveLame() { return RunCommand("command -v lame").status == 0; }

// How many pixels of the picture at `ms` have each colour index.
std::array<int, 16> IndexCounts(const std::string& cdg, long double ms) {
    // On the heap because the decoder holds several whole-screen arrays. A new one for each call
    // decodes the song from its start, so the times asked for may come in any order.
    auto decoder = std::make_unique<CdgDecoder>();
    CdgFile file;
    EXPECT_TRUE(file.open(cdg));
    DecodeUntil(*decoder, file, ms);
    std::array<int, 16> counts{};
    for (const auto& column : decoder->CdgPixels)
        for (std::uint8_t index : column)
            ++counts[index];
    return counts;
}

// Failures come back as text in parentheses, which can't equal the song data, so the caller's
// EXPECT_EQ shows what went wrong.
std::string ZipMember(const std::string& zip, const std::string& name) {
    unzFile archive = unzOpen64(zip.c_str());
    if (!archive)
        return "(no archive)";
    std::string data = "(no member)";
    // The 1 asks minizip for a case-sensitive match, so the member's name must be spelled exactly
    // as given.
    if (unzLocateFile(archive, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(archive) == UNZ_OK) {
        data.clear();
        char buffer[65536];
        int got;
        // Zero means the end of the member and a negative value an error. Both end the loop, and
        // data cut short by an error then fails the caller's comparison.
        while ((got = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0)
            data.append(buffer, std::size_t(got));
        unzCloseCurrentFile(archive);
    }
    unzClose(archive);
    return data;
}

TEST(DemoSong, MakeDemoWritesTheSongItsLyricsAndTheZip) {
    if (!HaveLame())
        GTEST_SKIP() << "lame is not installed";
    TempDir folder;
    const auto run = RunCommand(BinaryDir() + "/make-demo " + Quote(folder.path()));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string base = folder / "Lyrimo Demo";
    const std::string mp3 = Read(base + ".mp3");
    const std::string cdg = Read(base + ".cdg");
    EXPECT_GT(mp3.size(), 100000u);
    // An empty or missing file would pass here, as 0 % 24 is 0; the lower limit on the length
    // below catches it.
    EXPECT_EQ(cdg.size() % kCdgPacketSize, 0u);
    // CD+G plays 300 packets a second: 216000 bytes are 9000 packets, or 30 seconds.
    const double seconds = double(cdg.size() / kCdgPacketSize) / 300.0;
    EXPECT_GE(seconds, 20.0);
    EXPECT_LE(seconds, 40.0);
    EXPECT_EQ(ZipMember(base + ".zip", "Lyrimo Demo.mp3"), mp3);
    EXPECT_EQ(ZipMember(base + ".zip", "Lyrimo Demo.cdg"), cdg);
    // The intermediate WAV must be gone once the command has finished.
    EXPECT_FALSE(std::filesystem::exists(folder / ".lyrimo-demo.wav"));

    // Title in colour 3 first; later the first line partly sung (2) and partly not (1).
    const auto title = IndexCounts(base + ".cdg", 2000);
    EXPECT_GT(title[3], 500);
    // Counts can't be negative, so a sum of 0 means neither lyric colour is on screen yet.
    EXPECT_EQ(title[1] + title[2], 0);
    const auto singing = IndexCounts(base + ".cdg", 6000);
    EXPECT_GT(singing[1], 500);
    EXPECT_GT(singing[2], 200);
    const auto later = IndexCounts(base + ".cdg", 15450); // the first page fully sung
    EXPECT_GT(later[2], 1000);
    EXPECT_EQ(later[1], 0);
}

// An application folder of its own for each object, so one installation can't see another's files.
struct Home {
    TempDir folder;
    std::string path(const std::string& name) const { return folder / name; }
    // May be called again on the same folder, which is how a second start is tested.
    lyrimo::test::CommandResult Install() const {
        return RunCommand(Quote(SourceDir() + "/tools/install-demo") + " " +
                          Quote(folder.path()) + " " + Quote(BinaryDir()));
    }
};

TEST(InstallDemo, FirstStartGetsTheDemoAsLibraryAndSetOne) {
    if (!HaveLame())
        GTEST_SKIP() << "lame is not installed";
    Home home;
    auto run = home.Install();
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string songs = home.folder.path() + "/Demo Songs/";
    EXPECT_TRUE(std::filesystem::exists(songs + "Lyrimo Demo.cdg"));
    // Compared byte for byte, so the order of the entries and the final line break count too.
    EXPECT_EQ(Read(home.path("filepathlist.dat")),
              songs + "Lyrimo Demo.mp3\r\n" + songs + "Lyrimo Demo.zip\r\n");
    EXPECT_EQ(Read(home.path("alias.dat")), "Lyrimo Demo.mp3~0~0~0~0\r\nLyrimo Demo.zip~1~0~0~0\r\n");
    EXPECT_EQ(Read(home.path("set1.dat")), "Lyrimo Demo.mp3~0~0~0~0\r\n");

    // A second run changes nothing, even after the user edited the files.
    std::ofstream(home.path("set1.dat"), std::ios::binary) << "Mine~0~1500~0~0\r\n";
    run = home.Install();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Read(home.path("set1.dat")), "Mine~0~1500~0~0\r\n");
}

TEST(InstallDemo, NeverTouchesAnExistingLibraryOrSet) {
    // An existing library: nothing at all is made.
    Home library;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the installer runs.
    std::ofstream(library.path("filepathlist.dat"), std::ios::binary) << "/music/a.mp3\r\n";
    auto run = library.Install();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(library.path("Demo Songs")));
    EXPECT_FALSE(std::filesystem::exists(library.path("alias.dat")));
    EXPECT_FALSE(std::filesystem::exists(library.path("set1.dat")));
    EXPECT_EQ(Read(library.path("filepathlist.dat")), "/music/a.mp3\r\n");

    // Checked only here because the case above must succeed without lame as well, there being
    // nothing to make.
    if (!HaveLame())
        GTEST_SKIP() << "lame is not installed";
    // An existing set 1 without a library: the library is made, the set kept.
    Home set;
    std::ofstream(set.path("set1.dat"), std::ios::binary) << "Old~4~0~0~0\r\n";
    run = set.Install();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::filesystem::exists(set.path("filepathlist.dat")));
    EXPECT_EQ(Read(set.path("set1.dat")), "Old~4~0~0~0\r\n");
}

} // namespace
