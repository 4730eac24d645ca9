// The media player on the null device, whose clock the test moves: notifications,
// position, seeks, volume and failures.

#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "platform/wave_volume.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace lyrimo {
namespace {

using test::PostQueue;

constexpr long kFrames = 66150;  // 1.5 s at 44.1 kHz

class MediaPlayerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new test::TempDir;
        stereoWav_ = test::MakeWav(*dir_, "stereo.wav", 44100, 2, kFrames);
        stereoMp3_ = test::EncodeMp3(stereoWav_, *dir_ / "stereo.mp3");
        monoMp3_ = test::EncodeMp3(test::MakeWav(*dir_, "mono.wav", 44100, 1, 30000), *dir_ / "mono.mp3");
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override
    {
        waveOutSetVolume(kFullWaveVolume);
        player_ = std::make_unique<MediaPlayer>(device_);
        player_->SetNotifyPoster(posted_.Poster());
        player_->OnNotify = [this] { ++notified_; };
    }
    void TearDown() override { waveOutSetVolume(kFullWaveVolume); }

    void OpenFile(const std::string& path)
    {
        player_->FileName = path;
        player_->SetTimeFormatMilliseconds();
        player_->Open();
    }
    // Runs the queued notifications and says how many there were.
    int Deliver()
    {
        const int before = notified_;
        posted_.RunAll();
        return notified_ - before;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::string stereoWav_, stereoMp3_, monoMp3_;
    std::shared_ptr<NullSoundDevice> device_ = std::make_shared<NullSoundDevice>();
    PostQueue posted_;
    int notified_ = 0;
    std::unique_ptr<MediaPlayer> player_;
};

TEST_F(MediaPlayerTest, PlaysToTheEndAndNotifiesOnceThroughThePoster)
{
    OpenFile(stereoMp3_);
    EXPECT_EQ(player_->TrackLength(1), kFrames * 1000 / 44100);
    const std::vector<float> reference = test::DecodeAll(stereoMp3_);
    player_->Play();
    EXPECT_EQ(posted_.Size(), 0u);
    std::vector<float> heard;
    for (long done = 0; done < kFrames + 4096; done += 3000) {
        std::vector<float> part = device_->Advance(3000);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    ASSERT_TRUE(posted_.WaitFor(1));
    EXPECT_EQ(notified_, 0);  // nothing runs until the event loop delivers it
    EXPECT_EQ(Deliver(), 1);
    EXPECT_FALSE(player_->IsPlaying());
    EXPECT_EQ(player_->Position(), player_->TrackLength());
    // Every frame went out once, in order, and silence after the end.
    ASSERT_GE(heard.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), heard.begin()));
    EXPECT_TRUE(std::all_of(heard.begin() + long(reference.size()), heard.end(), [](float s) { return s == 0.0f; }));

    player_->Stop();  // that play has ended already
    EXPECT_EQ(Deliver(), 0);

    // Playing again at the end has nothing to play: it notifies at once (later).
    player_->Play();
    EXPECT_EQ(notified_, 1);
    EXPECT_EQ(Deliver(), 1);
}

