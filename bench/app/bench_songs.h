#pragma once
// What the window benchmarks share: medians and milliseconds, shell steps, songs made
// with sox and lame and a CD+G stream of our own, and a sound device that notes when it
// is handed sound.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cdg/cdg_writer.h"
#include "player/sound_device.h"

namespace lyrimo::bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

[[noreturn]] inline void Die(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(1);
}

// Runs a shell step quietly; a failed one ends the benchmark.
inline void Run(const char* program, const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) Die(program, "failed: " + command);
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A song of `seconds` at `kbps` with a CD+G stream that draws a tile every 100 ms; its
// sound is sox's `synth SECONDS <synth>`.
inline void MakeSong(const char* program, const std::string& folder, const std::string& name, double seconds,
                     int kbps, const std::string& synth = "sine 330 vol 0.3") {
    const std::string wav = folder + "/" + name + ".wav";
    Run(program, "sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) + " " + synth);
    Run(program, "lame --quiet -b " + std::to_string(kbps) + " '" + wav + "' '" + folder + "/" + name + ".mp3'");
    std::remove(wav.c_str());
    CdgWriter w;
    std::array<CdgRgb, 16> colours{};
    for (int i = 0; i < 16; ++i) colours[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(15 - i), 8};
    w.LoadColourTable(colours);
    w.MemoryPreset(0);
    TileLines lines{};
    lines.fill(0x2A);
    const auto packets = std::size_t(seconds * 300) + 300;
    for (int k = 0; w.size() < packets; ++k) {
        w.Tile(k % 3 ? TileMode::Normal : TileMode::Xor, k % 16, (k + 3) % 16, k % 18, (k * 7) % 50, lines);
        w.PadTo(w.size() + 29);
    }
    std::string error;
    if (!w.WriteFile(folder + "/" + name + ".cdg", error)) Die(program, error);
}

// A sound device that notes when sound is handed to it: the first frame after Reset,
// and the end of the last buffer that held sound (its start plus its sound's length,
// as SDL's disk driver takes a buffer per period).
class TimingDevice final : public SoundDevice {
public:
    explicit TimingDevice(std::shared_ptr<SoundDevice> inner) : inner_(std::move(inner)) {}
    void Open(const SoundFormat& format, PullCallback pull) override {
        rate_ = format.rate;
        inner_->Open(format, [this, pull](float* out, int frames) {
            const Pulled got = pull(out, frames);
            if (got.frames > 0) {
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                if (!handed_) first_ = now;
                handed_ = true;
                lastEnd_ = now + std::chrono::microseconds(1'000'000LL * got.frames / rate_);
            }
            return got;
        });
    }
    void Start() override { inner_->Start(); }
    void Pause() override { inner_->Pause(); }
    void Close() override { inner_->Close(); }
    long OutputDelayFrames() const override { return inner_->OutputDelayFrames(); }
    bool HasAudioThread() const override { return inner_->HasAudioThread(); }

    void Reset() {
        std::lock_guard lock(mutex_);
        handed_ = false;
    }
    bool Handed() {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    Clock::time_point First() {
        std::lock_guard lock(mutex_);
        return first_;
    }
    Clock::time_point LastEnd() {
        std::lock_guard lock(mutex_);
        return lastEnd_;
    }

private:
    std::shared_ptr<SoundDevice> inner_;
    int rate_ = 44100;
    std::mutex mutex_;
    bool handed_ = false;
    Clock::time_point first_, lastEnd_;
};

} // namespace lyrimo::bench
