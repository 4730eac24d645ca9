// The sound of a video song: the player's reader picks it by the name, its length is
// what it hands out, its seeks are sample-exact, and frame f is the tone's frame f
// where the container keeps the encoder's delay.

#include "player/media_error.h"
#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "player/sound_decoder.h"
#include "video_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace lyrimo {
namespace {

using test::TempDir;

std::vector<float> DecodeFrom(const std::string& path, long long from)
{
    auto decoder = OpenSoundDecoder(path);
    EXPECT_TRUE(decoder->Seek(from));
    std::vector<float> all;
    std::vector<float> buffer(1000 * std::size_t(decoder->Channels()));
    for (long n; (n = decoder->Read(buffer.data(), 1000)) > 0;)
        all.insert(all.end(), buffer.begin(), buffer.begin() + n * decoder->Channels());
    return all;
}

// How far the 440 Hz tone of the left channel stands from sin(2 pi 440 f / rate)
// around frame `at`, in frames (within half a period either way): 0 when frame f of
// the sound is the tone's frame f.
double ToneShift(const std::vector<float>& sound, int channels, int rate, long at)
{
    double s = 0, c = 0;
    for (long f = at; f < at + rate / 10; ++f) {
        const double w = 2 * M_PI * 440.0 * double(f) / rate;
        s += sound[std::size_t(f * channels)] * std::sin(w);
        c += sound[std::size_t(f * channels)] * std::cos(w);
    }
    return std::atan2(-c, s) / (2 * M_PI * 440.0) * rate;
}

struct Format {
    const char* name;
    const char* codecs;
    int rate;
    // The container keeps the encoder's delay (an MP4's edit list, FLAC has none), so
    // the sound is the tone frame for frame and as long. MP2 in AVI and MPEG has no
    // such record: its decoder's delay stays in, the same from every seek.
    bool toneExact;
};

class VideoSound : public testing::TestWithParam<Format> {};

TEST_P(VideoSound, LengthSeeksAndTimeAreExact)
{
    const Format f = GetParam();
    TempDir dir;
    const std::string song = test::MakeVideoSong(dir, f.name, f.codecs, f.rate);
    auto decoder = OpenSoundDecoder(song);
    EXPECT_EQ(decoder->Rate(), f.rate);
    EXPECT_EQ(decoder->Channels(), 2);
    const long long tone = 4LL * f.rate;
    if (f.toneExact)
        EXPECT_EQ(decoder->Length(), tone);
    else
        EXPECT_NEAR(double(decoder->Length()), double(tone), 0.05 * f.rate);

    const std::vector<float> whole = DecodeFrom(song, 0);
    ASSERT_EQ((long long)whole.size(), decoder->Length() * 2);
    if (f.toneExact) {
        for (long at : {f.rate / 2, f.rate + 123, 3 * f.rate})
            EXPECT_NEAR(ToneShift(whole, 2, f.rate, at), 0.0, 0.3) << "at " << at;
    }
    // A seek hands out what a read from the start does there. The tone (1/8 full scale)
    // moves by 0.008 a frame at most, so one frame off is far outside the allowance,
    // which covers what a lossy decoder started afresh rounds differently.
    for (long long at : {1LL, 1023LL, 1025LL, tone / 2 + 7, tone - 3000, decoder->Length()}) {
        SCOPED_TRACE("seek to " + std::to_string(at));
        const std::vector<float> tail = DecodeFrom(song, at);
        ASSERT_EQ(tail.size(), whole.size() - std::size_t(at * 2));
        float worst = 0;
        for (std::size_t i = 0; i < tail.size(); ++i)
            worst = std::max(worst, std::abs(tail[i] - whole[std::size_t(at * 2) + i]));
        EXPECT_LT(worst, 2e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoSound,
    testing::Values(Format{"song.mp4", "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac", 44100, true},
                    Format{"song.mkv", "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a flac", 22050, true},
                    // Opus in WebM: millisecond time stamps, rounded differently for the
                    // first frame, and the encoder's pre-skip before time zero.
                    Format{"song.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus", 48000,
                           false},
                    Format{"song.avi", "-c:v mpeg4 -g 25 -c:a mp2", 32000, false},
                    Format{"song.mpg", "-c:v mpeg1video -g 25 -c:a mp2 -f mpeg", 44100, false}),
    [](const testing::TestParamInfo<Format>& param) {
        const std::string name = param.param.name;
        return name.substr(name.find('.') + 1);
    });

// The player plays a video song's sound like any other: its length, and from a seek
// every frame through the device in order.
TEST(VideoSoundPlayer, PlaysTheSoundOfAVideoSong)
{
    TempDir dir;
    const std::string song = test::MakeVideoSong(
        dir, "Song.MP4", "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac", 44100, 2);
    auto device = std::make_shared<NullSoundDevice>();
    MediaPlayer player(device);
    player.FileName = song;
    player.SetTimeFormatMilliseconds();
    player.Open();
    EXPECT_EQ(player.TrackLength(), 2000);
    const std::vector<float> reference = DecodeFrom(song, 44100);
    player.SetPosition(1000);
    player.Play();
    std::vector<float> heard;
    for (int i = 0; i < 25; ++i) {
        const std::vector<float> part = device->Advance(2000);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    EXPECT_EQ(player.Position(), 2000);
    ASSERT_GE(heard.size(), reference.size());
    // (AAC's decoder, started afresh after a seek, rounds a little differently from one
    // start to the next; a frame's shift would differ by 0.008.)
    float worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(reference[i] - heard[i]));
    EXPECT_LT(worst, 2e-3f);
    player.Close();
}

} // namespace
} // namespace lyrimo