// Stop and Close end a play with its notification. Open and another Play end it too,
// but they start something new, which that notification must never end: it arrives
// after them and is dropped.
TEST_F(MediaPlayerTest, EveryWayOfEndingAPlayEarlyNotifiesOnceUnlessSomethingNewStarted)
{
    const struct {
        const char* name;
        std::function<void(MediaPlayer&)> end;
        int delivered;
    } cases[] = {
        {"Stop", [](MediaPlayer& p) { p.Stop(); }, 1},
        {"Close", [](MediaPlayer& p) { p.Close(); }, 1},
        {"Open", [](MediaPlayer& p) { p.Open(); }, 0},
        {"Play", [](MediaPlayer& p) { p.Play(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile(stereoMp3_);
        Deliver();
        player_->Play();
        device_->Advance(1000);
        c.end(*player_);
        EXPECT_EQ(notified_, 0) << "OnNotify ran inside the call";
        EXPECT_EQ(Deliver(), c.delivered);
        // Nothing more comes for that play, whatever follows.
        player_->Stop();
        player_->Stop();
        EXPECT_EQ(Deliver(), std::string(c.name) == "Play" ? 1 : 0);  // the second Play's own
        player_->Close();
        EXPECT_EQ(Deliver(), 0);
        notified_ = 0;
    }
}

// The event loop may run queued input before a posted notification: a Stop's
// notification still queued when the next song is opened and played belongs to the
// song that was stopped, and must not end the new one.
TEST_F(MediaPlayerTest, ANotificationQueuedBeforeALaterStartIsDropped)
{
    const struct {
        const char* name;
        std::function<void(MediaPlayer&)> next;
        int delivered;  // of the stopped play's notification
    } cases[] = {
        {"Open and Play", [this](MediaPlayer& p) { OpenFile(stereoWav_); p.Play(); }, 0},
        {"Play", [](MediaPlayer& p) { p.Play(); }, 0},
        {"Open", [this](MediaPlayer&) { OpenFile(stereoWav_); }, 0},
        {"Close", [](MediaPlayer& p) { p.Close(); }, 1},
        {"a failed Open", [](MediaPlayer& p) { p.FileName = "gone.mp3"; EXPECT_THROW(p.Open(), MediaError); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile(stereoMp3_);
        player_->Play();
        device_->Advance(1000);
        player_->Stop();
        c.next(*player_);
        EXPECT_EQ(Deliver(), c.delivered);
        if (player_->IsPlaying()) {
            // The new play is left alone, and its own end is told.
            device_->Advance(1000);
            EXPECT_TRUE(player_->IsPlaying());
            player_->Stop();
            EXPECT_EQ(Deliver(), 1);
        }
        player_->Close();
        Deliver();
    }
}

TEST_F(MediaPlayerTest, CommandsWithoutAPlayPendingDoNotNotify)
{
    player_->Stop();
    player_->Close();
    OpenFile(stereoMp3_);
    player_->SetPosition(500);
    player_->Stop();
    OpenFile(stereoWav_);
    player_->Close();
    EXPECT_EQ(Deliver(), 0);
}

TEST_F(MediaPlayerTest, NotificationAfterThePlayerIsGoneIsDropped)
{
    OpenFile(stereoMp3_);
    player_->Play();
    player_->Stop();
    player_.reset();
    EXPECT_EQ(Deliver(), 0);
}

TEST_F(MediaPlayerTest, PositionFollowsTheDeviceClockExactly)
{
    OpenFile(stereoMp3_);
    EXPECT_EQ(player_->Position(), 0);
    device_->Advance(5000);  // a stopped player does not move
    EXPECT_EQ(player_->Position(), 0);
    player_->Play();
    std::mt19937 random(7);
    long frames = 0;
    long last = 0;
    while (frames < kFrames - 2000) {
        const long step = long(random() % 1500) + 1;
        device_->Advance(step);
        frames += step;
        const long now = player_->Position();
        ASSERT_EQ(now, frames * 1000 / 44100) << "after " << frames << " frames";
        ASSERT_GE(now, last);
        last = now;
    }
    player_->Stop();
    device_->Advance(3000);
    EXPECT_EQ(player_->Position(), last);
    player_->Play();  // goes on where it stopped
    device_->Advance(441);
    EXPECT_EQ(player_->Position(), (frames + 441) * 1000 / 44100);
}

// A real device holds what it was handed for a while before it is heard, so
// Position is what has left it: frames handed minus those still queued. The null
// device's clock moves with what it pulls, so after each pull exactly the delay's
// worth is still queued.
TEST_F(MediaPlayerTest, WithAnOutputDelayPositionIsTheSoundThatHasLeftTheDevice)
{
    constexpr long kDelay = 4410;  // 100 ms queued after each callback
    device_->SetOutputDelayFrames(kDelay);
    OpenFile(stereoMp3_);
    const auto ms = [](long long frames) { return long(frames * 1000 / 44100); };
    long long base = 0;    // where the sound handed since the last seek begins
    long long handed = 0;  // frames handed since then
    const auto hand = [&](long frames) {
        device_->Advance(frames);
        handed += frames;
        EXPECT_EQ(player_->Position(), ms(base + std::max(0LL, handed - kDelay))) << "after " << handed << " frames";
    };

    player_->Play();
    EXPECT_EQ(player_->Position(), 0);
    std::mt19937 random(11);
    while (handed < 30000 && !HasFailure())
        hand(long(random() % 1500) + 1);

    // A seek while playing is exact at once, and the sound after it leaves the device
    // only once the delay has passed.
    player_->SetPosition(1000);
    EXPECT_EQ(player_->Position(), 1000);
    base = 44100, handed = 0;
    while (handed < 15000 && !HasFailure())
        hand(long(random() % 1500) + 1);

    // The play ends (and notifies) when the last frame has left the device, and not
    // before.
    device_->Advance(kFrames - base - handed);
    EXPECT_EQ(player_->Position(), ms(kFrames - kDelay));
    device_->Advance(kDelay - 512);
    EXPECT_LT(player_->Position(), player_->TrackLength());
    device_->Advance(512);
    ASSERT_TRUE(posted_.WaitFor(1));
    EXPECT_EQ(player_->Position(), player_->TrackLength());
    EXPECT_EQ(Deliver(), 1);
}

// The end of the sound is noticed once the last frame has left the device, whatever
// the device's schedule: callbacks of silence after the sound must not keep it
// "queued". The device's clock moves only as the test advances it, so the deadline is
// exact: at the last sound handed plus the delay plus 50 ms, the notification must
// come without the clock moving further.
TEST_F(MediaPlayerTest, TheEndIsNoticedWithinTheDelayPlus50MsOnEveryDevice)
{
    constexpr long kStartMs = 1300;
    constexpr long kLeft = kFrames - (kStartMs * 44100 + 999) / 1000;  // frames of sound after the seek
    constexpr long kSlack = 50 * 44100 / 1000;
    for (long period : {256L, 512L, 1024L}) {
        for (long delay : {0L, 512L, 2048L}) {
            SCOPED_TRACE("period " + std::to_string(period) + ", delay " + std::to_string(delay));
            auto device = std::make_shared<NullSoundDevice>();
            device->SetPeriodFrames(period);
            device->SetOutputDelayFrames(delay);
            PostQueue posted;
            MediaPlayer player(device);
            player.SetNotifyPoster(posted.Poster());
            player.FileName = stereoMp3_;
            player.Open();
            player.SetPosition(kStartMs);
            player.Play();
            // Callback by callback up to the last sound handed: it is still queued.
            long t = 0;
            const auto advanceTo = [&](long until) {
                while (t < until) {
                    const long n = std::min(period, until - t);
                    device->Advance(n);
                    t += n;
                }
            };
            advanceTo(kLeft);
            if (delay > 0) {
                EXPECT_EQ(player.Position(), (kFrames - delay) * 1000 / 44100);
                EXPECT_EQ(posted.Size(), 0u) << "told before the sound left the device";
            }
            advanceTo(kLeft + delay + kSlack);
            ASSERT_TRUE(posted.WaitFor(1, std::chrono::seconds(5))) << "not told by the deadline";
            EXPECT_EQ(player.Position(), player.TrackLength());
            EXPECT_FALSE(player.IsPlaying());
        }
    }
}

TEST_F(MediaPlayerTest, SeeksAreExactAndPlayOnFromTheSoughtSample)
{
    OpenFile(stereoMp3_);
    const std::vector<float> reference = test::DecodeAll(stereoMp3_);
    for (bool playing : {false, true}) {
        if (playing)
            player_->Play();
        for (long ms : {0L, 1L, 26L, 999L, 1234L, player_->TrackLength() - 3}) {
            SCOPED_TRACE(std::to_string(ms) + (playing ? " playing" : " stopped"));
            player_->SetPosition(ms);
            EXPECT_EQ(player_->Position(), ms);
            player_->Play();
            const long first = (ms * 44100 + 999) / 1000;
            const long n = std::min(2000L, kFrames - first);
            const std::vector<float> heard = device_->Advance(n);
            ASSERT_TRUE(test::SameSound(heard, reference, std::size_t(2 * first)));
            EXPECT_EQ(player_->Position(), (first + n) * 1000 / 44100);
        }
    }
    Deliver();
    EXPECT_THROW(player_->SetPosition(-1), MediaError);
    EXPECT_THROW(player_->SetPosition(player_->TrackLength() + 1), MediaError);
    EXPECT_EQ(player_->ErrorMessage(), "position out of range");
    player_->SetPosition(player_->TrackLength());  // the very end is a place to be
    EXPECT_EQ(player_->ErrorMessage(), "");
}

TEST_F(MediaPlayerTest, TheCallbackAppliesTheWaveOutGains)
{
    const struct {
        std::string file;
        std::uint32_t volume;
    } cases[] = {
        {stereoMp3_, 0x4000FFFFu},  // right at a quarter
        {stereoMp3_, 0x00008000u},  // left at a half, right off
        {monoMp3_, 0x2000C000u},    // mono: each side gets its own gain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const std::vector<float> reference = test::DecodeAll(c.file);
        const bool mono = c.file == monoMp3_;
        OpenFile(c.file);
        waveOutSetVolume(c.volume);
        player_->Play();
        const std::vector<float> heard = device_->Advance(4000);
        const float left = waveVolumeLeft(c.volume), right = waveVolumeRight(c.volume);
        for (std::size_t f = 0; f < 4000; ++f) {
            const float l = mono ? reference[f] : reference[2 * f];
            const float r = mono ? reference[f] : reference[2 * f + 1];
            ASSERT_EQ(heard[2 * f], l * left) << f;
            ASSERT_EQ(heard[2 * f + 1], r * right) << f;
        }
        // A change takes effect with the next buffer.
        waveOutSetVolume(kFullWaveVolume);
        const std::vector<float> after = device_->Advance(100);
        EXPECT_EQ(after[0], mono ? reference[4000] : reference[8000]);
        player_->Close();
    }
}

TEST_F(MediaPlayerTest, WavFilesPlayThroughLibsndfile)
{
    OpenFile(stereoWav_);
    EXPECT_EQ(player_->TrackLength(), kFrames * 1000 / 44100);
    player_->SetPosition(1000);
    player_->Play();
    const std::vector<float> heard = device_->Advance(kFrames);
    const std::vector<float> reference = test::DecodeAll(stereoWav_, 44100);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), heard.begin()));
    ASSERT_TRUE(posted_.WaitFor(1));
    EXPECT_EQ(Deliver(), 1);
}

TEST_F(MediaPlayerTest, FilesThatCannotOpenRaiseTheReasonAndLeaveNothingOpen)
{
    test::WriteFile(*dir_ / "notes.mp3", "la la la\n");
    const std::string bytes = test::ReadBytes(stereoMp3_);
    test::WriteFile(*dir_ / "cut.mp3", bytes.substr(0, bytes.size() / 3));
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {*dir_ / "notes.mp3", "not an MP3 file"},
        {*dir_ / "gone.mp3", "file not found"},
        {*dir_ / "gone.wav", "file not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        OpenFile(stereoMp3_);
        player_->Play();
        try {
            OpenFile(c.file);
            ADD_FAILURE() << "opened";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(player_->ErrorMessage(), c.message);
        EXPECT_FALSE(player_->IsOpen());
        EXPECT_EQ(player_->TrackLength(), 0);
        EXPECT_EQ(player_->Position(), 0);
        EXPECT_EQ(Deliver(), 1);  // the play that the Open ended
        EXPECT_THROW(player_->Play(), MediaError);
        EXPECT_EQ(player_->ErrorMessage(), "no file is open");
        EXPECT_THROW(player_->SetPosition(0), MediaError);
        player_->Stop();
        player_->Close();
        EXPECT_EQ(Deliver(), 0);
    }

    // A truncated MP3 opens and plays to its real end.
    OpenFile(*dir_ / "cut.mp3");
    EXPECT_GT(player_->TrackLength(), 0);
    EXPECT_LT(player_->TrackLength(), kFrames * 1000 / 44100);
    player_->Play();
    device_->Advance(kFrames);
    ASSERT_TRUE(posted_.WaitFor(1));
    EXPECT_EQ(Deliver(), 1);
    EXPECT_EQ(player_->Position(), player_->TrackLength());
}

// The header decides how much memory a file takes, so one asking for more than 8
// channels is refused in plain words; 8 channels still play, every one intact.
TEST_F(MediaPlayerTest, FilesWithMoreThanEightChannelsAreRefused)
{
    const struct {
        int channels;
        std::string message;  // empty: libsndfile refuses it first, in its own words
    } cases[] = {
        {9, "too many channels (9, at most 8)"},
        {1024, "too many channels (1024, at most 8)"},
        {65535, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string file = test::MakePcmWav(*dir_, "wide.wav", c.channels, 2);
        try {
            OpenFile(file);
            ADD_FAILURE() << "opened";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.what(), player_->ErrorMessage());
        }
        if (c.message.empty())
            EXPECT_NE(player_->ErrorMessage().find("channels"), std::string::npos) << player_->ErrorMessage();
        else
            EXPECT_EQ(player_->ErrorMessage(), c.message);
        EXPECT_FALSE(player_->IsOpen());
        EXPECT_FALSE(device_->IsOpen());
    }

    const std::string eight = test::MakePcmWav(*dir_, "eight.wav", 8, 3000);
    OpenFile(eight);
    EXPECT_EQ(device_->Format().channels, 8);
    player_->Play();
    EXPECT_EQ(device_->Advance(3000), test::DecodeAll(eight));
}

TEST_F(MediaPlayerTest, WithoutASoundDeviceOpenFailsAndNothingElseBreaks)
{
    MediaPlayer player(std::make_shared<NullSoundDevice>(NullSoundDevice::Availability::Absent));
    player.SetNotifyPoster(posted_.Poster());
    player.FileName = stereoMp3_;
    try {
        player.Open();
        ADD_FAILURE() << "opened";
    } catch (const MediaError& e) {
        EXPECT_EQ(std::string(e.what()), "no sound device: no output present");
    }
    EXPECT_EQ(player.ErrorMessage(), "no sound device: no output present");
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.TrackLength(), 0);
    EXPECT_THROW(player.Play(), MediaError);
    player.Stop();
    player.Close();
    EXPECT_EQ(posted_.Size(), 0u);
}

TEST_F(MediaPlayerTest, ARealTimeNullDevicePlaysToTheEndOnItsOwn)
{
    auto device = std::make_shared<NullSoundDevice>(NullSoundDevice::Availability::Present,
                                                    NullSoundDevice::Pacing::RealTime);
    MediaPlayer player(device);
    player.SetNotifyPoster(posted_.Poster());
    player.FileName = monoMp3_;
    player.Open();
    player.SetPosition(player.TrackLength() - 200);
    player.Play();
    ASSERT_TRUE(posted_.WaitFor(1));
    EXPECT_EQ(player.Position(), player.TrackLength());
    EXPECT_GE(device->FramesPulled(), 44100 / 5);
}

// Holds the reader's last read (the one that finds the end of the sound) until the
// player's owner has begun to close the device, like a slow disk at the worst moment.
struct EndOfSoundGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool reading = false;  // a read has found the end and waits
    bool closing = false;  // the device is being closed

    void Set(bool EndOfSoundGate::*flag)
    {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        cv.notify_all();
    }
    bool WaitFor(bool EndOfSoundGate::*flag)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
    }
};

