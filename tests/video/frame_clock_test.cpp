// When the window's ticks come for a video song's frames, against the clocks the sound
// devices give: one that moves a buffer at a time (SDL's disk writer), one that moves
// smoothly (a sound server that reports its queue).

#include "video/frame_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace lyrimo {
namespace {

constexpr double kFrameMs = 1000.0 / 30;

struct Ticks {
    double worstLateMs = 0;   // from the moment a frame's time was reached to the tick that saw it
    long long ticks = 0;
    long long frames = 0;
};

// Ticks as the window's timer gives them, over `seconds` of play: each reads the position
// (whole milliseconds, as Position gives it) and waits as the clock says. `positionAt(t)`
// is the position at real time t (ms); `reachedAt(ms)` the first real time at which the
// position is at least ms.
Ticks Play(const std::function<double(double)>& positionAt, const std::function<double(double)>& reachedAt,
           double seconds)
{
    FrameClock clock;
    clock.Reset();
    Ticks out;
    double next = kFrameMs;
    for (double t = 0; t < seconds * 1000;) {
        const auto position = static_cast<long long>(std::floor(positionAt(t)));
        clock.Read(position);
        ++out.ticks;
        while (position >= static_cast<long long>(next)) {
            // Shown at this tick; counted once the clock's step is learnt.
            if (t > 1000)
                out.worstLateMs = std::max(out.worstLateMs, t - reachedAt(std::floor(next)));
            ++out.frames;
            next += kFrameMs;
        }
        t += clock.WaitMs(static_cast<long long>(next), position, 20);
    }
    return out;
}

TEST(FrameClock, ATickSeesEachFrameWithinAMillisecondOfTheStepThatBringsIt)
{
    // 512 frames at 44.1 kHz: the position jumps 11.6 ms at each callback, to the end of
    // the sound handed.
    constexpr double kStepMs = 512 * 1000.0 / 44100;
    const auto stepped = [&](double t) { return (std::floor(t / kStepMs) + 1) * kStepMs; };
    const auto steppedReached = [&](double ms) { return std::max(0.0, std::ceil(ms / kStepMs - 1) * kStepMs); };
    const Ticks disk = Play(stepped, steppedReached, 10);
    EXPECT_GE(disk.frames, 299);
    EXPECT_LE(disk.worstLateMs, 1.0 + 1e-9);
    // Polling from a step ahead: about a dozen ticks a frame at most, not a tick a millisecond.
    EXPECT_LT(disk.ticks, disk.frames * 14);

    // A smooth clock needs no polling: a few ticks a frame.
    const auto smooth = [](double t) { return t; };
    const auto smoothReached = [](double ms) { return ms; };
    const Ticks server = Play(smooth, smoothReached, 10);
    EXPECT_LE(server.worstLateMs, 1.0 + 1e-9);
    EXPECT_LT(server.ticks, server.frames * 4);
}

TEST(FrameClock, ASeekOrAPauseIsNotAStep)
{
    FrameClock clock;
    clock.Reset();
    // Before any move, the wait is the distance to the frame.
    clock.Read(1000);
    EXPECT_EQ(clock.WaitMs(1015, 1000, 20), 15);
    EXPECT_EQ(clock.WaitMs(1100, 1000, 20), 20);
    EXPECT_EQ(clock.WaitMs(990, 1000, 20), 1);
    // A seek ahead, or the jump after a pause, teaches nothing.
    clock.Read(42000);
    EXPECT_EQ(clock.WaitMs(42015, 42000, 20), 15);
    // Nor a seek back.
    clock.Read(500);
    EXPECT_EQ(clock.WaitMs(515, 500, 20), 15);
    // A step does: the tick comes a step early.
    clock.Read(512);
    EXPECT_EQ(clock.WaitMs(530, 512, 20), 6);
    // A new song learns its device again.
    clock.Reset();
    clock.Read(0);
    EXPECT_EQ(clock.WaitMs(18, 0, 20), 18);
}

} // namespace
} // namespace lyrimo
