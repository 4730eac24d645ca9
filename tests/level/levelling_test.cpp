// The levelling rules without sound: the lines of "loudness.dat", the gain a song gets,
// and the order the library is measured in.

#include "library/levelling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace lyrimo;

namespace {

// Negated, this is the loudness and the peak of silence. Two equal infinities compare equal, while
// their difference is NaN, so silent values are checked with EXPECT_EQ and not with a tolerance.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The first path holds tildes of its own, so only the last four tildes of a line can be
// separators. Splitting from the left would cut that path at "caf\xE9 ".
TEST(LoudnessFile, LinesGoBackAndForthWithByteAndTildePathsAndSilence) {
    LoudnessTable songs;
    // The time has 19 digits, more than a double holds exactly (2^53 is about 9.0e15), so it has
    // to stay an integer both ways.
    songs["/media/usb/caf\xE9 ~ live~1.mp3"] = {{4'000'123, 1'702'731'234'123'456'789}, -23.45, -3.21};
    songs["/songs/silence.mp3"] = {{1000, 5}, -kInf, -kInf};
    songs["/songs/loud.zip"] = {{0, -17}, 2.5, 0.0}; // times before 1970 happen on old media
    const StringList lines = LoudnessLines(songs);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "/media/usb/caf\xE9 ~ live~1.mp3~4000123~1702731234123456789~-23.45~-3.21");
    EXPECT_EQ(lines[2], "/songs/silence.mp3~1000~5~-inf~-inf");
    const LoudnessRead read = ReadLoudness(lines);
    EXPECT_TRUE(read.ignored.empty());
    ASSERT_EQ(read.songs.size(), 3u);
    for (const auto& [path, song] : songs) {
        const SongLoudness& back = read.songs.at(path);
        EXPECT_EQ(back.stamp, song.stamp) << path;
        // Exact comparison works because each finite value here has at most two decimals, as many
        // as a line carries.
        EXPECT_EQ(back.lufs, song.lufs) << path;
        EXPECT_EQ(back.peakDb, song.peakDb) << path;
    }
}

TEST(LoudnessFile, BadLinesAreLeftOutOneLogLineEachAndALaterLineWins) {
    const StringList lines = {
        "/a.mp3~10~20~-20.00~-3.00",
        "",                                // empty
        "relative.mp3~10~20~-20.00~-3.00", // not a full path
        "/b.mp3~10~20~-20.00",             // a field short
        "/c.mp3~-1~20~-20.00~-3.00",       // negative size
        "/d.mp3~10~2x~-20.00~-3.00",       // time not a number
        "/e.mp3~10~20~loud~-3.00",         // loudness not a number
        "/f.mp3~10~20~-20.00~nan",         // peak not a number
        "/g.mp3~10~20~+inf~-3.00",         // only silence is infinite
        "/h.mp3~10~20~-20.00~99",          // no sound peaks there
        "/a.mp3~11~21~-19.50~-2.00",       // the same song measured again
    };
    const LoudnessRead read = ReadLoudness(lines);
    ASSERT_EQ(read.songs.size(), 1u);
    EXPECT_EQ(read.songs.at("/a.mp3").stamp, (FileStamp{11, 21}));
    EXPECT_EQ(read.songs.at("/a.mp3").lufs, -19.5);
    std::vector<std::string> want;
    for (int n = 2; n <= 10; ++n) want.push_back("loudness.dat: line " + std::to_string(n) + " ignored");
    EXPECT_EQ(read.ignored, want);
}

