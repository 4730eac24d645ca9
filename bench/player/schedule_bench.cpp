// Figures of the sound engine on a device that pulls on a fixed schedule in real time
// (the null device advanced by a pacing thread, one period at a time, never waiting for
// sound that is late):
//   end-notify-ms      the worst, over devices of period 256, 512 and 1024 frames with
//                      output delays of 0, 512 and 2048 frames (three songs each), of
//                      the time from the end of the callback that handed the song's
//                      last sound to the end notification, less the device's delay
//                      (the time that sound is queued before it is heard). Goal: at
//                      most 50, so the end is told within the delay plus 50 ms.
//   key-change-gap-ms  the longest run of silence in the sound the device took across
//                      10 key changes of a playing tone (period 512, delay 0).
// Figure lines go to stdout, everything else to stderr.

#include "player/media_player.h"
#include "player/null_sound_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

// A null device on a fixed schedule: a pacing thread advances it one period at each
// period's due time. It keeps the sound it took (up to a limit set ahead, so the
// callback allocates nothing) and when the last callback that handed sound ended.
class ScheduleDevice : public lyrimo::SoundDevice {
public:
    ScheduleDevice(long period, long delay, long keepFrames) : period_(period)
    {
        inner_.SetPeriodFrames(period);
        inner_.SetOutputDelayFrames(delay);
        inner_.SetFixedSchedule(true);
        kept_.reserve(std::size_t(keepFrames) * 2);
        pacer_ = std::thread([this] { Pace(); });
    }
    ~ScheduleDevice() override
    {
        quit_ = true;
        pacer_.join();
    }
    void Open(const lyrimo::SoundFormat& format, PullCallback pull) override
    {
        inner_.Open(format, [this, ch = format.channels, pull = std::move(pull)](float* out, int frames) {
            const Pulled pulled = pull(out, frames);
            if (pulled.frames > 0)
                lastSound_.store(Clock::now());
            std::lock_guard lock(keptMutex_);  // taken only by the bench after the run
            const std::size_t n = std::min(std::size_t(frames) * std::size_t(ch), kept_.capacity() - kept_.size());
            kept_.insert(kept_.end(), out, out + n);
            return pulled;
        });
    }
    void Start() override { inner_.Start(); }
    void Pause() override { inner_.Pause(); }
    void Close() override { inner_.Close(); }
    long OutputDelayFrames() const override { return inner_.OutputDelayFrames(); }
    std::int64_t ClockNs() const override { return inner_.ClockNs(); }

    Clock::time_point LastSound() const { return lastSound_.load(); }
    std::vector<float> Kept()
    {
        std::lock_guard lock(keptMutex_);
        return kept_;
    }

private:
    void Pace()
    {
        const auto step = std::chrono::nanoseconds(std::int64_t(period_) * 1'000'000'000 / kRate);
        auto due = Clock::now();
        while (!quit_) {
            due += step;
            std::this_thread::sleep_until(due);
            inner_.Advance(period_);
        }
    }

    const long period_;
    lyrimo::NullSoundDevice inner_;
    std::atomic<bool> quit_{false};
    std::atomic<Clock::time_point> lastSound_{};
    std::mutex keptMutex_;
    std::vector<float> kept_;
    std::thread pacer_;
};

// Milliseconds from the last sound handed to the end notification, less the delay.
double EndNotifyMs(const std::string& song, long period, long delay)
{
    auto device = std::make_shared<ScheduleDevice>(period, delay, 0);
    lyrimo::MediaPlayer player(device);
    std::mutex mutex;
    std::condition_variable cv;
    Clock::time_point told{};
    player.SetNotifyPoster([&](std::function<void()>) {
        std::lock_guard lock(mutex);
        told = Clock::now();
        cv.notify_all();
    });
    player.FileName = song;
    player.Open();
    player.Play();
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return told != Clock::time_point{}; }))
        return 1e9;  // never told
    const double ms = std::chrono::duration<double, std::milli>(told - device->LastSound()).count();
    return ms - 1000.0 * double(delay) / kRate;
}

// The longest silence, in milliseconds, across 10 key changes of a playing tone.
double KeyChangeGapMs(const std::string& tone)
{
    constexpr long kPeriod = 512;
    auto device = std::make_shared<ScheduleDevice>(kPeriod, 0, 8 * kRate);
    lyrimo::MediaPlayer player(device);
    player.FileName = tone;
    player.Open();
    player.Play();
    const int keys[] = {2, 3, 0, -2, 1, 0, 6, -6, 2, 0};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int key : keys) {
        player.SetKey(key);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    player.Close();
    const std::vector<float> sound = device->Kept();
    // From the first sound on: silence below 1e-3 on both sides (the 0.5 tone crosses
    // that band within a frame).
    long run = 0, longest = 0;
    bool begun = false;
    for (std::size_t i = 0; i + 1 < sound.size(); i += 2) {
        const bool silent = std::abs(sound[i]) < 1e-3f && std::abs(sound[i + 1]) < 1e-3f;
        begun = begun || !silent;
        if (!begun)
            continue;
        run = silent ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return 1000.0 * double(longest) / kRate;
}

} // namespace

int main()
{
    std::string scratch = (std::filesystem::temp_directory_path() / "lyrimo-schedule-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data()))
        return 1;
    const std::string song = scratch + "/song.wav", tone = scratch + "/tone.wav";
    if (std::system(("sox -r 44100 -c 2 -n -b 16 " + song + " synth 0.4 sine 440 vol 0.5 >&2").c_str()) != 0
        || std::system(("sox -r 44100 -c 2 -n -b 16 " + tone + " synth 6 sine 440 vol 0.5 >&2").c_str()) != 0)
        return 1;
    double worst = -1e9;
    for (long period : {256L, 512L, 1024L}) {
        for (long delay : {0L, 512L, 2048L}) {
            double caseWorst = -1e9;
            for (int run = 0; run < 3; ++run)
                caseWorst = std::max(caseWorst, EndNotifyMs(song, period, delay));
            std::fprintf(stderr, "end notified %.1f ms after the delay (period %ld, delay %ld)\n", caseWorst, period,
                         delay);
            worst = std::max(worst, caseWorst);
        }
    }
    const double gap = KeyChangeGapMs(tone);
    std::filesystem::remove_all(scratch);
    std::printf("end-notify-ms %.1f\n", worst);
    std::printf("key-change-gap-ms %.2f\n", gap);
    return 0;
}
