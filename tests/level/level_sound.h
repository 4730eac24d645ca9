#pragma once
// Songs of known loudness for the levelling tests, made on the spot: 1 kHz tones (whose
// loudness follows from their level: 0 LUFS for a full-scale tone on both sides),
// written as 16-bit WAV and encoded with lame (which takes about 0.3 dB off a tone).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/loudness_meter.h"
#include "player/sound_decoder.h"
#include "support/temp_dir.h"

namespace lyrimo::test {

constexpr int kLevelRate = 44100;

// `seconds` of stereo sound, both sides sample(t) for t in seconds, as an MP3.
inline std::string MakeLevelSong(const TempDir& dir, const std::string& name, double seconds,
                                 const std::function<double(double)>& sample) {
    const long frames = long(seconds * kLevelRate);
    std::string b = "RIFF";
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b += char((v >> (8 * i)) & 0xFF);
    };
    const std::uint32_t data = std::uint32_t(frames) * 4;
    put(36 + data, 4);
    b += "WAVEfmt ";
    put(16, 4), put(1, 2), put(2, 2), put(kLevelRate, 4), put(kLevelRate * 4, 4), put(4, 2), put(16, 2);
    b += "data";
    put(data, 4);
    for (long f = 0; f < frames; ++f) {
        const auto s = std::int16_t(std::lround(std::clamp(sample(double(f) / kLevelRate), -1.0, 1.0) * 32767.0));
        put(std::uint16_t(s), 2), put(std::uint16_t(s), 2);
    }
    const std::string wav = dir / (name + ".wav");
    const std::string mp3 = dir / (name + ".mp3");
    WriteFile(wav, b);
    if (std::system(("lame --quiet -b 192 '" + wav + "' '" + mp3 + "' >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("lame failed");
    std::remove(wav.c_str());
    return mp3;
}

inline double Tone(double t, double level) { return level * std::sin(2 * std::numbers::pi * 1000.0 * t); }

// The loudness a tone of `level` (0..1) on both sides measures, as encoded.
inline double ToneLufs(double level) { return 20.0 * std::log10(level) - 0.3; }

// Samples handed out like a decoder, to measure what a player played.
class SamplesDecoder final : public SoundDecoder {
public:
    SamplesDecoder(std::vector<float> samples, int channels) : samples_(std::move(samples)) {
        rate_ = kLevelRate;
        channels_ = channels;
        length_ = static_cast<long long>(samples_.size()) / channels;
    }
    bool Seek(long long frame) override {
        at_ = frame;
        return true;
    }
    long Read(float* out, long frames) override {
        const long n = long(std::min<long long>(frames, length_ - at_));
        std::copy_n(samples_.begin() + at_ * channels_, n * channels_, out);
        at_ += n;
        return n;
    }

private:
    std::vector<float> samples_;
    long long at_ = 0;
};

inline LoudnessMeasure MeasureSamples(std::vector<float> samples, int channels = 2) {
    SamplesDecoder decoder(std::move(samples), channels);
    return *MeasureLoudness(decoder);
}

} // namespace lyrimo::test
