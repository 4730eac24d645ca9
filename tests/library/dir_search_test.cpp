/*
 * Checks the mask search of a folder, the clearing of a folder and the helpers that take paths
 * apart. Masks and path parts are tested as plain tables of input and expected result. Searching
 * and clearing run on real temporary folders holding files, links and sub-folders, and the
 * clearing test uses the search itself to show that nothing ordinary is left.
 */
#include "library/dir_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

using namespace lyrimo;
using lyrimo::test::TempDir;
using lyrimo::test::WriteFile;

TEST(DirSearch, Masks) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    // `*.*` accepts a name without a dot, so it stands for any name. `?` takes exactly one
    // character, so "a?c" refuses "ac", while `*` may take none, so "*.mp3" accepts ".mp3".
    const Case cases[] = {
        {"*.MP3", "song.mp3", true},   {"*.MP3", "SONG.Mp3", true},  {"*.MP3", "song.mp3x", false},
        {"*.MP3", "song.cdg", false},  {"*.zip", "a.ZIP", true},     {"*.*", "noext", true},
        {"*.mp3", ".mp3", true},       {"a?c", "abc", true},         {"a?c", "ac", false},
        {"*a*b", "xxaxxb", true},      {"*a*b", "xxbxxa", false},    {"*", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskMatches(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(DirSearch, OrdinaryFilesSortedCaseInsensitively) {
    TempDir dir;
    for (const char* n : {"b.mp3", "A.MP3", "a.mp3", "c.cdg", ".hidden.mp3", "Z.mp3"}) WriteFile(dir / n, "x");
    ::mkdir((dir / "Hits.mp3").c_str(), 0755);
    ::symlink((dir / "b.mp3").c_str(), (dir / "link.mp3").c_str());
    ::symlink((dir / "nowhere").c_str(), (dir / "dangling.mp3").c_str());
    // Links count when they lead to a file; the folder Hits.mp3, the dangling link and the dot
    // file drop out. A.MP3 and a.mp3 differ only in case, so the order also needs a fixed
    // tie-break.
    EXPECT_EQ(FindFiles(dir.path(), "*.MP3"),
              (std::vector<std::string>{"A.MP3", "a.mp3", "b.mp3", "link.mp3", "Z.mp3"}));
    EXPECT_TRUE(FindFiles(dir / "missing", "*.*").empty());
}

TEST(DirSearch, ClearKeepsFoldersAndHiddenFiles) {
    TempDir dir;
    WriteFile(dir / "Song.mp3", "x");
    WriteFile(dir / "Song.cdg", "x");
    WriteFile(dir / ".keep", "x");
    ::mkdir((dir / "Disc1").c_str(), 0755);
    WriteFile(dir / "Disc1/inner.mp3", "x");
    // Two files are deleted but one name comes back, and it is not the first in sorted order,
    // which would be Song.cdg.
    EXPECT_EQ(ClearOrdinaryFiles(dir.path()), "Song.mp3");
    EXPECT_TRUE(FindFiles(dir.path(), "*.*").empty());
    EXPECT_TRUE(std::filesystem::exists(dir / ".keep"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Disc1/inner.mp3"));
}

TEST(DirSearch, PathParts) {
    EXPECT_EQ(JoinPath("/", "a.mp3"), "/a.mp3");
    EXPECT_EQ(JoinPath("/music", "a.mp3"), "/music/a.mp3");
    EXPECT_EQ(FileNamePart("/music/Pop/Moon River.mp3"), "Moon River.mp3");
    EXPECT_EQ(FileNamePart("plain"), "plain");
    EXPECT_EQ(Extension("/m/song.zip"), ".zip");
    EXPECT_EQ(Extension("/m/song.ZIP"), ".ZIP");
    // The dot belongs to the folder "m.d", so the search for an extension must stop at the last
    // "/".
    EXPECT_EQ(Extension("/m.d/song"), "");
    EXPECT_EQ(Extension("song.tar.zip"), ".zip");
}

TEST(DirSearch, VideoSongNamesAreKnownByTheirExtensionInAnyCase) {
    for (const char* name : {"/m/a.mp4", "/m/A.MP4", "b.m4v", "c.Mkv", "d.webm", "e.AVI", "f.mov", "g.mpg"})
        EXPECT_TRUE(IsVideoSongName(name)) << name;
    for (const char* name : {"/m/a.mp3", "/m.mp4/a", "a.mp4.zip", "mp4", "a.mpeg4", "a.mp", ""})
        EXPECT_FALSE(IsVideoSongName(name)) << name;
}