// The gain is the smaller of target - loudness and ceiling - peak. "quiet" wants -18 + 30 = 12 dB,
// but its peak of -12 leaves only 11 below the ceiling of -1. "loud" wants -10, which is under its
// -0.9 of room, so the peak plays no part. An infinite loudness gives 0 instead of an infinite
// gain.
TEST(LevelGain, TargetMinusLoudnessLoweredToKeepThePeakBelowTheCeiling) {
    struct Case {
        const char* song;
        double lufs, peak, target, gain;
    } cases[] = {
        {"quiet", -30.0, -12.0, -18.0, 11.0}, // the peak lands at -1: just enough room
        {"loud", -8.0, -0.1, -18.0, -10.0},
        {"loud with high peaks", -20.0, -0.5, -18.0, -0.5}, // +2 wanted, would clip
        {"quiet with high peaks", -35.0, -6.0, -18.0, 5.0},
        {"at the target", -18.0, -4.0, -18.0, 0.0},
        {"another target", -23.0, -9.0, -14.0, 8.0},
        {"silence", -kInf, -kInf, -18.0, 0.0},
        {"too faint to gate", -kInf, -80.0, -18.0, 0.0},
    };
    for (const Case& c : cases) {
        const double gain = LevelGainDb({{}, c.lufs, c.peak}, c.target);
        EXPECT_NEAR(gain, c.gain, 1e-9) << c.song;
        if (std::isfinite(c.peak)) {
            EXPECT_LE(c.peak + gain, kPeakCeilingDbfs + 1e-9) << c.song;
        }
    }
    // Exactly one is needed, not nearly one: multiplying by 1.0f changes no sample.
    EXPECT_EQ(LinearGain(0.0), 1.0f) << "no gain leaves the samples as they are";
    EXPECT_NEAR(LinearGain(-6.0206), 0.5f, 1e-5);
}

// The peak -0.503 is kept as -0.50, which gives a gain of -0.50 and a real peak of -1.003. Kept as
// -0.51 it would give -0.49 and a real peak of -0.993, past the ceiling.
TEST(LevelGain, AKeptPeakIsRoundedUpSoTheGainNeverLiftsTheRealPeakPastTheCeiling) {
    const SongLoudness kept = KeptLoudness({1, 2}, -20.004, -0.503);
    EXPECT_EQ(kept.lufs, -20.0);
    EXPECT_EQ(kept.peakDb, -0.5);
    EXPECT_LE(-0.503 + LevelGainDb(kept, -18.0), kPeakCeilingDbfs);
    const SongLoudness silent = KeptLoudness({1, 2}, -kInf, -kInf);
    EXPECT_EQ(ReadLoudness(LoudnessLines({{"/s.mp3", silent}})).songs.at("/s.mp3").lufs, -kInf);
}

// A folder counts as used when its latest song was: /new 90, /mid 50, /old 15, /never 0. Inside a
// folder the library's order stays, so /mid/c.mp3 (40) comes before /mid/g.mp3 (50).
TEST(LibraryOrder, MostRecentlyUsedFoldersFirstChosenOnesBeforeAll) {
    const std::vector<std::string> library = {"/old/a.mp3", "/new/b.mp3", "/mid/c.mp3", "/old/d.mp3",
                                              "/new/e.mp3", "/never/f.mp3", "/mid/g.mp3"};
    const std::map<std::string, std::int64_t> uses = {{"/old/a.mp3", 10}, {"/old/d.mp3", 15}, {"/new/b.mp3", 90},
                                                      {"/new/e.mp3", 5},  {"/mid/c.mp3", 40}, {"/mid/g.mp3", 50}};
    const auto lastUse = [&](const std::string& path) {
        const auto found = uses.find(path);
        return found == uses.end() ? 0 : found->second;
    };
    EXPECT_EQ(OrderByFolderUse(library, lastUse),
              (std::vector<std::string>{"/new/b.mp3", "/new/e.mp3", "/mid/c.mp3", "/mid/g.mp3", "/old/a.mp3",
                                        "/old/d.mp3", "/never/f.mp3"}));
    // Chosen folders come in the order given, whatever their use: /never before /old. The others
    // follow by use.
    EXPECT_EQ(OrderByFolderUse(library, lastUse, {"/never", "/old"}),
              (std::vector<std::string>{"/never/f.mp3", "/old/a.mp3", "/old/d.mp3", "/new/b.mp3", "/new/e.mp3",
                                        "/mid/c.mp3", "/mid/g.mp3"}));
}

} // namespace
