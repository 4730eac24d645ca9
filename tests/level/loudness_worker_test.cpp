// Measuring songs in the background and playing them levelled: the table of songs and
// the gain each gets, "loudness.dat" across runs (a kill during a save, a changed file,
// a drive not mounted), the worker waiting while the show is busy, and the player's
// gain fixed for a whole song.

#include "player/loudness_worker.h"
#include "player/media_player.h"
#include "player/null_sound_device.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "level/level_sound.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;
using namespace std::chrono_literals;

namespace {

constexpr double kTarget = -18.0;
// The ceiling as a sample value, to compare with the floats a device plays: -1 dBFS is about
// 0.891.
const float kCeiling = float(std::pow(10.0, kPeakCeilingDbfs / 20.0));

// For songs that come to an end. An endless song never gets the worker here, so that test waits on
// the chunk count instead.
bool Idle(const LoudnessWorker::Progress& p) { return p.idle; }

// Everything the player hands the device for the open song, at the gain given.
std::vector<float> Played(const std::string& path, float gain) {
    auto device = std::make_shared<NullSoundDevice>();
    MediaPlayer player(device);
    // Set before Open and Play, since a gain set while a song plays is for the next one.
    player.SetGain(gain);
    player.FileName = path;
    player.Open();
    // The length is in milliseconds and the division drops a part of a frame, which the added one
    // makes up for: 8001 ms is 352844.1 frames, so 352845 are asked for.
    const long frames = player.TrackLength() * kLevelRate / 1000 + 1;
    player.Play();
    return device->Advance(frames);
}

// The encoded songs are made once and shared by the tests, so no test may change them; one that
// needs a changing file copies them into its own folder first. That folder, app_, is new for each
// test, as GoogleTest builds a fixture object per test, so no "loudness.dat" passes from one to
// the next. It also outlives the workers, which are locals of the test bodies.
class Songs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const TempDir& d = *dir_;
        // By ToneLufs this measures 20 * log10(0.05) - 0.3, about -26.3 LUFS, so it is raised by
        // some 8.3 dB. The loud one, at about -6.3, is lowered by some 11.7.
        quiet_ = MakeLevelSong(d, "quiet", 10, [](double t) { return Tone(t, 0.05); });
        loud_ = MakeLevelSong(d, "loud", 10, [](double t) { return Tone(t, 0.5); });
        // A quiet tone with a short burst near full scale every second.
        peaks_ = MakeLevelSong(d, "peaks", 10, [](double t) {
            // Five cycles at 0.95 (about -0.4 dBFS) set the peak but add little loudness, so the
            // gain the loudness asks for would pass the ceiling.
            return Tone(t, std::fmod(t, 1.0) < 0.005 ? 0.95 : 0.1);
        });
        silence_ = MakeLevelSong(d, "silence", 10, [](double) { return 0.0; });
        short_ = MakeLevelSong(d, "short", 8, [](double t) { return Tone(t, 0.2); });
        zipped_ = d / "zipped.zip";
        // The mp3 has the very bytes of quiet_, so both must measure the same. It is the second
        // entry, so taking the first would not find it. The other entry is 300 CD+G packets of 24
        // bytes.
        WriteZip(zipped_, {{.name = "zipped.cdg", .data = std::string(24 * 300, '\0')},
                           {.name = "zipped.mp3", .data = ReadFile(quiet_)}});
    }
    static void TearDownTestSuite() { delete dir_; }

    // A worker on an application folder of this test's own.
    std::unique_ptr<LoudnessWorker> Worker(LoudnessWorker::Options options = {}) {
        // Replaces whatever folder the caller's options name; the other options pass through
        // unchanged.
        options.appDir = app_.path() + "/";
        return std::make_unique<LoudnessWorker>(std::move(options));
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::string quiet_, loud_, peaks_, silence_, short_, zipped_;
    TempDir app_;
};

