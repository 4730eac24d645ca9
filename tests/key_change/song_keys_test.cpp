// "keys.dat": what a file written by Save reads back as, and the lines left out.

#include "library/list_file.h"
#include "library/song_keys.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace lyrimo {
namespace {

const std::set<std::string> kExisting = {"/songs/a.mp3", "/songs/b~side.zip", "/songs/é.mp3"};
bool Exists(const std::string& path) { return kExisting.count(path) > 0; }

TEST(SongKeys, WhatIsWrittenReadsBackAndZeroKeysAreNotWritten)
{
    test::TempDir dir;
    const SongKeys keys = {{"/songs/a.mp3", -6}, {"/songs/b~side.zip", 6}, {"/songs/é.mp3", 0}};
    const std::string path = dir / kSongKeysFile;
    ASSERT_TRUE(SaveListFile(path, SongKeyLines(keys)).ok);
    EXPECT_EQ(test::ReadFile(path), "/songs/a.mp3~-6\r\n/songs/b~side.zip~6\r\n");
    StringList lines;
    ASSERT_TRUE(LoadListFile(path, lines).ok);
    const SongKeysRead read = ReadSongKeys(lines, Exists);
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
        "/songs/gone.mp3~3",     // no longer there
        "/songs/\xC3~3",         // cut-off UTF-8
        "/songs/\xC0\xAF.mp3~3", // overlong UTF-8
        "/songs/é.mp3~-1",      // good
        "",
    };
    const SongKeysRead read = ReadSongKeys(lines, Exists);
    EXPECT_EQ(read.keys, (SongKeys{{"/songs/a.mp3", 2}, {"/songs/é.mp3", -1}}));
    ASSERT_EQ(read.ignored.size(), lines.size() - 2);
    EXPECT_EQ(read.ignored.front(), "keys.dat: line 2 ignored");
    EXPECT_EQ(read.ignored.back(), "keys.dat: line 14 ignored");
}

} // namespace
} // namespace lyrimo
