// Recording the sound input into a WAVE file through the player.

#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "player/sdl_sound_device.h"
#include "player/wave_recorder.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <mutex>
#include <condition_variable>

namespace lyrimo {
namespace {

// The 46-byte header the application writes before a recording starts.
const std::string kTemplate("RIFF\x26\0\0\0WAVEfmt \x12\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0\0\0data\0\0\0\0", 46);

std::uint32_t Le32(const std::string& b, std::size_t at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8
        | std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

std::int16_t Le16(const std::string& b, std::size_t at)
{
    return std::int16_t(std::uint16_t(std::uint8_t(b[at])) | std::uint16_t(std::uint8_t(b[at + 1])) << 8);
}

// Frames whose samples are exact 16-bit values: k / 32767 for a ramp of k.
std::vector<float> Ramp(long frames, long from)
{
    std::vector<float> s;
    for (long f = from; f < from + frames; ++f) {
        s.push_back(float((f % 60000) - 30000) / 32767.0f);
        s.push_back(float(30000 - (f % 60000)) / 32767.0f);
    }
    return s;
}

long SndfileFrames(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return -1;
    sf_close(f);
    return long(info.frames);
}

TEST(WaveRecorder, RecordsTheInputIntoTheOpenedFileWithExactSizes)
{
    test::TempDir dir;
    const std::string path = dir / "Song A.wav";
    test::WriteFile(path, kTemplate);
    auto capture = std::make_shared<NullCaptureDevice>();
    test::PostQueue posted;
    MediaPlayer player(std::make_shared<NullSoundDevice>(), capture);
    player.SetNotifyPoster(posted.Poster());
    player.FileName = path;
    player.Wait = true;
    player.Open();  // an empty recording opens: nothing to play yet
    EXPECT_EQ(player.TrackLength(), 0);
    player.StartRecording();
    EXPECT_TRUE(player.IsRecording());
    EXPECT_EQ(capture->Format().rate, 44100);
    EXPECT_EQ(capture->Format().channels, 2);
    for (long at = 0; at < 50000; at += 1024)
        ASSERT_TRUE(capture->Feed(Ramp(1024, at)));
    player.Stop();
    EXPECT_FALSE(player.IsRecording());
    EXPECT_FALSE(capture->Feed(Ramp(10, 0)));  // stopped: nothing more is taken
    player.Save();
    player.Close();
    EXPECT_EQ(posted.Size(), 0u);

    const long frames = 49 * 1024;
    const std::string bytes = test::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 46u + std::size_t(frames) * 4);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(bytes, 4), 38u + std::uint32_t(frames) * 4);
    EXPECT_EQ(bytes.substr(8, 38 - 8), kTemplate.substr(8, 38 - 8));  // the format, as in the template
    EXPECT_EQ(Le32(bytes, 42), std::uint32_t(frames) * 4);
    const std::vector<float> fed = Ramp(frames, 0);
    for (std::size_t i = 0; i < fed.size(); ++i)
        ASSERT_EQ(Le16(bytes, 46 + 2 * i), std::lround(fed[i] * 32767.0f)) << i;