class GatedDecoder : public SoundDecoder {
public:
    GatedDecoder(std::unique_ptr<SoundDecoder> inner, std::shared_ptr<EndOfSoundGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate))
    {
        rate_ = inner_->Rate();
        channels_ = inner_->Channels();
        length_ = inner_->Length();
    }
    bool Seek(long long frame) override { return inner_->Seek(frame); }
    long Read(float* out, long frames) override
    {
        const long n = inner_->Read(out, frames);
        if (n == 0) {
            gate_->Set(&EndOfSoundGate::reading);
            gate_->WaitFor(&EndOfSoundGate::closing);
        }
        return n;
    }

private:
    std::unique_ptr<SoundDecoder> inner_;
    std::shared_ptr<EndOfSoundGate> gate_;
};

class GatedDevice : public NullSoundDevice {
public:
    explicit GatedDevice(std::shared_ptr<EndOfSoundGate> gate) : gate_(std::move(gate)) {}
    void Close() override
    {
        NullSoundDevice::Close();
        gate_->Set(&EndOfSoundGate::closing);
    }

private:
    std::shared_ptr<EndOfSoundGate> gate_;
};

// Destroying a player while its worker is in the decoding step that reaches the end
// of a short file: the request to quit comes while the worker is busy, and the
// worker must still see it. A worker that misses it hangs the test until its
// time limit.
TEST_F(MediaPlayerTest, DestroyingAPlayerWhileItsWorkerReachesTheEndNeverHangs)
{
    // Longer than what Open decodes itself (about a third of a second), so that the
    // read that finds the end is the worker's.
    const std::string wav = test::MakeWav(*dir_, "short.wav", 44100, 2, 20000);
    const std::string mp3 = test::EncodeMp3(wav, *dir_ / "short.mp3");
    for (const std::string& file : {wav, mp3}) {
        SCOPED_TRACE(file);
        for (int round = 0; round < 20; ++round) {
            auto gate = std::make_shared<EndOfSoundGate>();
            MediaPlayer player(std::make_shared<GatedDevice>(gate), nullptr, [gate](const std::string& path) {
                return std::make_unique<GatedDecoder>(OpenSoundDecoder(path), gate);
            });
            player.FileName = file;
            player.Open();  // the worker reads the rest, then finds the end
            player.Play();
            ASSERT_TRUE(gate->WaitFor(&EndOfSoundGate::reading));
        }
    }
}

