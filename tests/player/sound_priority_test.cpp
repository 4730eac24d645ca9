// The priorities of the sound's threads, through requests a test answers: refused, the
// sound plays on and the log says once what it runs at; the log tells what the threads
// really run at, not what was asked for.

#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "platform/wave_volume.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace lyrimo {
namespace {

// The null device as if its pulls came from an audio thread of its own: the thread
// that advances it, here the test's.
class AudioThreadDevice : public NullSoundDevice {
public:
    bool HasAudioThread() const override { return true; }
};

class AnsweredRequests : public PriorityRequests {
public:
    explicit AnsweredRequests(bool grant, int workerNice = 0) : grant_(grant), workerNice_(workerNice) {}
    bool RealTime(long tid) override
    {
        std::lock_guard lock(mutex_);
        realTime.push_back(tid);
        cv_.notify_all();
        return grant_;
    }
    bool AboveNormal(long tid) override
    {
        std::lock_guard lock(mutex_);
        aboveNormal.push_back(tid);
        // Raising a nice value is allowed to everyone: the log must then read it.
        if (workerNice_ != 0)
            setpriority(PRIO_PROCESS, id_t(tid), workerNice_);
        return grant_;
    }
    void Log(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        lines.push_back(line);
    }
    bool WaitForRealTimeRequests(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return realTime.size() >= n; });
    }

    std::vector<long> realTime, aboveNormal;
    std::vector<std::string> lines;

private:
    const bool grant_;
    const int workerNice_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

class SoundPriorityTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir;
        song_ = test::EncodeMp3(test::MakeWav(*dir_, "song.wav", 44100, 2, 44100), *dir_ / "song.mp3");
        song48_ = test::MakeWav(*dir_, "song48.wav", 48000, 2, 30000);
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override { waveOutSetVolume(kFullWaveVolume); }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::string song_, song48_;
};

// Two players, three streams (the second song of the first player reuses its stream,
// a song at another rate opens one): each stream's thread is asked for, the sound
// plays as it would, and one line tells the priority.
TEST_F(SoundPriorityTest, RefusedTheSoundPlaysOnAndTheLogSaysItsPriorityOnce)
{
    auto requests = std::make_shared<AnsweredRequests>(false);
    const std::vector<float> want = test::DecodeAll(song_);
    {
        auto device1 = std::make_shared<AudioThreadDevice>();
        auto device2 = std::make_shared<AudioThreadDevice>();
        MediaPlayer player1(device1), player2(device2);
        player1.SetPriorityRequests(requests);
        player2.SetPriorityRequests(requests);
        const struct {
            MediaPlayer& player;
            AudioThreadDevice& device;
            const std::string& song;
            std::size_t asked;  // streams asked for so far
        } plays[] = {
            {player1, *device1, song_, 1},
            {player1, *device1, song_, 1},
            {player1, *device1, song48_, 2},
            {player2, *device2, song_, 3},
        };
        for (const auto& play : plays) {
            play.player.FileName = play.song;
            play.player.Open();
            play.player.Play();
            const std::vector<float> heard = play.device.Advance(2048);
            if (play.song == song_) {
                EXPECT_TRUE(test::SameSound(heard, want));
            }
            ASSERT_TRUE(requests->WaitForRealTimeRequests(play.asked));
            play.device.Advance(2048);
            play.player.Close();
        }
    }  // the workers are done with their requests
    ASSERT_EQ(requests->realTime.size(), 3u);
    EXPECT_EQ(requests->realTime[0], CurrentThreadId());  // the thread that pulled
    ASSERT_EQ(requests->aboveNormal.size(), 2u);           // once per worker
    EXPECT_NE(requests->aboveNormal[0], requests->aboveNormal[1]);
    ASSERT_EQ(requests->lines.size(), 1u);
    const std::string& line = requests->lines[0];
    EXPECT_TRUE(line.starts_with("the sound runs at ")) << line;
    EXPECT_NE(line.find("(the system allows it no real-time priority)"), std::string::npos) << line;
}

TEST_F(SoundPriorityTest, TheLogTellsWhatTheThreadsRunAtNotWhatWasGranted)
{
    auto requests = std::make_shared<AnsweredRequests>(true, 19);
    {
        auto device = std::make_shared<AudioThreadDevice>();
        MediaPlayer player(device);
        player.SetPriorityRequests(requests);
        player.FileName = song_;
        player.Open();
        player.Play();
        device->Advance(2048);
        ASSERT_TRUE(requests->WaitForRealTimeRequests(1));
    }
    ASSERT_EQ(requests->lines.size(), 1u);
    const std::string& line = requests->lines[0];
    EXPECT_NE(line.find("no real-time priority"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("; its decoding at nice 19")) << line;
}

TEST(SoundPriorityText, SaysWhatEachThreadRunsAt)
{
    const struct {
        ThreadPriority audio, decoding;
        const char* line;
    } cases[] = {
        {{true, 4, 0}, {false, 0, -10},
         "the sound runs at real-time priority 4; its decoding at nice -10"},
        {{false, 0, -20}, {false, 0, 0},
         "the sound runs at nice -20 (the system allows it no real-time priority); its decoding at normal priority"},
        {{false, 0, 0}, {false, 0, 0},
         "the sound runs at normal priority (the system allows it no real-time priority); its decoding at normal "
         "priority"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeSoundPriorities(c.audio, c.decoding), c.line);
}

} // namespace
} // namespace lyrimo
