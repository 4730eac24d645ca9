#pragma once
// When a video song's next frame is due, reckoned from the sound's position as the window
// reads it at its ticks.
//
// The position can move in steps: a device that takes the sound a buffer at a time and
// says nothing of its queue (SDL's disk writer) moves it by a whole buffer (about 12 ms)
// at each callback and not at all in between. A frame is then due at the step that takes
// the position past its time, which no reading before the step foretells: a tick timed
// from a reading made some time after the step before comes that much after the frame's
// step, and the frame is shown that much behind the sound. So the clock learns its step
// (the smallest move it has been seen to make), the tick comes a step before the frame
// is due by the position read, and polls from there until the step has come. A clock
// that moves smoothly (a sound server that reports its queue) makes small moves, and is
// read nearly as it is.

#include <algorithm>
#include <climits>

namespace lyrimo {

class FrameClock {
public:
    // Notes the position read at a tick.
    void Read(long long positionMs)
    {
        if (lastMs_ != kNone && positionMs > lastMs_ && positionMs - lastMs_ <= kLongestStepMs)
            stepMs_ = std::min(stepMs_, positionMs - lastMs_);
        lastMs_ = positionMs;
    }

    // How long until the tick that may show the frame at `nextFrameMs`, in ms, from 1 (due,
    // or within a step) to `longestMs`, the position last read being `positionMs`.
    int WaitMs(long long nextFrameMs, long long positionMs, int longestMs) const
    {
        const long long step = stepMs_ == kNone ? 0 : stepMs_;
        return int(std::clamp<long long>(nextFrameMs - positionMs - step, 1, longestMs));
    }

    // A new song: its device's steps are learnt again.
    void Reset()
    {
        lastMs_ = kNone;
        stepMs_ = kNone;
    }

private:
    static constexpr long long kNone = LLONG_MAX;
    // A longer move is a seek or the end of a pause, not a step of the clock.
    static constexpr long long kLongestStepMs = 50;
    long long lastMs_ = kNone;
    long long stepMs_ = kNone;
};

} // namespace lyrimo
