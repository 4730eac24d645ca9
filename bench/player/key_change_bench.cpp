// Figure of the key change:
//   pitch-shift-cpu-pct  extra CPU of a one-minute song played at +3 against the same
//                        song at 0, in percent of one core (the song's whole decoding
//                        and shifting, pulled as fast as the player delivers it)
//   key-change-latency-ms median time from SetKey (0 -> +2 and back, mid-song) to the
//                        first device buffer whose sound is in the new key, on a
//                        device pulling 5 ms buffers with the wall clock
// Figure lines go to stdout, everything else to stderr.

#include "player/media_player.h"
#include "player/null_sound_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr double kSongSeconds = 60;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of playing the whole song at `key`.
double PlayCpu(const std::string& path, int key)
{
    auto device = std::make_shared<lyrimo::NullSoundDevice>();
    lyrimo::MediaPlayer player(device);
    std::atomic<bool> ended{false};
    player.SetNotifyPoster([&](std::function<void()>) { ended = true; });
    player.SetKey(key);
    player.FileName = path;
    player.Open();
    const double start = CpuSeconds();
    player.Play();
    while (!ended)
        device->Advance(4410);
    const double used = CpuSeconds() - start;
    player.Close();
    return used;
}

using Clock = std::chrono::steady_clock;

// Passes the pulls to a real-time null device and keeps, for each callback, when it
// ran and the frequency of the sound it took (left channel, zero crossings).
class ProbeDevice : public lyrimo::SoundDevice {
public:
    struct Buffer {
        Clock::time_point at;
        double hz;
    };
    ProbeDevice() { buffers_.reserve(100000); }
    void Open(const lyrimo::SoundFormat& format, PullCallback pull) override
    {
        inner_.Open(format, [this, ch = format.channels, pull = std::move(pull)](float* out, int frames) {
            const Pulled pulled = pull(out, frames);
            int crossings = 0;
            for (int i = 1; i < pulled.frames; ++i)
                crossings += out[(i - 1) * ch] < 0 && out[i * ch] >= 0;
            std::lock_guard lock(mutex_);
            if (pulled.frames > 0 && buffers_.size() < buffers_.capacity())
                buffers_.push_back({Clock::now(), crossings * 44100.0 / pulled.frames});
            return pulled;
        });
    }
    void Start() override { inner_.Start(); }
    void Pause() override { inner_.Pause(); }
    void Close() override { inner_.Close(); }
    long OutputDelayFrames() const override { return 0; }
    std::vector<Buffer> Buffers()
    {
        std::lock_guard lock(mutex_);
        return buffers_;
    }

private:
    lyrimo::NullSoundDevice inner_{lyrimo::NullSoundDevice::Availability::Present,
                                   lyrimo::NullSoundDevice::Pacing::RealTime};
    std::mutex mutex_;
    std::vector<Buffer> buffers_;
};

// Median milliseconds from a key change to the first buffer heard in the new key.
double KeyChangeLatencyMs(const std::string& tone)
{
    auto device = std::make_shared<ProbeDevice>();
    lyrimo::MediaPlayer player(device);
    player.FileName = tone;
    player.Open();
    player.Play();
    std::vector<double> latencies;
    for (int change = 0; change < 8; ++change) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const int key = change % 2 == 0 ? 2 : 0;
        const Clock::time_point pressed = Clock::now();
        player.SetKey(key);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (const auto& b : device->Buffers()) {
            // 440 Hz against 494 Hz: the middle between them tells them apart.
            if (b.at > pressed && (b.hz > 467) == (key == 2)) {
                latencies.push_back(std::chrono::duration<double, std::milli>(b.at - pressed).count());
                break;
            }
        }
    }
    player.Close();
    std::sort(latencies.begin(), latencies.end());
    return latencies.empty() ? -1 : latencies[latencies.size() / 2];
}

} // namespace

int main()
{
    std::string scratch = (std::filesystem::temp_directory_path() / "lyrimo-key-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data()))
        return 1;
    const std::string wav = scratch + "/song.wav", mp3 = scratch + "/song.mp3";
    const std::string make = "sox -r 44100 -c 2 -n -b 16 " + wav
                             + " synth 60 sine 220 sine 330 pinknoise vol 0.3 >&2 && lame --quiet -b 128 " + wav + " "
                             + mp3 + " >&2";
    const std::string tone = scratch + "/tone.wav";
    if (std::system(make.c_str()) != 0
        || std::system(("sox -r 44100 -c 2 -n -b 16 " + tone + " synth 10 sine 440 vol 0.5 >&2").c_str()) != 0)
        return 1;
    const double latency = KeyChangeLatencyMs(tone);
    // The better of three runs each, against the other work of the machine.
    double plain = 1e9, shifted = 1e9;
    for (int run = 0; run < 3; ++run) {
        plain = std::min(plain, PlayCpu(mp3, 0));
        shifted = std::min(shifted, PlayCpu(mp3, 3));
    }
    std::filesystem::remove_all(scratch);
    std::fprintf(stderr, "cpu seconds at 0: %.3f, at +3: %.3f\n", plain, shifted);
    std::printf("pitch-shift-cpu-pct %.2f\n", (shifted - plain) / kSongSeconds * 100);
    std::printf("key-change-latency-ms %.1f\n", latency);
    return 0;
}
