// Key change in the media player on the null device: the sound at 0, the clock with
// the shift on, how soon a change is heard, and a shifter that fails mid-song.

#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "platform/wave_volume.h"
#include "player/sound_fixtures.h"
#include "tone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace lyrimo {
namespace {

constexpr long kFrames = 4 * 44100;  // 4 s, one tone (440 Hz) on both sides
const double k494 = 440 * std::pow(2.0, 2.0 / 12);

class KeyChangeTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir;
        wav_ = test::MakeWav(*dir_, "tone.wav", 44100, 1, kFrames);
        mp3_ = test::EncodeMp3(wav_, *dir_ / "tone.mp3");
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override
    {
        waveOutSetVolume(kFullWaveVolume);
        player_ = std::make_unique<MediaPlayer>(device_);
        player_->SetNotifyPoster(posted_.Poster());
        player_->OnNotify = [this] { ++notified_; };
    }

    void OpenFile(const std::string& path)
    {
        player_->FileName = path;
        player_->Open();
    }

    // Plays `frames` frames as a device with 10 ms buffers would over that time.
    std::vector<float> PlayInRealTime(long frames)
    {
        std::vector<float> out;
        for (long done = 0; done < frames; done += 441) {
            const std::vector<float> part = device_->Advance(std::min(441L, frames - done));
            out.insert(out.end(), part.begin(), part.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }

    // Plays to the end; returns the frames handed over until the end was notified.
    long PlayToTheEnd(std::vector<float>* sound = nullptr)
    {
        long frames = 0;
        while (notified_ == 0 && frames < 4 * kFrames) {
            const std::vector<float> part = device_->Advance(4410);
            if (sound)
                sound->insert(sound->end(), part.begin(), part.end());
            frames += 4410;
            if (posted_.Size() > 0)
                posted_.RunAll();
        }
        // The worker posts the end a moment after the device took the last frame.
        if (notified_ == 0 && posted_.WaitFor(1))
            posted_.RunAll();
        return player_->Position() * 44100 / 1000;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::string wav_, mp3_;
    std::shared_ptr<NullSoundDevice> device_ = std::make_shared<NullSoundDevice>();
    test::PostQueue posted_;
    int notified_ = 0;
    std::unique_ptr<MediaPlayer> player_;
};

// At 0 nothing is shifted: bit for bit the file, also after a trip to +2 and back.
TEST_F(KeyChangeTest, AtZeroTheSoundIsTheFileBitForBit)
{
    const std::vector<float> file = test::DecodeAll(wav_);
    std::vector<float> want;  // mono plays on both sides
    for (float v : file)
        want.insert(want.end(), {v, v});
    OpenFile(wav_);
    player_->Play();
    std::vector<float> first = device_->Advance(44100);
    EXPECT_EQ(first, std::vector<float>(want.begin(), want.begin() + 2 * 44100));

    player_->SetKey(2);
    PlayInRealTime(22050);
    player_->SetKey(0);
    PlayInRealTime(22050);  // the change back has been made by now
    const long at = player_->Position() * 44100 / 1000;
    ASSERT_EQ(at, 2 * 44100);
    const std::vector<float> back = device_->Advance(44100);
    EXPECT_EQ(back, std::vector<float>(want.begin() + 2 * at, want.begin() + 2 * (at + 44100)));
}

// The shifted sound is aligned with the file, so the clock is the frames handed to
// the device, the song keeps its length and ends once.
TEST_F(KeyChangeTest, WithTheShiftOnPositionIsTheFramesHandedToTheDevice)
{
    player_->SetKey(3);
    OpenFile(mp3_);
    player_->Play();
    std::mt19937 random(11);
    long frames = 0;
    std::vector<float> sound;
    while (frames < kFrames - 20000) {
        const long step = long(random() % 3000) + 1;
        const std::vector<float> part = device_->Advance(step);
        sound.insert(sound.end(), part.begin(), part.end());
        frames += step;
        ASSERT_EQ(player_->Position(), frames * 1000 / 44100) << "after " << frames << " frames";
    }
    EXPECT_NEAR(test::MeasureHz(sound, 2, 44100, frames - 4410), 440 * std::pow(2.0, 3.0 / 12), 2.0);
    player_->SetPosition(1000);  // a seek keeps the key and the clock
    device_->Advance(4410);
    EXPECT_EQ(player_->Position(), 1100);
    EXPECT_EQ(PlayToTheEnd(), kFrames);
    EXPECT_EQ(notified_, 1);
}

// A held key (many changes at once) queues nothing: only the last one is played, and the
// clock goes on as if nothing happened. How soon a change is heard is a figure of the
// benchmarks (key-change-latency-ms): on a loaded machine a timed check here would
// measure the scheduler.
TEST_F(KeyChangeTest, AHeldKeyQueuesNothingAndTheLastChangeIsPlayed)
{
    OpenFile(mp3_);
    player_->Play();
    PlayInRealTime(44100);
    for (int i = 0; i < 200; ++i)
        player_->SetKey(i % 2 + 1);  // held: +1, +2, +1, ... ending at +2
    EXPECT_EQ(player_->Key(), 2);
    const std::vector<float> after = PlayInRealTime(44100);
    EXPECT_NEAR(test::MeasureHz(after, 2, 22050, 44100), k494, 5.0);  // its second half; +1 is 466 Hz
    EXPECT_EQ(player_->Position(), 2000);
}

// Fails at its third chunk.
class FailingShifter : public PitchShifter {
public:
    void Start(int) override {}
    void Feed(const float*, long frames) override
    {
        if (++feeds_ == 3)
            throw PitchShiftError("out of memory");
        held_ += frames;
    }
    void Finish() override {}
    long Take(float* out, long maxFrames) override
    {
        const long n = std::min(held_, maxFrames);
        std::fill_n(out, n * 2, 0.25f);
        held_ -= n;
        return n;
    }
    bool Done() const override { return false; }

private:
    int feeds_ = 0;
    long held_ = 0;
};

TEST_F(KeyChangeTest, AShifterThatFailsMidSongPlaysOnUnshiftedAndSaysSo)
{
    std::string reason;
    player_->OnKeyFailed = [&](const std::string& r) { reason = r; };
    player_->SetPitchShifterMaker([](int, int) { return std::make_unique<FailingShifter>(); });
    player_->SetKey(2);
    OpenFile(wav_);
    player_->Play();
    std::vector<float> sound;
    EXPECT_EQ(PlayToTheEnd(&sound), kFrames);
    EXPECT_EQ(reason, "out of memory");
    EXPECT_EQ(player_->Key(), 0);
    // Two chunks of the shifter's sound, then the file from where it stopped.
    const std::vector<float> file = test::DecodeAll(wav_);
    ASSERT_GE(sound.size(), std::size_t(2 * kFrames));
    EXPECT_EQ(sound[2 * 8191], 0.25f);
    for (long f = 8192; f < kFrames; f += 997)
        ASSERT_EQ(sound[std::size_t(2 * f)], file[std::size_t(f)]) << "frame " << f;
}

} // namespace
} // namespace lyrimo
