// The player's output stream from song to song: kept open while the format stays the
// same, opened again for another format or after a recording, and never holding
// anything of the song before.

#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "platform/wave_volume.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace lyrimo {
namespace {

// Counts the streams opened and closed.
class CountingDevice : public NullSoundDevice {
public:
    int opens = 0;
    int closes = 0;
    void Open(const SoundFormat& format, PullCallback pull) override
    {
        ++opens;
        NullSoundDevice::Open(format, std::move(pull));
    }
    void Close() override
    {
        if (IsOpen())
            ++closes;
        NullSoundDevice::Close();
    }
};

class OutputStreamTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir;
        songA_ = test::EncodeMp3(test::MakeWav(*dir_, "a.wav", 44100, 2, 44100), *dir_ / "a.mp3");
        monoA_ = test::EncodeMp3(test::MakeWav(*dir_, "mono.wav", 44100, 1, 30000), *dir_ / "mono.mp3");
        // Samples no tone of song A has, counted from the first frame.
        songB_ = test::MakePcmWav(*dir_, "b.wav", 2, 30000);
        rate48_ = test::MakeWav(*dir_, "rate48.wav", 48000, 2, 30000);
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override { waveOutSetVolume(kFullWaveVolume); }

    void Open(const std::string& path)
    {
        player_->FileName = path;
        player_->Open();
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::string songA_, monoA_, songB_, rate48_;
    std::shared_ptr<CountingDevice> device_ = std::make_shared<CountingDevice>();
    std::unique_ptr<MediaPlayer> player_ = std::make_unique<MediaPlayer>(device_, std::make_shared<NullCaptureDevice>());
};

TEST_F(OutputStreamTest, TheStreamIsOpenedOnlyWhenTheFormatChanges)
{
    const struct {
        const std::string& file;
        int opens;  // streams opened so far
    } songs[] = {
        {songA_, 1},
        {songB_, 1},   // 44.1 kHz stereo again
        {monoA_, 1},   // mono plays on a stereo stream
        {rate48_, 2},  // another rate
        {rate48_, 2},
        {songA_, 3},
    };
    for (const auto& song : songs) {
        SCOPED_TRACE(song.file);
        Open(song.file);
        player_->Play();
        device_->Advance(600);
        EXPECT_EQ(device_->opens, song.opens);
        EXPECT_EQ(device_->closes, song.opens - 1);
        EXPECT_TRUE(device_->IsOpen());
        player_->Stop();
        player_->Close();
        EXPECT_TRUE(device_->IsOpen()) << "closing a song closed the stream";
        EXPECT_FALSE(device_->IsStarted());
    }
    player_.reset();
    EXPECT_FALSE(device_->IsOpen());
    EXPECT_EQ(device_->closes, device_->opens);
}

TEST_F(OutputStreamTest, ARecordingLetsTheStreamGoAndPlayOpensItAgain)
{
    test::TempDir dir;
    const std::string take = dir / "take.wav";
    std::filesystem::copy_file(songB_, take);
    Open(take);
    ASSERT_EQ(device_->opens, 1);
    player_->StartRecording();
    EXPECT_FALSE(device_->IsOpen());
    player_->Stop();
    player_->Close();
    Open(songA_);  // no stream while none is needed
    player_->Play();
    EXPECT_TRUE(device_->IsOpen());
    EXPECT_EQ(device_->opens, 2);
    device_->Advance(600);
    player_->Close();
    Open(songA_);
    player_->Play();
    EXPECT_EQ(device_->opens, 2);
}

// Song A is stopped mid-way or closed while it plays; the first callback of song B
// hands B's first frame, and the position reads 0 exactly.
TEST_F(OutputStreamTest, NothingOfASongIsPlayedAfterItIsClosed)
{
    const std::vector<float> songB = test::DecodeAll(songB_);
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped, then closed" : "closed while playing");
        Open(songA_);
        player_->Play();
        device_->Advance(2000);
        if (stopFirst)
            player_->Stop();
        player_->Close();
        Open(songB_);
        EXPECT_EQ(player_->Position(), 0);
        device_->Advance(512);  // paused: the clock moves, nothing is pulled
        EXPECT_EQ(player_->Position(), 0);
        player_->Play();
        const std::vector<float> heard = device_->Advance(1500);
        EXPECT_TRUE(test::SameSound(heard, songB)) << "first sample " << heard[0] << ", B's " << songB[0];
        EXPECT_EQ(player_->Position(), 1500 * 1000 / 44100);
        player_->Close();
    }
}

} // namespace
} // namespace lyrimo
