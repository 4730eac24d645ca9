/*
 * Runs UnzipSong on archives built in a temporary folder and checks both the returned values and
 * what ends up in the ziptmp folder. The fixture gives each test a fresh folder tree, and at the
 * end it checks that the process is back in the current folder it started from. Calls within one
 * test share ziptmp, so a later call also shows what became of the earlier song. Across the cases,
 * waited is false only when both an audio and a graphics file were found directly in ziptmp.
 */
#include "library/unzip_song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "library/dir_search.h"
#include "library/unzip.h"
#include "platform/current_folder.h"
#include "support/temp_dir.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using lyrimo::test::ReadFile;
using lyrimo::test::TempDir;
using lyrimo::test::WriteFile;
using lyrimo::test::WriteZip;
namespace fs = std::filesystem;

class UnzipSongTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing slash is needed: paths are built by plain concatenation, here and in the
        // expected songPath.
        appDir = dir.path() + "/app/";
        fs::create_directories(appDir + "ziptmp");
        ziptmp = appDir + "ziptmp/";
        cwdBefore = current_folder::get();
    }
    void TearDown() override { EXPECT_EQ(current_folder::get(), cwdBefore); }

    TempDir dir;
    std::string appDir, ziptmp, cwdBefore;
};

TEST_F(UnzipSongTest, SongAndGraphicsThenASecondArchive) {
    // Both contents are later compared byte for byte, so a member cut short or written under the
    // other's name would show.
    const std::string audio = lyrimo::test::SampleData(70000, 3), graphics(24 * 300, '\x09');
    WriteZip(dir / "Song.zip", {{.name = "Song.mp3", .data = audio}, {.name = "Song.cdg", .data = graphics}});
    WriteZip(dir / "Other.zip", {{.name = "Other.cdg", .data = "c"}, {.name = "Other.mp3", .data = "m"}});

    auto r = UnzipSong(dir / "Song.zip", appDir, "before.mp3");
    EXPECT_EQ(r.songPath, ziptmp + "Song.mp3");
    EXPECT_EQ(r.foundName, "Song.cdg");
    EXPECT_FALSE(r.waited);
    EXPECT_EQ(ReadFile(ziptmp + "Song.mp3"), audio);
    EXPECT_EQ(ReadFile(ziptmp + "Song.cdg"), graphics);

    // Without a third argument the result is the same here, because the searches find names of
    // their own.
    r = UnzipSong(dir / "Other.zip", appDir);
    EXPECT_EQ(r.songPath, ziptmp + "Other.mp3");
    EXPECT_EQ(r.foundName, "Other.cdg");
    EXPECT_FALSE(r.waited);
    // The exact list shows that Song.mp3 and Song.cdg from the first call are gone, not merely
    // outnumbered.
    EXPECT_EQ(FindFiles(appDir + "ziptmp", "*.*"), (std::vector<std::string>{"Other.cdg", "Other.mp3"}));
}

TEST_F(UnzipSongTest, NotAZipStillEmptiesTheFolder) {
    WriteFile(ziptmp + "Old.cdg", "c");
    WriteFile(ziptmp + "Old.mp3", "m");
    WriteFile(dir / "fake.zip", "no archive here");
    // The leftovers must go even though the archive cannot be opened; otherwise the old song could
    // be taken for the new one.
    auto r = UnzipSong(dir / "fake.zip", appDir, "before.zip");
    EXPECT_TRUE(FindFiles(appDir + "ziptmp", "*.*").empty());
    EXPECT_EQ(r.songPath, "");
    EXPECT_TRUE(r.waited);
    EXPECT_EQ(r.foundName, "Old.mp3"); // the last name the emptying found

    // The folder is already empty by now, so nothing overwrites the third argument and it comes
    // back as foundName.
    r = UnzipSong(dir / "missing.zip", appDir, "before.zip");
    EXPECT_EQ(r.songPath, "");
    EXPECT_TRUE(r.waited);
    EXPECT_EQ(r.foundName, "before.zip"); // no search found anything
}