TEST_F(Songs, EachSongGetsTheGainThatPlaysItAtTheTargetWithoutClipping) {
    struct Case {
        const char* name;
        std::string path;
        double lufs;       // what it measures (NaN: not known beforehand)
        bool peakLimited;  // its gain is lowered to keep the peak below the ceiling
    };
    const double kSilent = -std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"quiet", quiet_, ToneLufs(0.05), false},
        {"loud", loud_, ToneLufs(0.5), false},
        {"loud with high peaks", peaks_, std::nan(""), true},
        {"silence", silence_, kSilent, false},
        {"8 s long", short_, ToneLufs(0.2), false},
        {"zipped", zipped_, ToneLufs(0.05), false},
    };
    auto worker = Worker();
    std::vector<std::string> listed;
    for (const Case& c : cases) listed.push_back(c.path);
    worker->SetListed(listed);
    ASSERT_TRUE(worker->WaitUntil(Idle, 60s));
    // The zipped song counts as one of its own although its sound is that of quiet_.
    EXPECT_EQ(worker->Look().measured, std::size(cases));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto song = worker->Find(c.path);
        ASSERT_TRUE(song);
        // Infinity needs the exact comparison, as infinity minus infinity is NaN and EXPECT_NEAR
        // would fail. NaN, in the next branch, means there is no value to compare with.
        if (std::isinf(c.lufs)) {
            EXPECT_EQ(song->lufs, c.lufs);
        } else if (!std::isnan(c.lufs)) {
            EXPECT_NEAR(song->lufs, c.lufs, 0.1);
        }
        const double gain = LevelGainDb(*song, kTarget);
        if (c.lufs == kSilent) {
            EXPECT_EQ(gain, 0.0) << "no gain for silence";
            EXPECT_EQ(song->peakDb, kSilent);
            continue;
        }
        if (c.peakLimited) {
            // More than 1 dB below what the loudness alone asks for, so the peak limit is really
            // at work in this song.
            EXPECT_LT(gain, kTarget - song->lufs - 1.0) << "lowered";
            EXPECT_NEAR(song->peakDb + gain, kPeakCeilingDbfs, 1e-9);
        }
        // What the player plays at that gain, measured again: at the target (unless
        // lowered), and nothing past the ceiling.
        const std::string sound = c.path == zipped_ ? quiet_ : c.path;
        const std::vector<float> played = Played(sound, LinearGain(gain));
        const LoudnessMeasure heard = MeasureSamples(played);
        if (!c.peakLimited) {
            // Tighter than the 0.1 above, because the gain comes from the measured loudness and
            // not from the calculated one, which only estimates what encoding takes off.
            EXPECT_NEAR(heard.lufs, kTarget, 0.05);
        }
        float peak = 0;
        for (float s : played) peak = std::max(peak, std::abs(s));
        EXPECT_LE(peak, kCeiling);
    }
    // Exact, since the same bytes decode to the same samples.
    EXPECT_EQ(worker->Find(zipped_)->lufs, worker->Find(quiet_)->lufs) << "the zipped song is its mp3";
}

TEST_F(Songs, TheGainIsFixedForTheWholeSongAndOneLeavesTheSoundBitForBit) {
    auto device = std::make_shared<NullSoundDevice>();
    MediaPlayer player(device);
    player.FileName = quiet_;
    const std::vector<float> asRecorded = Played(quiet_, 1.0f);
    // Two plays must agree to the bit before the exact comparisons below can mean anything.
    EXPECT_EQ(asRecorded, Played(quiet_, 1.0f));

    player.SetGain(0.5f);
    player.Open();
    player.Play();
    // One second, 88200 floats for the two sides; the rest is asked for after the gain has been
    // changed.
    std::vector<float> heard = device->Advance(44100);
    player.SetGain(4.0f); // while the song plays: for the next song
    const std::vector<float> rest = device->Advance(long(asRecorded.size() / 2) - 44100);
    heard.insert(heard.end(), rest.begin(), rest.end());
    ASSERT_EQ(heard.size(), asRecorded.size());
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], asRecorded[i] * 0.5f) << "sample " << i;

    // The player still has the same file name. Opening it again starts from the beginning and
    // takes this gain in place of the 4.0 left waiting.
    player.SetGain(1.0f);
    player.Open();
    player.Play();
    EXPECT_EQ(device->Advance(long(asRecorded.size() / 2)), asRecorded);
}

// Changing the key processes the sound, so the two plays are compared within a tolerance and not
// bit for bit.
TEST_F(Songs, AGainAppliesInAnotherKeyToo) {
    auto play = [&](float gain) {
        auto device = std::make_shared<NullSoundDevice>();
        MediaPlayer player(device);
        player.SetKey(2);
        player.SetGain(gain);
        player.FileName = short_;
        player.Open();
        player.Play();
        return device->Advance(3 * kLevelRate);
    };
    const std::vector<float> full = play(1.0f), half = play(0.5f);
    ASSERT_EQ(full.size(), half.size());
    double err = 0, level = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        err = std::max(err, double(std::abs(half[i] - 0.5f * full[i])));
        level = std::max(level, double(std::abs(full[i])));
    }
    // Two silent plays would differ by nothing and pass the next check, so there has to be sound.
    EXPECT_GT(level, 0.1);
    EXPECT_LT(err, 1e-3) << "the shifted sound at half the gain";
}

