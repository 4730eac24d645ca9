#pragma once
// Tones and a pitch meter for the key change tests.

#include <cmath>
#include <cstddef>
#include <vector>

namespace lyrimo::test {

constexpr double kPi = 3.14159265358979323846;

// `frames` interleaved frames of a sine at `hz`, the same on every channel.
inline std::vector<float> Tone(double hz, long frames, int channels = 2, int rate = 44100)
{
    std::vector<float> out(std::size_t(frames) * std::size_t(channels));
    for (long f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[std::size_t(f * channels + c)] = float(0.5 * std::sin(2 * kPi * hz * double(f) / rate));
    return out;
}

// The frequency of the tone on channel 0 of frames [from, to): rising zero crossings,
// located between samples, counted over the span they cover. 0 without two crossings.
inline double MeasureHz(const std::vector<float>& s, int channels, long from, long to, int rate = 44100)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (long f = from + 1; f < to; ++f) {
        const float a = s[std::size_t((f - 1) * channels)];
        const float b = s[std::size_t(f * channels)];
        if (a < 0 && b >= 0) {
            const double at = double(f - 1) + double(a / (a - b));
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) * rate / (last - first);
}

} // namespace lyrimo::test