TEST_F(UnzipSongTest, IncompleteSongs) {
    // songPath is relative to ziptmp, and empty means that no song is offered; foundName is the
    // last name a search came across.
    struct Case {
        const char* what;
        std::vector<lyrimo::test::ZipMember> members;
        std::string songPath, foundName;
        bool waited;
    };
    // The audio name is found first and the graphics name replaces it: with both present foundName
    // is the graphics file, with audio alone it stays "Song.mp3". The pick does not follow archive
    // order: b.MP3 is stored first, yet A.mp3 is chosen. Files in Disc1 are not searched, so
    // "before" survives there.
    const Case cases[] = {
        {"audio only", {{.name = "Song.mp3", .data = "m"}}, "Song.mp3", "Song.mp3", true},
        {"graphics only", {{.name = "Song.cdg", .data = "c"}}, "", "Song.cdg", true},
        {"in a sub-folder", {{.name = "Disc1/Song.mp3", .data = "m"}, {.name = "Disc1/Song.cdg", .data = "c"}},
         "", "before", true},
        {"first of several, any case",
         {{.name = "b.MP3", .data = "m"}, {.name = "A.mp3", .data = "m"}, {.name = "z.CDG", .data = "c"}},
         "A.mp3", "z.CDG", false},
        {"encrypted audio is passed over",
         {{.name = "Song.mp3", .data = "m", .password = "pw"}, {.name = "Song.cdg", .data = "c"}},
         "", "Song.cdg", true},
        {"dangerous names land in the folder",
         {{.name = "../../Song.mp3", .data = "m"}, {.name = "C:\\Song.cdg", .data = "c"}},
         "Song.mp3", "Song.cdg", false},
    };
    for (const auto& c : cases) {
        // UnzipSong keeps sub-folders, so the folder is rebuilt to stop Disc1 from one case
        // reaching the next.
        fs::remove_all(appDir + "ziptmp");
        fs::create_directories(appDir + "ziptmp");
        WriteZip(dir / "song.zip", c.members);
        const auto r = UnzipSong(dir / "song.zip", appDir, "before");
        EXPECT_EQ(r.songPath, c.songPath.empty() ? "" : ziptmp + c.songPath) << c.what;
        EXPECT_EQ(r.foundName, c.foundName) << c.what;
        EXPECT_EQ(r.waited, c.waited) << c.what;
    }
    // These checks look at the last case and depend on it staying last. From app/ziptmp,
    // "../../Song.mp3" would land in the temporary folder itself, and one level less in app.
    EXPECT_TRUE(fs::exists(ziptmp + "Song.mp3"));
    EXPECT_FALSE(fs::exists(dir / "Song.mp3"));
    EXPECT_FALSE(fs::exists(appDir + "Song.mp3"));
}

TEST_F(UnzipSongTest, SubFoldersAndReadOnlyFiles) {
    // The emptying keeps sub-folders; on Linux a read-only file is deleted like any other.
    WriteZip(dir / "a.zip", {{.name = "Disc1/Inner.mp3", .data = "i"},
                             {.name = "Song.mp3", .data = "m", .externalAttributes = 0x01},
                             {.name = "Song.cdg", .data = "c"}});
    auto r = UnzipSong(dir / "a.zip", appDir);
    EXPECT_FALSE(r.waited);
    EXPECT_TRUE(fs::exists(ziptmp + "Disc1/Inner.mp3"));
    WriteZip(dir / "b.zip", {{.name = "Song.mp3", .data = "second"}, {.name = "Song.cdg", .data = "c"}});
    r = UnzipSong(dir / "b.zip", appDir);
    // A read-only file is not replaced by extraction, so the new content shows that the emptying
    // deleted the old one first.
    EXPECT_EQ(ReadFile(ziptmp + "Song.mp3"), "second");
    EXPECT_TRUE(fs::exists(ziptmp + "Disc1/Inner.mp3"));
}

