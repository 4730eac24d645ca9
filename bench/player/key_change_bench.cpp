// Figure of the key change:
//   pitch-shift-cpu-pct  extra CPU of a one-minute song played at +3 against the same
//                        song at 0, in percent of one core (the song's whole decoding
//                        and shifting, pulled as fast as the player delivers it)
//   key-change-latency-ms median time from SetKey (0 -> +2 and back, mid-song) to the
//                        device buffer that holds the first sound in the new key, on a
//                        device pulling 5 ms buffers with the wall clock (-1 when a
//                        change is never heard)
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

// Passes the pulls to a real-time null device and keeps the left channel of all the
// sound it took, with when each callback ran and where its sound begins.
class ProbeDevice : public lyrimo::SoundDevice {
public:
    struct Buffer {
        Clock::time_point at;
        std::size_t first;  // its first frame in Left()
    };
    ProbeDevice()
    {
        buffers_.reserve(100000);
        left_.reserve(std::size_t(kToneSeconds * 44100));
    }
    void Open(const lyrimo::SoundFormat& format, PullCallback pull) override
    {
        inner_.Open(format, [this, ch = format.channels, pull = std::move(pull)](float* out, int frames) {
            const Pulled pulled = pull(out, frames);
            std::lock_guard lock(mutex_);
            if (pulled.frames > 0 && buffers_.size() < buffers_.capacity()
                && left_.size() + std::size_t(pulled.frames) <= left_.capacity()) {
                buffers_.push_back({Clock::now(), left_.size()});
                for (int i = 0; i < pulled.frames; ++i)
                    left_.push_back(out[i * ch]);
            }
            return pulled;
        });
    }
    void Start() override { inner_.Start(); }
    void Pause() override { inner_.Pause(); }
    void Close() override { inner_.Close(); }
    long OutputDelayFrames() const override { return 0; }
    void Copy(std::vector<Buffer>& buffers, std::vector<float>& left)
    {
        std::lock_guard lock(mutex_);
        buffers = buffers_;
        left = left_;
    }
    static constexpr double kToneSeconds = 10;

private:
    lyrimo::NullSoundDevice inner_{lyrimo::NullSoundDevice::Availability::Present,
                                   lyrimo::NullSoundDevice::Pacing::RealTime};
    std::mutex mutex_;
    std::vector<Buffer> buffers_;
    std::vector<float> left_;
};

// The frequency of a tone over left[from, from + frames), from the first and last of
// its rising zero crossings, placed between samples; 0 when it has fewer than three.
double ToneHz(const std::vector<float>& left, std::size_t from, std::size_t frames)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < std::min(left.size(), from + frames); ++i) {
        if (left[i - 1] < 0 && left[i] >= 0) {
            const double x = double(i - 1) + left[i - 1] / (left[i - 1] - left[i]);
            if (first < 0)
                first = x;
            last = x;
            ++crossings;
        }
    }
    return crossings < 3 ? 0 : (crossings - 1) * 44100.0 / (last - first);
}

// Median milliseconds from a key change to the buffer that holds the first sound in
// the new key. A buffer of 5 ms holds two or three periods of the tone, too few to
// tell 440 Hz from 494 Hz by its own crossings: the sound is judged over 10 ms
// windows stepped along it, and the first window that reads the new key (within
// 4 Hz, which a window that still holds more than a few periods' worth of the old key
// does not) starts in the buffer the key is first heard in.
double KeyChangeLatencyMs(const std::string& tone)
{
    auto device = std::make_shared<ProbeDevice>();
    lyrimo::MediaPlayer player(device);
    player.FileName = tone;
    player.Open();
    player.Play();
    std::vector<Clock::time_point> presses;
    std::vector<int> keys;
    for (int change = 0; change < 8; ++change) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const int key = change % 2 == 0 ? 2 : 0;
        presses.push_back(Clock::now());
        keys.push_back(key);
        player.SetKey(key);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    player.Close();

    std::vector<ProbeDevice::Buffer> buffers;
    std::vector<float> left;
    device->Copy(buffers, left);
    constexpr std::size_t kWindow = 441, kStep = 8;
    std::vector<double> latencies;
    for (std::size_t c = 0; c < presses.size(); ++c) {
        const double want = keys[c] == 2 ? 440 * std::pow(2.0, 2.0 / 12) : 440;
        const auto after = std::find_if(buffers.begin(), buffers.end(),
                                        [&](const ProbeDevice::Buffer& b) { return b.at > presses[c]; });
        if (after == buffers.end())
            continue;
        // Up to the next change.
        std::size_t end = left.size();
        if (c + 1 < presses.size()) {
            const auto next = std::find_if(after, buffers.end(),
                                           [&](const ProbeDevice::Buffer& b) { return b.at > presses[c + 1]; });
            if (next != buffers.end())
                end = next->first;
        }
        for (std::size_t p = after->first; p + kWindow <= left.size() && p < end; p += kStep) {
            if (std::abs(ToneHz(left, p, kWindow) - want) > 4)
                continue;
            // The buffer that holds frame p.
            const auto in = std::prev(std::upper_bound(
                buffers.begin(), buffers.end(), p,
                [](std::size_t frame, const ProbeDevice::Buffer& b) { return frame < b.first; }));
            latencies.push_back(std::chrono::duration<double, std::milli>(in->at - presses[c]).count());
            std::fprintf(stderr, "key change to %+d: first heard %.1f ms after the press\n", keys[c],
                         latencies.back());
            break;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies.size() < presses.size() ? -1 : latencies[latencies.size() / 2];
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
