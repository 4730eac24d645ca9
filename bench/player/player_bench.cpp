// Figures of the sound engine, on SDL's disk driver:
//   position-error-ms  largest gap between Position() and the frames the device has
//                      taken, sampled by a polling thread over a whole song
//   shifted-position-error-ms  the same while the song plays three semitones up
//   player-play-latency-ms  median time from Play() (after Open) to the first frame of
//                      sound handed to the device; device-period-ms is the baseline
//                      (one device buffer: the soonest a paused device asks again)
//   open-ms            median time of Open() for a one-minute MP3 (full scan)
// Figure lines go to stdout, everything else to stderr.

#include "player/media_player.h"
#include "player/sdl_sound_device.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kBufferFrames = 512;

// Passes everything to SDL and counts, on the audio thread, what the device took.
class ProbeDevice : public lyrimo::SoundDevice {
public:
    void Open(const lyrimo::SoundFormat& format, PullCallback pull) override
    {
        inner_.Open(format, [this, pull = std::move(pull)](float* out, int frames) {
            inFlight_.store(frames);
            const Pulled pulled = pull(out, frames);
            if (pulled.frames > 0 && firstSound_.load() == Clock::time_point{})
                firstSound_.store(Clock::now());
            taken_.fetch_add(pulled.frames);
            inFlight_.store(0);
            return pulled;
        });
    }
    void Start() override { inner_.Start(); }
    void Pause() override { inner_.Pause(); }
    void Close() override { inner_.Close(); }
    long OutputDelayFrames() const override { return inner_.OutputDelayFrames(); }

    std::atomic<long long> taken_{0};  // frames of sound the device has received
    std::atomic<int> inFlight_{0};     // frames of the callback now running
    std::atomic<Clock::time_point> firstSound_{};

private:
    lyrimo::SdlSoundDevice inner_{kBufferFrames};
};

struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    int posted = 0;
    std::function<void(std::function<void()>)> Poster()
    {
        return [this](std::function<void()>) {
            std::lock_guard lock(mutex);
            ++posted;
            cv.notify_all();
        };
    }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double PositionErrorMs(const std::string& mp3, const std::string& scratch, int key = 0)
{
    setenv("SDL_DISKAUDIOFILE", (scratch + "/position.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    auto device = std::make_shared<ProbeDevice>();
    lyrimo::MediaPlayer player(device);
    Waiter waiter;
    player.SetNotifyPoster(waiter.Poster());
    player.SetKey(key);
    player.FileName = mp3;
    player.Open();
    player.Play();
    double worst = 0;
    long samples = 0;
    for (;;) {
        {
            std::lock_guard lock(waiter.mutex);
            if (waiter.posted)
                break;
        }
        const long long before = device->taken_.load();
        const long position = player.Position();
        // The callback in flight first: one that ends between the two loads is then
        // already in taken_, not missed by both.
        const int inFlight = device->inFlight_.load();
        const long long after = device->taken_.load() + inFlight;
        const double ms = double(position);
        // Position is rounded down to whole milliseconds: allow that rounding only.
        const double low = double(before) * 1000.0 / kRate - 1.0;
        const double high = double(after) * 1000.0 / kRate;
        worst = std::max({worst, low - ms, ms - high});
        ++samples;
    }
    const double end = double(player.Position()) - double(device->taken_.load()) * 1000.0 / kRate;
    worst = std::max(worst, std::abs(end) - 1.0);
    std::fprintf(stderr, "position at key %d: %ld samples over %ld ms of song\n", key, samples, player.TrackLength());
    player.Close();
    std::filesystem::remove(scratch + "/position.raw");
    return std::max(0.0, worst);
}

void PlayLatency(const std::string& mp3, const std::string& scratch, double& latency, double& period)
{
    // Real-time pacing: the disk driver sleeps one buffer's time after each write.
    setenv("SDL_DISKAUDIOFILE", (scratch + "/latency.raw").c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        auto device = std::make_shared<ProbeDevice>();
        lyrimo::MediaPlayer player(device);
        player.FileName = mp3;
        player.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * run));  // any phase
        const auto start = Clock::now();
        player.Play();
        while (device->firstSound_.load() == Clock::time_point{})
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        runs.push_back(std::chrono::duration<double, std::milli>(device->firstSound_.load() - start).count());
        player.Close();
    }
    std::filesystem::remove(scratch + "/latency.raw");
    latency = Median(runs);
    period = 1000.0 * kBufferFrames / kRate;
}

double OpenMs(const std::string& mp3, const std::string& scratch)
{
    setenv("SDL_DISKAUDIOFILE", (scratch + "/open.raw").c_str(), 1);
    auto device = std::make_shared<ProbeDevice>();
    std::vector<double> runs;
    for (int run = 0; run < 7; ++run) {
        lyrimo::MediaPlayer player(device);
        player.FileName = mp3;
        const auto start = Clock::now();
        player.Open();
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(runs);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string scratch = (std::filesystem::temp_directory_path() / "lyrimo-player-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data()))
        return 1;
    const std::string wav = scratch + "/song.wav", mp3 = scratch + "/song.mp3";
    const std::string make = "sox -r 44100 -c 2 -n -b 16 " + wav + " synth 60 sine 440 sine 660 vol 0.5 >&2 && lame --quiet -b 128 "
                             + wav + " " + mp3 + " >&2";
    if (std::system(make.c_str()) != 0)
        return 1;
    setenv("SDL_AUDIODRIVER", "disk", 1);

    const double openMs = OpenMs(mp3, scratch);
    const double positionError = PositionErrorMs(mp3, scratch);
    const double shiftedPositionError = PositionErrorMs(mp3, scratch, 3);
    double latency = 0, period = 0;
    PlayLatency(mp3, scratch, latency, period);
    std::filesystem::remove_all(scratch);

    std::printf("position-error-ms %.3f\n", positionError);
    std::printf("shifted-position-error-ms %.3f\n", shiftedPositionError);
    std::printf("player-play-latency-ms %.3f\n", latency);
    std::printf("device-period-ms %.3f\n", period);
    std::printf("open-ms %.3f\n", openMs);
    return 0;
}