TEST_F(UnzipSongTest, ArchivesClaimingMoreMembersThanTheyHold) {
    // Both are extracted at once: the loop ends at the last real member.
    std::vector<lyrimo::test::ZipMember> members{{.name = "Song.mp3", .data = "m"}, {.name = "Song.cdg", .data = "c"}};
    WriteZip(dir / "huge.zip", members);
    lyrimo::test::ClaimMembers64(dir / "huge.zip", 0x7FFFFFFF);
    // 2 + 298 gives the 300 files expected below, against a claim of 65535.
    for (int i = 0; i < 298; ++i) members.push_back({.name = "extra" + std::to_string(i) + ".txt", .data = "x"});
    WriteZip(dir / "many.zip", members);
    lyrimo::test::ClaimMembers(dir / "many.zip", 0xFFFF);

    auto r = UnzipSong(dir / "huge.zip", appDir);
    EXPECT_EQ(r.songPath, ziptmp + "Song.mp3");
    EXPECT_EQ(r.foundName, "Song.cdg");
    EXPECT_EQ(FindFiles(appDir + "ziptmp", "*.*").size(), 2u);

    r = UnzipSong(dir / "many.zip", appDir);
    EXPECT_EQ(r.songPath, ziptmp + "Song.mp3");
    EXPECT_EQ(FindFiles(appDir + "ziptmp", "*.*").size(), 300u);
}

// The disk fills (or a late write error shows at close) while a song is extracted: the
// member cut short leaves no file that would pass for it, and the song is not offered.
TEST_F(UnzipSongTest, AFailedWriteLeavesNoPartOfAMember) {
    // One object serves a whole UnzipSong call, so room is shared by the members in the order they
    // are extracted.
    struct FailingOutput final : ZipOutput {
        long room;       // bytes the disk takes before it is full
        bool failClose;  // the error shows only when the file is closed
        FailingOutput(long r, bool c) : room(r), failClose(c) {}
        long Write(int fd, const char* data, std::size_t size) override {
            if (room <= 0) {
                errno = ENOSPC;
                return -1;
            }
            // A write that does not fit is cut to the remaining room and reported as short; only
            // the next one fails.
            const long n = ZipOutput::Write(fd, data, std::min<std::size_t>(size, std::size_t(room)));
            if (n > 0) room -= n;
            return n;
        }
        int Close(int fd) override {
            // The descriptor is really closed before the error is reported, so the simulated
            // failure leaks nothing.
            const int r = ZipOutput::Close(fd);
            if (failClose) {
                errno = EIO;
                return -1;
            }
            return r;
        }
    };
    const std::string audio = lyrimo::test::SampleData(300000, 5), graphics(24 * 3000, '\x09');
    // The graphics come first so that they are complete before the audio runs out of room.
    WriteZip(dir / "Song.zip", {{.name = "Song.cdg", .data = graphics}, {.name = "Song.mp3", .data = audio}});
    // In the first case the 72000 bytes of graphics fit and the audio fails after 100000 of its
    // 300000 bytes. In the last, room far exceeds the 372000 bytes needed, so only Close can fail.
    const struct {
        const char* what;
        long room;
        bool failClose;
        bool graphicsKept;
    } cases[] = {
        {"full while writing the audio", 24 * 3000 + 100000, false, true},
        {"full at once", 0, false, false},
        {"every close reports a write error", 1L << 30, true, false},
    };
    for (const auto& c : cases) {
        FailingOutput output(c.room, c.failClose);
        // The first case leaves Song.cdg behind; the later ones expect it gone, so they also rely
        // on the emptying at the start of the call.
        const auto r = UnzipSong(dir / "Song.zip", appDir, "before", &output);
        EXPECT_EQ(r.songPath, "") << c.what;
        EXPECT_TRUE(r.waited) << c.what;
        EXPECT_FALSE(fs::exists(ziptmp + "Song.mp3")) << c.what;
        EXPECT_EQ(fs::exists(ziptmp + "Song.cdg"), c.graphicsKept) << c.what;
        if (c.graphicsKept) {
            EXPECT_EQ(ReadFile(ziptmp + "Song.cdg"), graphics) << c.what;
        }
    }
}