TEST_F(Songs, AChangedFileIsMeasuredAgainAndAnAbsentSongsLineIsKept) {
    const std::string absent = "/media/usb/caf\xE9~1.mp3~123~456~-20.00~-3.00";
    WriteFile(app_ / "loudness.dat", absent + "\r\nnot a line\r\n");
    const std::string song = app_ / "song.mp3";
    std::filesystem::copy_file(quiet_, song);
    {
        auto worker = Worker();
        EXPECT_EQ(worker->ReadLog(), std::vector<std::string>{"loudness.dat: line 2 ignored"});
        // The second song has no file. The worker must still become idle and not wait for it.
        worker->SetListed({song, "/media/usb/caf\xE9~1.mp3"});
        ASSERT_TRUE(worker->WaitUntil(Idle, 60s));
        ASSERT_TRUE(worker->Find(song));
        EXPECT_NEAR(worker->Find(song)->lufs, ToneLufs(0.05), 0.1);
        // Its line is in the table, but a stamp counts only when it matches a file that is there.
        EXPECT_FALSE(worker->Find("/media/usb/caf\xE9~1.mp3")) << "not there now";

        std::filesystem::copy_file(loud_, song, std::filesystem::copy_options::overwrite_existing);
        // Find notices the change itself, before the song is listed again. Both songs last 10 s at
        // one bit rate, so their sizes may be equal and the time has to tell them apart.
        EXPECT_FALSE(worker->Find(song)) << "another file now";
        worker->SetListed({song});
        // Idle alone could still be the state left from the first round, when one song had been
        // measured. The count of 2 shows that the new file was measured too.
        ASSERT_TRUE(worker->WaitUntil([](const auto& p) { return p.idle && p.measured == 2; }, 60s));
        EXPECT_NEAR(worker->Find(song)->lufs, ToneLufs(0.5), 0.1);
    }
    // Read after the worker's block has ended, so the worker is gone and no longer writes.
    const std::string saved = ReadFile(app_ / "loudness.dat");
    EXPECT_NE(saved.find(absent + "\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("not a line"), std::string::npos);
    auto again = Worker();
    EXPECT_TRUE(again->ReadLog().empty());
    // Nothing was listed for this worker, so the answer comes from the file alone.
    EXPECT_NEAR(again->Find(song)->lufs, ToneLufs(0.5), 0.1) << "kept for the next run";
}

// Dies in the middle of writing the file, as a process killed during a save.
struct KilledMidWrite : SaveFileSystem {
    // Half the bytes really reach the file before the kill. SIGKILL cannot be caught, so no
    // destructor or clean-up runs afterwards, as in a real kill.
    long Write(int fd, const char* data, std::size_t size) override {
        SaveFileSystem::Write(fd, data, size / 2);
        ::kill(::getpid(), SIGKILL);
        return -1;
    }
};

TEST_F(Songs, LoudnessDatSurvivesAKillDuringASave) {
    std::string before;
    for (int i = 0; i < 2000; ++i) before += "/songs/" + std::to_string(i) + ".mp3~1~2~-20.00~-3.00\r\n";
    WriteFile(app_ / "loudness.dat", before);
    // A forked child has only the thread that called fork, so each side makes its own worker after
    // this point; the parent does so once the child is dead.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Declared before the worker that points to it, so it would outlive that worker.
        KilledMidWrite fs;
        LoudnessWorker::Options options;
        options.saveFs = &fs;
        auto worker = Worker(options);
        worker->SetListed({quiet_});
        worker->WaitUntil(Idle, 60s);
        ::_exit(3); // never reached: the save kills the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that was not killed leaves with status 3 and fails here, which means no save was
    // tried. The signal may only be read once WIFSIGNALED holds.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // Equal byte for byte: the half-written data must not have taken the place of the old file.
    EXPECT_EQ(ReadFile(app_ / "loudness.dat"), before);
    auto worker = Worker();
    EXPECT_TRUE(worker->ReadLog().empty());
}

// Endless sound, to catch the worker in the middle of a song.
struct EndlessTone final : SoundDecoder {
    EndlessTone() {
        rate_ = kLevelRate;
        channels_ = 2;
        length_ = 1LL << 40;
    }
    bool Seek(long long) override { return true; }
    long Read(float* out, long frames) override {
        std::fill_n(out, frames * 2, 0.25f);
        return frames;
    }
};

TEST_F(Songs, TheWorkerWaitsWhileBusyAndGoesOnWhereItWas) {
    LoudnessWorker::Options options;
    // The path is ignored, so loud_, chosen below, would be endless too.
    options.openDecoder = [](const std::string&) { return std::make_unique<EndlessTone>(); };
    auto worker = Worker(options);
    worker->SetListed({quiet_});
    ASSERT_TRUE(worker->WaitUntil([](const auto& p) { return p.chunks > 2; }, 60s));
    worker->SetBusy(true);
    // A chunk may still be under way when the worker is told to be busy. The count is a fixed mark
    // only once it reports that it has stopped.
    ASSERT_TRUE(worker->WaitUntil([](const auto& p) { return p.stopped; }, 60s));
    const auto stopped = worker->Look();
    EXPECT_EQ(stopped.current, quiet_) << "in the middle of the song";
    worker->Choose(loud_); // work that comes meanwhile waits too
    // This wait is meant to run out: for 200 ms no chunk may be added and the worker may not leave
    // its stop.
    EXPECT_FALSE(worker->WaitUntil([&](const auto& p) { return p.chunks != stopped.chunks || !p.stopped; }, 200ms));
    worker->SetBusy(false);
    ASSERT_TRUE(worker->WaitUntil([&](const auto& p) { return p.chunks > stopped.chunks + 2; }, 60s));
    // Choosing loud_ in the meantime does not push out the song already begun.
    EXPECT_EQ(worker->Look().current, quiet_) << "the same song, from where it stopped";
    // Quitting in the middle of a song that never ends returns at once.
}

} // namespace
