#pragma once
// Measures a song's EBU R128 integrated loudness and its sample peak (libebur128) from
// its decoded sound.

#include "player/sound_decoder.h"

#include <functional>
#include <optional>

namespace lyrimo {

struct LoudnessMeasure {
    double lufs = 0;   // integrated loudness; -inf for silence
    double peakDb = 0; // largest sample of any channel, dBFS; -inf for silence
};

// Frames decoded and measured in one step.
inline constexpr long kMeasureChunkFrames = 16384;

// Reads `decoder` from its current place to the end, on the calling thread, while a
// thread it makes (at the caller's priority) meters the chunk before. `step` runs on the
// calling thread before each chunk (it may wait there; the meter then finishes the chunk
// in hand and waits too); when it returns false the measure is given up and nothing is
// returned. Throws MediaError when the sound's format cannot be measured.
std::optional<LoudnessMeasure> MeasureLoudness(SoundDecoder& decoder, const std::function<bool()>& step = {});

} // namespace lyrimo
