// A decoding worker held up by a busy system: while it is, the device plays a quarter
// of a second on a fixed schedule and is never handed less sound than it asked for.
// The worker is held up at the worst moments: right after Open and Play, after a seek,
// mid-song, and right after a key change has been readied.

#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "platform/wave_volume.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace lyrimo {
namespace {

constexpr long kQuarterSecond = 44100 / 4;

// Holds up the reads the player's worker makes; reads on the test's own thread (the
// ones Open and SetPosition make) always go through.
struct Stall {
    std::mutex mutex;
    std::condition_variable cv;
    const std::thread::id owner = std::this_thread::get_id();
    bool holding = false;       // the worker's reads are held up
    int letThrough = 0;         // worker reads that still pass before holding starts
    enum class After { Nothing, OwnerSeek, WorkerSeek } armedAfter = After::Nothing;
    bool held = false;          // a worker read is held up now
    std::atomic<long long> decodedTo{0};  // the frame after the last one read

    void HoldNow(int pass = 0)
    {
        std::lock_guard lock(mutex);
        holding = true;
        letThrough = pass;
    }
    void HoldAfterSeek(After who, int pass = 0)
    {
        std::lock_guard lock(mutex);
        armedAfter = who;
        letThrough = pass;
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        holding = false;
        armedAfter = After::Nothing;
        cv.notify_all();
    }
    bool WaitHeld()
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; });
    }
    void OnSeek()
    {
        std::lock_guard lock(mutex);
        const After who = std::this_thread::get_id() == owner ? After::OwnerSeek : After::WorkerSeek;
        if (armedAfter == who) {
            holding = true;
            armedAfter = After::Nothing;
        }
    }
    void OnRead()
    {
        if (std::this_thread::get_id() == owner)
            return;
        std::unique_lock lock(mutex);
        if (!holding)
            return;
        if (letThrough > 0) {
            --letThrough;
            return;
        }
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !holding; });
        held = false;
    }
};

class StallingDecoder : public SoundDecoder {
public:
    StallingDecoder(std::unique_ptr<SoundDecoder> inner, std::shared_ptr<Stall> stall)
        : inner_(std::move(inner)), stall_(std::move(stall))
    {
        rate_ = inner_->Rate();
        channels_ = inner_->Channels();
        length_ = inner_->Length();
    }
    bool Seek(long long frame) override
    {
        stall_->OnSeek();
        at_ = frame;
        return inner_->Seek(frame);
    }
    long Read(float* out, long frames) override
    {
        stall_->OnRead();
        const long n = inner_->Read(out, frames);
        at_ += n;
        stall_->decodedTo = at_;
        return n;
    }

private:
    std::unique_ptr<SoundDecoder> inner_;
    std::shared_ptr<Stall> stall_;
    long long at_ = 0;
};

// Hands the sound on as it is, at once: the key change's own timing without the
// shifter's cost.
class PassShifter : public PitchShifter {
public:
    void Start(int) override
    {
        held_.clear();
        finished_ = false;
    }
    void Feed(const float* in, long frames) override { held_.insert(held_.end(), in, in + 2 * frames); }
    void Finish() override { finished_ = true; }
    long Take(float* out, long maxFrames) override
    {
        const long n = std::min(maxFrames, long(held_.size() / 2));
        std::copy_n(held_.begin(), 2 * n, out);
        held_.erase(held_.begin(), held_.begin() + 2 * n);
        return n;
    }
    bool Done() const override { return finished_ && held_.empty(); }

private:
    std::deque<float> held_;
    bool finished_ = false;
};

// Counts the callbacks that ran short of sound still to come.
class StarveCountingDevice : public NullSoundDevice {
public:
    std::atomic<int> starved{0};
    void Open(const SoundFormat& format, PullCallback pull) override
    {
        NullSoundDevice::Open(format, [this, pull = std::move(pull)](float* out, int frames) {
            const Pulled got = pull(out, frames);
            if (got.starved)
                ++starved;
            return got;
        });
    }
};

class WorkerStallTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir;
        song_ = test::EncodeMp3(test::MakeWav(*dir_, "song.wav", 44100, 2, 5 * 44100), *dir_ / "song.mp3");
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override
    {
        waveOutSetVolume(kFullWaveVolume);
        player_.SetPitchShifterMaker([](int, int) { return std::make_unique<PassShifter>(); });
        player_.FileName = song_;
    }
    void TearDown() override { stall_->Release(); }

    // Plays on the ideal device, which waits for sound that is late, until the worker
    // has decoded `aheadMs` past the device.
    void PlayUntilAhead(long ms, long aheadMs)
    {
        device_->SetFixedSchedule(false);
        device_->Advance(ms * 44100 / 1000);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (stall_->decodedTo * 1000 / 44100 - player_.Position() < aheadMs) {
            ASSERT_LT(std::chrono::steady_clock::now(), until)
                << "the worker stays " << stall_->decodedTo * 1000 / 44100 - player_.Position() << " ms ahead";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A quarter of a second on a fixed schedule, as fast as the test can pull it.
    int StarvedOverAQuarterSecond()
    {
        device_->SetFixedSchedule(true);
        const int before = device_->starved;
        device_->Advance(kQuarterSecond);
        return device_->starved - before;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::string song_;
    std::shared_ptr<Stall> stall_ = std::make_shared<Stall>();
    std::shared_ptr<StarveCountingDevice> device_ = std::make_shared<StarveCountingDevice>();
    MediaPlayer player_{device_, nullptr, [stall = stall_](const std::string& path) {
                            return std::make_unique<StallingDecoder>(OpenSoundDecoder(path), stall);
                        }};
};

// At the song's own key; at a changed key the start decodes one step itself, as a
// third of a second through the shifter would hold up the start.
TEST_F(WorkerStallTest, RightAfterOpenAndPlay)
{
    stall_->HoldNow();
    player_.Open();
    player_.Play();
    EXPECT_EQ(StarvedOverAQuarterSecond(), 0);
}

TEST_F(WorkerStallTest, RightAfterASeek)
{
    player_.Open();
    player_.Play();
    PlayUntilAhead(300, 0);
    stall_->HoldAfterSeek(Stall::After::OwnerSeek);
    player_.SetPosition(2500);
    EXPECT_EQ(StarvedOverAQuarterSecond(), 0);
    EXPECT_EQ(player_.Position(), 2750);
}

TEST_F(WorkerStallTest, MidSongTheWorkerKeepsWellAhead)
{
    player_.Open();
    player_.Play();
    PlayUntilAhead(500, 1300);
    stall_->HoldNow();
    EXPECT_EQ(StarvedOverAQuarterSecond(), 0);
}

// The worker readies the new key, then is held up at its next read: the old key must
// play on rather than switch to a ring the worker has not filled.
TEST_F(WorkerStallTest, RightAfterAKeyChangeIsReadied)
{
    player_.Open();
    player_.Play();
    PlayUntilAhead(500, 1300);
    stall_->HoldAfterSeek(Stall::After::WorkerSeek, 1);  // the read that readies the change passes
    player_.SetKey(2);
    ASSERT_TRUE(stall_->WaitHeld());
    EXPECT_EQ(StarvedOverAQuarterSecond(), 0);
    stall_->Release();
    PlayUntilAhead(300, 0);
    EXPECT_EQ(player_.Key(), 2);
}

} // namespace
} // namespace lyrimo
