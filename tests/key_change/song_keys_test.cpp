// "keys.dat": what a file written by Save reads back as, and the lines left out.

#include "library/list_file.h"
#include "library/song_keys.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lyrimo {
namespace {

TEST(SongKeys, WhatIsWrittenReadsBackAndZeroKeysAreNotWritten)
{
    test::TempDir dir;
    const SongKeys keys = {{"/songs/a.mp3", -6}, {"/songs/b~side.zip", 6}, {"/songs/é.mp3", 0}};
    const std::string path = dir / kSongKeysFile;
    ASSERT_TRUE(SaveListFile(path, SongKeyLines(keys)).ok);
    EXPECT_EQ(test::ReadFile(path), "/songs/a.mp3~-6\r\n/songs/b~side.zip~6\r\n");
    StringList lines;
    ASSERT_TRUE(LoadListFile(path, lines).ok);
    const SongKeysRead read = ReadSongKeys(lines);
    EXPECT_EQ(read.keys, (SongKeys{{"/songs/a.mp3", -6}, {"/songs/b~side.zip", 6}}));
    EXPECT_TRUE(read.ignored.empty());
}

TEST(SongKeys, BadLinesAreLeftOutOneLogLineEachAndGoodOnesKept)
{
    const StringList lines = {
        "/songs/a.mp3~+2",       // good, with a sign
        "/songs/a.mp3 2",        // no "~"
        "/songs/a.mp3~7",        // past +6
        "/songs/a.mp3~-7",       // past -6
        "/songs/a.mp3~0",        // 0 is never written
        "/songs/a.mp3~2x",       // not a number
        "/songs/a.mp3~",         // no key
        "~3",                    // no path
        "songs/a.mp3~3",         // not a full path
        "/songs/é.mp3~-1",      // good
        "",
    };
    const SongKeysRead read = ReadSongKeys(lines);
    EXPECT_EQ(read.keys, (SongKeys{{"/songs/a.mp3", 2}, {"/songs/é.mp3", -1}}));
    ASSERT_EQ(read.ignored.size(), lines.size() - 2);
    EXPECT_EQ(read.ignored.front(), "keys.dat: line 2 ignored");
    EXPECT_EQ(read.ignored.back(), "keys.dat: line 11 ignored");
}

TEST(SongKeys, PathsAreBytesAndSongsThatAreNotThereAreKept)
{
    // Names in Latin-1 and cut-off or overlong UTF-8 are names all the same, and a song
    // on a drive that is not mounted now keeps its key for when it is back: the file
    // reads and writes back byte for byte.
    test::TempDir dir;
    const std::string path = dir / kSongKeysFile;
    const std::string bytes = "/media/usb/caf\xE9.mp3~3\r\n"
                              "/media/usb/gone.zip~-2\r\n"
                              "/songs/\xC0\xAF.mp3~1\r\n"
                              "/songs/\xC3~4\r\n";
    test::WriteFile(path, bytes);
    StringList lines;
    ASSERT_TRUE(LoadListFile(path, lines).ok);
    const SongKeysRead read = ReadSongKeys(lines);
    EXPECT_TRUE(read.ignored.empty());
    EXPECT_EQ(read.keys.at("/media/usb/caf\xE9.mp3"), 3);
    EXPECT_EQ(read.keys.at("/media/usb/gone.zip"), -2);
    ASSERT_TRUE(SaveListFile(path, SongKeyLines(read.keys)).ok);
    EXPECT_EQ(test::ReadFile(path), bytes);
}

} // namespace
} // namespace lyrimo
