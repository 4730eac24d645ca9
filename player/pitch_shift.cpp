/*
 * Runs Rubber Band's real-time stretcher as a pitch shifter, converting between interleaved sound
 * and the one-plane-per-channel layout it works on. Start sets the pitch and primes the stretcher
 * with silence, Feed pushes sound in by blocks, and Take pulls it out, dropping the start delay
 * first. Both directions share planes_ and pointers_ as scratch, so nothing in them outlasts a
 * call. The counts of frames fed, taken and still to skip keep output aligned with input.
 */
#include "player/pitch_shift.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lyrimo {
namespace {

using RubberBand::RubberBandStretcher;

// The R2 engine: a fraction of the finer engine's cost, and good enough for a voice
// over a backing track; channels together keep the stereo image.
constexpr RubberBandStretcher::Options kOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFaster
    | RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionChannelsTogether;

constexpr long kBlock = 1024;  // frames per process() call

class RubberBandShifter : public PitchShifter {
public:
    RubberBandShifter(int rate, int channels)
        : channels_(channels), stretcher_(std::size_t(rate), std::size_t(channels), kOptions),
          planes_(std::size_t(channels), std::vector<float>(std::size_t(kBlock))), pointers_(std::size_t(channels))
    {
        // Start and Feed split their input to keep within this limit.
        stretcher_.setMaxProcessSize(std::size_t(kBlock));
    }

    void Start(int semitones) override
    {
        stretcher_.reset();
        stretcher_.setPitchScale(KeyScale(semitones));
        fed_ = taken_ = 0;
        finished_ = false;
        // Read after the pitch scale is set, because the delay and the pad depend on it.
        skip_ = long(stretcher_.getStartDelay());
        long pad = long(stretcher_.getPreferredStartPad());
        for (auto& plane : planes_)
            std::fill(plane.begin(), plane.end(), 0.0f);
        // Calls Process directly so that the padding stays out of fed_; a pad of 2500 goes in as
        // 1024, 1024 and 452.
        while (pad > 0) {
            const long n = std::min(pad, kBlock);
            Process(n, false);
            pad -= n;
        }
    }

    void Feed(const float* in, long frames) override
    {
        fed_ += frames;
        while (frames > 0) {
            const long n = std::min(frames, kBlock);
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < channels_; ++c)
                    planes_[std::size_t(c)][std::size_t(i)] = in[i * channels_ + c];
            Process(n, false);
            in += n * channels_;
            frames -= n;
        }
    }

    void Finish() override
    {
        if (finished_)
            return;
        finished_ = true;
        Process(0, true);
    }

    long Take(float* out, long maxFrames) override
    {
        // What the stretcher holds beyond the start delay, never more than was fed.
        long got = 0;
        while (got < maxFrames) {
            const int ready = stretcher_.available();
            if (ready <= 0) {
                // Before Finish, an empty stretcher only means more input is needed; after it,
                // leaving the loop leads to the silence below.
                if (ready < 0 || finished_)
                    break;
                return got;
            }
            const long n = std::min<long>({long(ready), maxFrames - got, kBlock});
            for (int c = 0; c < channels_; ++c)
                pointers_[std::size_t(c)] = planes_[std::size_t(c)].data();
            const long r = long(stretcher_.retrieve(pointers_.data(), std::size_t(n)));
            if (r <= 0)
                throw PitchShiftError("the shifter gave no sound");
            // Skipped frames don't count in got. With skip_ at 1500 and blocks of 1024, the first
            // block is dropped whole and the second loses 476 and keeps 548.
            long from = std::min(skip_, r);
            skip_ -= from;
            const long keep = std::min(r - from, fed_ - taken_);
            for (long i = 0; i < keep; ++i)
                for (int c = 0; c < channels_; ++c)
                    out[(got + i) * channels_ + c] = planes_[std::size_t(c)][std::size_t(from + i)];
            got += keep;
            taken_ += keep;
        }
        // After the end, a stretcher that gave a little less than went in is made up
        // with silence, so the song keeps its length.
        if (finished_ && stretcher_.available() <= 0 && taken_ < fed_) {
            // With 48000 fed and 47900 taken, 100 silent frames follow; what doesn't fit in
            // maxFrames waits for the next call.
            const long n = std::min(fed_ - taken_, maxFrames - got);
            std::fill_n(out + got * channels_, n * channels_, 0.0f);
            got += n;
            taken_ += n;
        }
        return got;
    }

    // True at once when Finish comes with nothing fed.
    bool Done() const override { return finished_ && taken_ >= fed_; }

private:
    // Processes the first `frames` frames of planes_.
    void Process(long frames, bool final)
    {
        for (int c = 0; c < channels_; ++c)
            pointers_[std::size_t(c)] = planes_[std::size_t(c)].data();
        stretcher_.process(pointers_.data(), std::size_t(frames), final);
    }

    const int channels_;
    RubberBandStretcher stretcher_;
    std::vector<std::vector<float>> planes_;
    std::vector<float*> pointers_;
    // Frames of the caller's sound since Start; taken_ never passes it.
    long fed_ = 0;
    long taken_ = 0;
    long skip_ = 0;
    bool finished_ = false;
};

} // namespace

// Dividing by 12.0 keeps the fraction: 6 gives about 1.414 and -6 about 0.707, where whole-number
// division would give 1 for both.
double KeyScale(int semitones) { return std::pow(2.0, semitones / 12.0); }

std::unique_ptr<PitchShifter> MakePitchShifter(int rate, int channels)
{
    // Construction failures reach the caller as PitchShiftError, the type Take throws too.
    try {
        return std::make_unique<RubberBandShifter>(rate, channels);
    } catch (const std::exception& e) {
        throw PitchShiftError(e.what());
    }
}

} // namespace lyrimo