// A Play that finds the sound played to its end while the play before still runs (the
// worker has yet to see the end) ends at once: it notifies, and the device stops, or a
// seek back would play the song on with nobody told of its end.
TEST_F(MediaPlayerTest, PlayingAgainAtTheEndWhileTheWorkerHasYetToSeeItEndsThePlay)
{
    const std::string wav = test::MakeWav(*dir_, "short-again.wav", 44100, 2, 1500);
    auto gate = std::make_shared<EndOfSoundGate>();
    auto device = std::make_shared<GatedDevice>(gate);
    device->SetFixedSchedule(true);  // it takes the end of the sound without waiting for more
    MediaPlayer player(device, nullptr, [gate](const std::string& path) {
        return std::make_unique<GatedDecoder>(OpenSoundDecoder(path), gate);
    });
    PostQueue posted;
    int notified = 0;
    player.SetNotifyPoster(posted.Poster());
    player.OnNotify = [&] { ++notified; };
    player.FileName = wav;
    player.Open();  // the whole file is in the ring
    player.Play();
    ASSERT_TRUE(gate->WaitFor(&EndOfSoundGate::reading));  // the worker holds at the end
    device->Advance(2048);
    ASSERT_EQ(player.Position(), player.TrackLength());

    player.Play();
    posted.RunAll();
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(device->IsStarted());
    gate->Set(&EndOfSoundGate::closing);  // lets the worker go on (the seek waits for it)
    player.SetPosition(0);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(device->Advance(512)[0], 0.0f) << "the song plays on after its end was told";
}

