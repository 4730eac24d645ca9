#pragma once
// The wave-out volume of Lyrimo's own sound stream.
//
// The volume word holds the left channel's gain in its low 16 bits and the right
// channel's in its high 16 bits, each 0..65535 (65535 = unchanged samples). It is the
// gain the sound output applies to every sample it hands to the device; Lyrimo never
// touches the system mixer. Safe to read from the audio thread (lock-free atomic).

#include <cstdint>

namespace lyrimo {

constexpr std::uint32_t kFullWaveVolume = 0xFFFFFFFFu;

std::uint32_t waveOutGetVolume();
void waveOutSetVolume(std::uint32_t volume);

// The volume word of a song volume or slider position v (0..255): v x 255 in each
// channel, so 255 gives 65025 and 128 gives 32640.
inline std::uint32_t SongVolumeWord(int v) { return static_cast<std::uint32_t>(v) * 0x00FF00FFu; }

// Left and right gains of a volume word as factors 0.0 .. 1.0.
inline float waveVolumeLeft(std::uint32_t volume) { return float(volume & 0xFFFFu) / 65535.0f; }
inline float waveVolumeRight(std::uint32_t volume) { return float(volume >> 16) / 65535.0f; }

} // namespace lyrimo
