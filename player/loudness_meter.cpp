#include "player/loudness_meter.h"

#include "player/media_error.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lyrimo {
namespace {

// libebur128's state and the sample peak, fed one chunk at a time.
class Meter {
public:
    Meter(int channels, int rate)
        : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I)),
          channels_(std::size_t(channels)) {
        if (!state_) throw MediaError("cannot measure the loudness of this sound");
        // The player sends a mono song to both sides: measured as the two equal channels
        // that are heard.
        if (channels == 1) ebur128_set_channel(state_.get(), 0, EBUR128_DUAL_MONO);
    }

    void Add(const float* samples, long frames) {
        // The sample peak is the largest sample of any channel: taken here in one pass
        // over eight lanes that the compiler vectorises, cheaper than libebur128's
        // per-channel one (a single running maximum cannot be, as reordering it would
        // change what a NaN does).
        const std::size_t count = std::size_t(frames) * channels_;
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8)
            for (std::size_t j = 0; j < 8; ++j) lanes_[j] = std::max(lanes_[j], std::abs(samples[i + j]));
        for (; i < count; ++i) lanes_[0] = std::max(lanes_[0], std::abs(samples[i]));
        if (ebur128_add_frames_float(state_.get(), samples, std::size_t(frames)) != EBUR128_SUCCESS)
            throw MediaError("cannot measure the loudness of this sound");
    }

    LoudnessMeasure Result() const {
        float peak = 0;
        for (const float lane : lanes_) peak = std::max(peak, lane);
        LoudnessMeasure measure;
        if (ebur128_loudness_global(state_.get(), &measure.lufs) != EBUR128_SUCCESS) measure.lufs = -HUGE_VAL;
        measure.peakDb = peak > 0 ? 20.0 * std::log10(double(peak)) : -HUGE_VAL;
        return measure;
    }

private:
    struct Free {
        void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
    };
    std::unique_ptr<ebur128_state, Free> state_;
    std::size_t channels_;
    float lanes_[8] = {};
};

// A chunk handed from the decoding thread to the metering one.
struct Handoff {
    std::mutex mutex;
    std::condition_variable changed;
    const float* chunk = nullptr; // handed and not measured yet
    long frames = 0;
    bool end = false;             // no more chunks come
    std::exception_ptr error;     // the metering failed
};

} // namespace

std::optional<LoudnessMeasure> MeasureLoudness(SoundDecoder& decoder, const std::function<bool()>& step) {
    const int channels = decoder.Channels();
    Meter meter(channels, decoder.Rate());
    // Decoding and metering cost about the same, so they run on two threads: this one
    // decodes a chunk while a second one meters the chunk before. The second thread is
    // made by this one and so runs at its priority (policy, nice value and disk class
    // are inherited). Each waits for the other within one chunk: when `step` holds this
    // thread, the meter finishes the chunk in hand and waits too.
    std::vector<float> buffers[2];
    for (auto& buffer : buffers) buffer.resize(std::size_t(kMeasureChunkFrames) * std::size_t(channels));
    Handoff handoff;
    std::thread metering([&] {
        std::unique_lock lock(handoff.mutex);
        for (;;) {
            handoff.changed.wait(lock, [&] { return handoff.chunk || handoff.end; });
            if (!handoff.chunk) return;
            lock.unlock();
            try {
                meter.Add(handoff.chunk, handoff.frames);
            } catch (...) {
                lock.lock();
                handoff.error = std::current_exception();
                handoff.chunk = nullptr;
                handoff.changed.notify_all();
                return;
            }
            lock.lock();
            handoff.chunk = nullptr;
            handoff.changed.notify_all();
        }
    });
    bool whole = false;
    std::exception_ptr error;
    try {
        for (int next = 0;; next ^= 1) {
            if (step && !step()) break;
            const long n = decoder.Read(buffers[next].data(), kMeasureChunkFrames);
            if (n <= 0) {
                whole = true;
                break;
            }
            std::unique_lock lock(handoff.mutex);
            handoff.changed.wait(lock, [&] { return !handoff.chunk; });
            if (handoff.error) break;
            handoff.chunk = buffers[next].data();
            handoff.frames = n;
            handoff.changed.notify_all();
        }
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::unique_lock lock(handoff.mutex);
        handoff.changed.wait(lock, [&] { return !handoff.chunk; });
        handoff.end = true;
        handoff.changed.notify_all();
    }
    metering.join();
    if (error) std::rethrow_exception(error);
    if (handoff.error) std::rethrow_exception(handoff.error);
    if (!whole) return std::nullopt;
    return meter.Result();
}

} // namespace lyrimo
