// The count of dropouts in a recording of a song, on recordings made here from a song
// of noise with gaps put in on purpose.

#include "sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

using namespace lyrimo::sound_server;

// Two seconds of a different noise on each channel, never silent.
std::vector<float> Song() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> song(std::size_t(2 * kRate) * kChannels);
    for (float& s : song) {
        s = noise(rng);
        if (s > -1e-3f && s < 1e-3f)
            s = 0.01f;
    }
    return song;
}

std::vector<float> Silence(long frames) { return std::vector<float>(std::size_t(frames) * kChannels, 0.0f); }

// The song's frames [from, to).
std::vector<float> Part(const std::vector<float>& song, long from, long to) {
    return {song.begin() + from * kChannels, song.begin() + to * kChannels};
}

std::vector<float> Join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DropoutCount, CountsSilenceInsideTheSongAndSongThatNeverCameOut) {
    const std::vector<float> song = Song();
    const long n = long(song.size() / kChannels);
    const long gap = kRate / 50;  // 20 ms
    struct Case {
        const char* what;
        std::vector<float> rec;
        long silent, lost, shortEnd;
    };
    const Case cases[] = {
        {"the whole song, silence before and after", Join({Silence(5000), song, Silence(9000)}), 0, 0, 0},
        {"20 ms of silence inserted", Join({Silence(5000), Part(song, 0, 30000), Silence(gap), Part(song, 30000, n),
                                            Silence(100)}),
         gap, 0, 0},
        {"20 ms of the song written over with silence",
         Join({Silence(100), Part(song, 0, 30000), Silence(gap), Part(song, 30000 + gap, n)}), gap, gap, 0},
        {"two gaps", Join({Part(song, 0, 10000), Silence(3), Part(song, 10000, 60000), Silence(441),
                           Part(song, 60000, n)}),
         444, 0, 0},
        {"one silent frame is the song's own", Join({Part(song, 0, 10000), Silence(1), Part(song, 10001, n)}), 0, 0,
         0},
        {"the end cut short", Join({Silence(100), Part(song, 0, n - 1000), Silence(5000)}), 0, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Dropouts d = CountDropouts(song, c.rec, SongEnd::MayBeShort);
        EXPECT_EQ(d.silentFrames, c.silent);
        EXPECT_EQ(d.lostFrames, c.lost);
        EXPECT_EQ(d.shortEndFrames, c.shortEnd);
        EXPECT_NEAR(d.Ms(), double(c.silent + c.lost) * 1000.0 / kRate, 1e-9);
    }
}

TEST(DropoutCount, RefusesWhatIsNotTheSongOrStopsBeforeItsEnd) {
    const std::vector<float> song = Song();
    const long n = long(song.size() / kChannels);
    std::vector<float> quieter = song;
    for (float& s : quieter)
        s *= 0.5f;
    std::vector<float> swapped = song;
    for (std::size_t i = 0; i + 1 < swapped.size(); i += kChannels)
        std::swap(swapped[i], swapped[i + 1]);
    EXPECT_THROW(CountDropouts(song, quieter), Failure);
    EXPECT_THROW(CountDropouts(song, swapped), Failure);
    EXPECT_THROW(CountDropouts(song, Silence(n)), Failure);
    // A jump with no silence before it is a click inside a stretch: not the song in order.
    const long gap = kRate / 50;
    EXPECT_THROW(CountDropouts(song, Join({Part(song, 0, 50000), Part(song, 50000 + gap, n)}), SongEnd::MayBeShort),
                 Failure);
    // A play that ends early is a failure where the whole song is required.
    EXPECT_THROW(CountDropouts(song, Part(song, 0, n - 1000)), Failure);
    EXPECT_NO_THROW(CountDropouts(song, Part(song, 0, n - 1000), SongEnd::MayBeShort));
}

} // namespace
