// The key changer on its own: the pitch it gives, the length and timing it keeps.

#include "player/pitch_shift.h"
#include "tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lyrimo {
namespace {

// Feeds `in` in decoder-sized chunks and takes everything out.
std::vector<float> Shift(PitchShifter& shifter, const std::vector<float>& in, int channels)
{
    std::vector<float> out;
    std::vector<float> buf(4096 * std::size_t(channels));
    const long frames = long(in.size()) / channels;
    for (long at = 0; at < frames; at += 4096) {
        shifter.Feed(in.data() + at * channels, std::min(4096L, frames - at));
        for (long n; (n = shifter.Take(buf.data(), 4096)) > 0;)
            out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
    }
    shifter.Finish();
    while (!shifter.Done()) {
        const long n = shifter.Take(buf.data(), 4096);
        out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
    }
    return out;
}

TEST(PitchShift, TwoSemitonesUpTurnsA440ToneInto493HzOfTheSameLength)
{
    const long frames = 10 * 44100;
    auto shifter = MakePitchShifter(44100, 2);
    shifter->Start(2);
    const std::vector<float> out = Shift(*shifter, test::Tone(440, frames), 2);
    ASSERT_EQ(long(out.size()), frames * 2);  // exactly as long as it went in
    EXPECT_NEAR(test::MeasureHz(out, 2, 44100, frames - 44100), 493.9, 2.0);
}

// The stretcher's own delay is cut off: a tone that starts after a second of silence
// comes out starting after a second, so a clock in input frames stays right.
TEST(PitchShift, OutputIsAlignedWithTheInputAndRestartsCleanly)
{
    std::vector<float> in(44100 * 2, 0.0f);
    const std::vector<float> tone = test::Tone(440, 44100);
    in.insert(in.end(), tone.begin(), tone.end());
    auto shifter = MakePitchShifter(44100, 2);
    for (int key : {3, -6, 6}) {  // the same shifter, started again
        shifter->Start(key);
        const std::vector<float> out = Shift(*shifter, in, 2);
        ASSERT_EQ(out.size(), in.size());
        long onset = 0;
        while (onset < 2 * 44100 && std::abs(out[std::size_t(onset * 2)]) < 0.1f)
            ++onset;
        EXPECT_NEAR(onset, 44100, 441) << "key " << key;  // within 10 ms
        EXPECT_NEAR(test::MeasureHz(out, 2, 44100 + 4410, 2 * 44100 - 4410), 440 * std::pow(2.0, key / 12.0),
                    5.0)
            << "key " << key;  // a short span: the note's pitch, not the tuning
    }
}

} // namespace
} // namespace lyrimo
