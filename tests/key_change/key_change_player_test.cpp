// Key change in the media player on the null device: the sound at 0, the clock with
// the shift on, how soon a change is heard, and a shifter that fails mid-song.

#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "platform/wave_volume.h"
#include "player/sound_fixtures.h"
#include "tone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// The longest run of frames in which every channel is silent (below 1e-3, which a
// tone at 0.5 crosses within a frame).
long LongestSilence(const std::vector<float>& sound, int channels)
{
    long run = 0, longest = 0;
    for (std::size_t f = 0; f + std::size_t(channels) <= sound.size(); f += std::size_t(channels)) {
        bool silent = true;
        for (int c = 0; c < channels; ++c)
            silent = silent && std::abs(sound[f + std::size_t(c)]) < 1e-3f;
        run = silent ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A device on a fixed schedule, pulling in real time, plays silence for sound that is
// late. Across key changes (up, further up, back to 0, down, the extremes) the sound
// goes on without a break: the new key takes over from the old one within a buffer
// of the frame where it is ready.
TEST_F(KeyChangeTest, KeyChangesLeaveNoSilenceOnAFixedScheduleDevice)
{
    device_->SetFixedSchedule(true);
    device_->SetPeriodFrames(512);
    OpenFile(mp3_);
    player_->Play();
    std::vector<float> sound;
    long frames = 0;
    const auto play = [&](long n) {
        for (long end = frames + n; frames < end; frames += 512) {
            const std::vector<float> part = device_->Advance(512);
            sound.insert(sound.end(), part.begin(), part.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(11));  // in real time
        }
    };
    play(16384);
    const int keys[] = {2, 3, 0, -2, 1, 0, 6, -6, 2, 0};
    for (int key : keys) {
        player_->SetKey(key);
        play(8192);
    }
    // A change is taken once a third of a second of the new key is ready: on a loaded
    // machine the last one may still be on its way. It is heard before the song ends,
    // back at 0, the file's own tone.
    while (frames + 4096 < kFrames - 4096 && std::abs(test::MeasureHz(sound, 2, frames - 4410, frames) - 440) > 2.0)
        play(4096);
    EXPECT_NEAR(test::MeasureHz(sound, 2, frames - 4410, frames), 440, 2.0);
    EXPECT_EQ(player_->Position(), frames * 1000 / 44100) << "the clock goes on as if nothing happened";
    EXPECT_LE(LongestSilence(sound, 2), 44) << "a run of silence longer than 1 ms";
}

// A file whose sound breaks off a few hundred frames after any seek; the first read
// after a seek waits until the test lets it go, so the device can play on meanwhile.
class BreaksOffAfterASeek : public SoundDecoder {
public:
    explicit BreaksOffAfterASeek(std::unique_ptr<SoundDecoder> inner) : inner_(std::move(inner))
    {
        rate_ = inner_->Rate();
        channels_ = inner_->Channels();
        length_ = inner_->Length();
    }
    bool Seek(long long frame) override
    {
        left_ = 384;
        return inner_->Seek(frame);
    }
    long Read(float* out, long frames) override
    {
        if (left_ >= 0) {
            {
                std::unique_lock lock(mutex_);
                held_ = true;
                cv_.notify_all();
                cv_.wait(lock, [this] { return released_; });
            }
            frames = std::min(frames, left_);
            left_ -= frames;
            if (frames == 0) {
                ended_ = true;
                return 0;
            }
        }
        const long n = inner_->Read(out, frames);
        readTo_ += n;
        return n;
    }

    long long ReadTo() const { return readTo_; }
    bool Ended() const { return ended_; }
    bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::unique_ptr<SoundDecoder> inner_;
    long left_ = -1;  // frames left after the last seek; -1: no seek yet
    std::atomic<long long> readTo_{0};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false;
};

// A key change readied while the device plays on past where it takes effect, in a key
// whose sound then ends before where the old key has got to: the old key plays out, the
// position never steps back (nor after Stop), and the play ends.
TEST_F(KeyChangeTest, ANewKeyThatEndsBeforeWhereTheOldOneGotToNeverStepsThePositionBack)
{
    BreaksOffAfterASeek* decoder = nullptr;
    player_ = std::make_unique<MediaPlayer>(device_, nullptr, [&](const std::string& path) {
        auto made = std::make_unique<BreaksOffAfterASeek>(OpenSoundDecoder(path));
        decoder = made.get();
        return made;
    });
    player_->SetNotifyPoster(posted_.Poster());
    player_->OnNotify = [this] { ++notified_; };
    OpenFile(mp3_);
    player_->Play();
    device_->Advance(44100);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (decoder->ReadTo() < 44100 + 60000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the worker fills the ring
    ASSERT_GE(decoder->ReadTo(), 44100 + 60000);

    player_->SetKey(3);
    ASSERT_TRUE(decoder->WaitUntilHeld());
    device_->Advance(22050);  // past the new key's first frame, in the old key
    decoder->Release();
    long last = player_->Position();
    EXPECT_EQ(last, 1500);
    for (int i = 0; i < 40 && notified_ == 0; ++i) {
        device_->Advance(4410);
        const long now = player_->Position();
        ASSERT_GE(now, last) << "after " << i << " steps";
        last = now;
        if (posted_.Size() > 0)
            posted_.RunAll();
    }
    EXPECT_TRUE(decoder->Ended());
    EXPECT_GT(last, 1500) << "the old key plays on to its end";
    player_->Stop();
    EXPECT_EQ(player_->Position(), last);
    if (notified_ == 0 && posted_.WaitFor(1))
        posted_.RunAll();
    EXPECT_EQ(notified_, 1);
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

// The worker posts a shifter failure through the poster while the window may set a
// new poster: the poster is read under its own lock. A race here shows under
// ThreadSanitizer (make tsan).
TEST_F(KeyChangeTest, AShifterFailureIsPostedWhileThePosterIsReplaced)
{
    std::atomic<int> failures{0};
    player_->OnKeyFailed = [&](const std::string&) { ++failures; };
    player_->SetPitchShifterMaker([](int, int) { return std::make_unique<FailingShifter>(); });
    OpenFile(wav_);
    for (int round = 0; round < 20; ++round) {
        player_->SetKey(2);  // the worker restarts in that key and fails at its third chunk
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (player_->Key() != 0 && std::chrono::steady_clock::now() < until)
            player_->SetNotifyPoster(posted_.Poster());
        ASSERT_EQ(player_->Key(), 0) << "round " << round;
        player_->SetPosition(0);
    }
    ASSERT_TRUE(posted_.WaitFor(20));
    posted_.RunAll();
    EXPECT_EQ(failures, 20);
}

} // namespace
} // namespace lyrimo
