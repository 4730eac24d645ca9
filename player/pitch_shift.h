#pragma once
// Key change: moves a stream of sound up or down by whole semitones without changing
// its tempo.
//
// The shifter is time-aligned: output frame k is input frame k, shifted (the
// stretcher's own start delay is padded in front and cut off again), and once Finish
// is called exactly as many frames come out as went in. A caller that restarts it at
// a file position therefore keeps its clock in file frames, as without the shifter.
//
// Not thread-safe: one thread feeds and takes (the player's decoding worker).

#include <memory>
#include <stdexcept>
#include <string>

namespace lyrimo {

constexpr int kMinKey = -6;
constexpr int kMaxKey = 6;

// What a shifter throws when it cannot go on; what() says why.
class PitchShiftError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PitchShifter {
public:
    virtual ~PitchShifter() = default;
    // Begins a new stream at `semitones` (within kMinKey..kMaxKey, not 0), forgetting
    // everything fed before.
    virtual void Start(int semitones) = 0;
    // Feeds `frames` interleaved frames.
    virtual void Feed(const float* in, long frames) = 0;
    // No more input: the rest comes out through Take.
    virtual void Finish() = 0;
    // Takes up to `maxFrames` interleaved output frames; returns how many.
    virtual long Take(float* out, long maxFrames) = 0;
    // Whether Finish was called and everything has been taken.
    virtual bool Done() const = 0;
};

// A shifter on librubberband in real-time mode for `channels` interleaved channels.
std::unique_ptr<PitchShifter> MakePitchShifter(int rate, int channels);

// The frequency factor of a key: 2^(semitones/12).
double KeyScale(int semitones);

} // namespace lyrimo
