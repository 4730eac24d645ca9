/*
 * Holds one volume word for the whole process, full at start; relaxed atomic access gives whole
 * values without ordering other data.
 */
#include "platform/wave_volume.h"

#include <atomic>

namespace lyrimo {
namespace {
std::atomic<std::uint32_t> g_volume{kFullWaveVolume};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
} // namespace

std::uint32_t waveOutGetVolume() { return g_volume.load(std::memory_order_relaxed); }
void waveOutSetVolume(std::uint32_t volume) { g_volume.store(volume, std::memory_order_relaxed); }

} // namespace lyrimo