    // And it plays back through the player like any WAV.
    EXPECT_EQ(SndfileFrames(path), frames);
    player.Open();
    EXPECT_EQ(player.TrackLength(), frames * 1000 / 44100);
}

TEST(WaveRecorder, AnUnsavedRecordingIsPlayableWhileItRuns)
{
    test::TempDir dir;
    const std::string path = dir / "take.wav";
    test::WriteFile(path, kTemplate);
    auto capture = std::make_shared<NullCaptureDevice>();
    MediaPlayer player(std::make_shared<NullSoundDevice>(), capture);
    player.FileName = path;
    player.Open();
    player.StartRecording();
    ASSERT_TRUE(capture->Feed(Ramp(44100, 0)));
    // The header is refreshed about once a second; wait for it without Save.
    long seen = 0;
    for (int i = 0; i < 100 && seen <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = SndfileFrames(path);
    }
    EXPECT_EQ(seen, 44100);
    player.Close();
}

TEST(WaveRecorder, RecordingFailuresSayWhy)
{
    test::TempDir dir;
    const std::string path = dir / "take.wav";
    test::WriteFile(path, kTemplate);
    {
        MediaPlayer player(std::make_shared<NullSoundDevice>());  // no input
        player.FileName = path;
        EXPECT_THROW(player.StartRecording(), MediaError);
        EXPECT_EQ(player.ErrorMessage(), "no file is open");
        player.Open();
        EXPECT_THROW(player.StartRecording(), MediaError);
        EXPECT_EQ(player.ErrorMessage(), "no sound device: no sound input");
        player.Save();  // nothing recorded: nothing happens
        player.Close();
    }
    EXPECT_EQ(test::ReadBytes(path), kTemplate);
    // The name the application hands over when it could not create the file.
    MediaPlayer player(std::make_shared<NullSoundDevice>(), std::make_shared<NullCaptureDevice>());
    player.FileName = dir / "Error";
    EXPECT_THROW(player.Open(), MediaError);
    EXPECT_EQ(player.ErrorMessage(), "file not found");
}

TEST(WaveRecorder, SdlCaptureRecordsWhileASongPlaysOnTheOutput)
{
    // Two players, each on SDL streams of its own, on SDL's disk driver: the song's
    // output goes to one file while the capture reads another.
    test::TempDir dir;
    const std::string in = dir / "line-in.raw", out = dir / "out.raw", path = dir / "take.wav";
    const std::vector<float> input = Ramp(30000, 0);
    std::string raw(input.size() * sizeof(float), '\0');
    std::memcpy(raw.data(), input.data(), raw.size());
    test::WriteFile(in, raw);
    test::WriteFile(path, kTemplate);
    const std::string song = test::MakePcmWav(dir, "song.wav", 2, 44100);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");  // real-time pacing: the input lasts 0.7 s

    MediaPlayer songPlayer(std::make_shared<SdlSoundDevice>());
    MediaPlayer recorder(std::make_shared<SdlSoundDevice>(), std::make_shared<SdlCaptureDevice>());
    songPlayer.FileName = song;
    songPlayer.Open();
    songPlayer.Play();
    // The disk driver gives every output stream the same file: the recorder opens none.
    recorder.FileName = path;
    recorder.Open();
    recorder.StartRecording();
    const std::size_t wanted = 46 + 30000 * 4;
    for (int i = 0; i < 500 && std::filesystem::file_size(path) < wanted; ++i) {
        recorder.Save();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(songPlayer.IsPlaying()) << "the recording left the song's stream alone";
    recorder.Stop();
    recorder.Close();
    songPlayer.Close();

    const std::size_t size = std::filesystem::file_size(path);
    const std::string bytes = test::ReadBytes(path, wanted);
    ASSERT_EQ(bytes.size(), wanted);
    EXPECT_EQ(Le32(bytes, 42), size - 46);
    // What the input held comes first, sample for sample.
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(Le16(bytes, 46 + 2 * i), std::lround(input[i] * 32767.0f)) << i;

    // The song reached its output whole while the recording ran (after the silence
    // of the paused stream).
    const std::string played = test::ReadBytes(out);
    std::vector<float> heard(played.size() / sizeof(float));
    std::memcpy(heard.data(), played.data(), heard.size() * sizeof(float));
    const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(first, heard.end());
    const std::size_t start = std::size_t(first - heard.begin());
    ASSERT_GE(heard.size() - start, std::size_t(20000 * 2));
    for (std::size_t k = 0; k < 20000 * 2; ++k) {
        const long f = long(k / 2), c = long(k % 2);
        ASSERT_EQ(heard[start + k], float((c + 1) * 1000 + f % 1000) / 32768.0f) << k;
    }
}

TEST(WaveRecorder, KilledRecordingKeepsEverySampleUpToTheLastRefresh)
{
    test::TempDir dir;
    const std::string path = dir / "take.wav";
    test::WriteFile(path, kTemplate);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Records the ramp in real time until it is killed.
        auto capture = std::make_shared<NullCaptureDevice>();
        MediaPlayer player(std::make_shared<NullSoundDevice>(), capture);
        player.FileName = path;
        player.Open();
        player.StartRecording();
        for (long at = 0;; at += 441) {
            capture->Feed(Ramp(441, at));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (int i = 0; i < 1000 && std::filesystem::file_size(path) < 46 + 44100 * 4 * 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(337));  // somewhere between two refreshes
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const long onDisk = long(std::filesystem::file_size(path) - 46) / 4;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_GE(info.frames, onDisk - 44100 * 3 / 2) << "refreshed about once a second";
    EXPECT_LE(info.frames, onDisk);
    std::vector<short> got(std::size_t(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(f, got.data(), info.frames), info.frames);
    sf_close(f);
    const std::vector<float> fed = Ramp(long(info.frames), 0);
    for (std::size_t i = 0; i < fed.size(); ++i)
        ASSERT_EQ(got[i], std::lround(fed[i] * 32767.0f)) << i;
}

// A disk that stalls for seconds: the capture ring fills and the input that finds no
// room is lost. Silence takes its place, so what follows stays where it was sung.
TEST(WaveRecorder, InputLostWhileTheWriterStallsBecomesSilenceInItsPlace)
{
    test::TempDir dir;
    const std::string path = dir / "take.wav";
    auto capture = std::make_shared<NullCaptureDevice>();
    WaveRecorder recorder(capture);
    std::mutex mutex;
    std::condition_variable cv;
    bool stalled = false;
    recorder.SetWriteFunction([&](int fd, const void* data, std::size_t size) -> ssize_t {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !stalled; });
        return ::write(fd, data, size);
    });
    recorder.Start(path);
    // A ramp that is never silent.
    const auto input = [](long frames, long from) {
        std::vector<float> v;
        for (long f = from; f < from + frames; ++f) {
            v.push_back(float(f % 20000 + 1) / 32767.0f);
            v.push_back(-float(f % 20000 + 1) / 32767.0f);
        }
        return v;
    };
    constexpr long kPiece = 441;
    long fed = 0;
    const auto feed = [&](long seconds) {
        for (long end = fed + seconds * 44100; fed < end; fed += kPiece)
            ASSERT_TRUE(capture->Feed(input(kPiece, fed)));
    };
    feed(1);
    for (int i = 0; i < 2000 && recorder.FramesWritten() < fed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(recorder.FramesWritten(), fed);
    {
        std::lock_guard lock(mutex);
        stalled = true;
    }
    feed(10);  // the ring holds about 6 s of it
    {
        std::lock_guard lock(mutex);
        stalled = false;
    }
    cv.notify_all();
    for (int i = 0; i < 2000 && recorder.FramesWritten() < fed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(recorder.FramesWritten(), fed) << "the silence counts as written";
    feed(1);
    recorder.Stop();
    recorder.Close();

    const std::string bytes = test::ReadBytes(path);
    ASSERT_EQ(bytes.size(), 46u + std::size_t(fed) * 4) << "every frame of input has its place";
    EXPECT_EQ(Le32(bytes, 42), std::uint32_t(fed) * 4);
    // Each frame is the input's own or silence, and the silence is one run.
    const std::vector<float> ramp = input(fed, 0);
    long first = -1, last = -1, silent = 0;
    for (long f = 0; f < fed; ++f) {
        const std::int16_t l = Le16(bytes, std::size_t(46 + 4 * f)), r = Le16(bytes, std::size_t(48 + 4 * f));
        if (l == std::lround(ramp[std::size_t(2 * f)] * 32767.0f) && r == std::lround(ramp[std::size_t(2 * f + 1)] * 32767.0f))
            continue;
        ASSERT_TRUE(l == 0 && r == 0) << "frame " << f;
        first = first < 0 ? f : first;
        last = f;
        ++silent;
    }
    EXPECT_GT(silent, 3 * 44100) << "the input lost to the stall";
    EXPECT_EQ(last - first + 1, silent);
    EXPECT_GE(first, 44100 + 5 * 44100);
    EXPECT_LE(last, 11 * 44100);
}

} // namespace
} // namespace lyrimo
