#include "player/loudness_meter.h"

#include "player/media_error.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lyrimo {

std::optional<LoudnessMeasure> MeasureLoudness(SoundDecoder& decoder, const std::function<bool()>& step) {
    const int channels = decoder.Channels();
    struct Free {
        void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
    };
    std::unique_ptr<ebur128_state, Free> state(ebur128_init(static_cast<unsigned>(channels),
                                                            static_cast<unsigned long>(decoder.Rate()),
                                                            EBUR128_MODE_I));
    if (!state) throw MediaError("cannot measure the loudness of this sound");
    // The player sends a mono song to both sides: measured as the two equal channels
    // that are heard.
    if (channels == 1) ebur128_set_channel(state.get(), 0, EBUR128_DUAL_MONO);
    std::vector<float> chunk(std::size_t(kMeasureChunkFrames) * std::size_t(channels));
    // The sample peak is the largest sample of any channel: taken here in one pass that
    // vectorises, cheaper than libebur128's per-channel one.
    float peak = 0;
    for (;;) {
        if (step && !step()) return std::nullopt;
        const long n = decoder.Read(chunk.data(), kMeasureChunkFrames);
        if (n <= 0) break;
        const std::size_t count = std::size_t(n) * std::size_t(channels);
        for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(chunk[i]));
        if (ebur128_add_frames_float(state.get(), chunk.data(), std::size_t(n)) != EBUR128_SUCCESS)
            throw MediaError("cannot measure the loudness of this sound");
    }
    LoudnessMeasure measure;
    if (ebur128_loudness_global(state.get(), &measure.lufs) != EBUR128_SUCCESS)
        measure.lufs = -HUGE_VAL;
    measure.peakDb = peak > 0 ? 20.0 * std::log10(double(peak)) : -HUGE_VAL;
    return measure;
}

} // namespace lyrimo