// An output that cannot open again, as when the sound server went away while a
// recording ran.
class OutputThatGoes : public NullSoundDevice {
public:
    bool gone = false;
    void Open(const SoundFormat& format, PullCallback pull) override
    {
        if (gone)
            throw SoundDeviceError("the server went away");
        NullSoundDevice::Open(format, std::move(pull));
    }
};

// A recording lets the output go and Play opens it again. When it cannot, that play
// never started and nothing may later be told of its end.
TEST_F(MediaPlayerTest, APlayWhoseOutputCannotReopenAsksForNoNotification)
{
    test::TempDir dir;
    const std::string take = dir / "take.wav";
    std::filesystem::copy_file(stereoWav_, take);
    auto device = std::make_shared<OutputThatGoes>();
    MediaPlayer player(device, std::make_shared<NullCaptureDevice>());
    player.SetNotifyPoster(posted_.Poster());
    player.OnNotify = [this] { ++notified_; };
    player.FileName = take;
    player.Open();
    player.StartRecording();
    device->gone = true;
    try {
        player.Play();
        ADD_FAILURE() << "played";
    } catch (const MediaError& e) {
        EXPECT_EQ(std::string(e.what()), "no sound device: the server went away");
    }
    EXPECT_FALSE(player.IsPlaying());
    player.Stop();
    player.Close();
    EXPECT_EQ(Deliver(), 0);
}

TEST_F(MediaPlayerTest, WaitIsClearedByTheNextCommandAndPlayDoesNotBlock)
{
    OpenFile(stereoMp3_);
    player_->Wait = true;
    player_->Play();  // returns although the null clock never moves
    EXPECT_FALSE(player_->Wait);
    EXPECT_TRUE(player_->IsPlaying());
}

} // namespace
} // namespace lyrimo
