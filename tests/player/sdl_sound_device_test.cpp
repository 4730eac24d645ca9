// The SDL output: what reaches the device through SDL's disk driver, and the error
// when SDL has no driver to offer.

#include "player/media_player.h"
#include "player/sdl_sound_device.h"
#include "platform/wave_volume.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace lyrimo {
namespace {

std::vector<float> ReadFloats(const std::string& path)
{
    const std::string bytes = test::ReadBytes(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(SdlSoundDevice, TheDiskDriverReceivesTheDecodedSoundWithItsGains)
{
    test::TempDir dir;
    const std::string mp3 = test::EncodeMp3(test::MakeWav(dir, "tone.wav", 44100, 2, 50001), dir / "tone.mp3");
    const std::string out = dir / "device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    constexpr std::uint32_t kVolume = 0x8000FFFFu;  // left full, right at a half
    waveOutSetVolume(kVolume);

    test::PostQueue posted;
    {
        MediaPlayer player(std::make_shared<SdlSoundDevice>());
        player.SetNotifyPoster(posted.Poster());
        player.FileName = mp3;
        player.Open();
        player.Play();
        ASSERT_TRUE(posted.WaitFor(1));  // the end of the sound
        EXPECT_EQ(player.Position(), player.TrackLength());
        player.Close();
    }
    waveOutSetVolume(kFullWaveVolume);

    std::vector<float> want = test::DecodeAll(mp3);
    ASSERT_EQ(want.size(), 2u * 50001u);
    for (std::size_t i = 0; i < want.size(); i += 2)
        want[i + 1] *= waveVolumeRight(kVolume);
    // The disk driver runs far faster than real time, so besides the silence it
    // writes while paused it may have run dry now and then (silent buffers in
    // between). Leaving out the silent frames on both sides, the sound that reached
    // the device is the decoded file, in order, with the gains applied.
    const auto sounding = [](const std::vector<float>& samples) {
        std::vector<float> kept;
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            if (samples[i] != 0.0f || samples[i + 1] != 0.0f)
                kept.insert(kept.end(), {samples[i], samples[i + 1]});
        return kept;
    };
    const std::vector<float> got = sounding(ReadFloats(out));
    want = sounding(want);
    ASSERT_GT(want.size(), 2u * 49000u);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST(SdlSoundDevice, NoDriverMeansNoSoundDevice)
{
    test::TempDir dir;
    const std::string wav = test::MakeWav(dir, "tone.wav", 44100, 2, 1000);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    MediaPlayer player(std::make_shared<SdlSoundDevice>());
    player.FileName = wav;
    try {
        player.Open();
        ADD_FAILURE() << "opened";
    } catch (const MediaError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("no sound device: ", 0), 0u) << e.what();
        EXPECT_GT(std::strlen(e.what()), std::strlen("no sound device: "));
    }
    EXPECT_FALSE(player.IsOpen());
    EXPECT_THROW(player.Play(), MediaError);
    player.Close();
}

} // namespace
} // namespace lyrimo
