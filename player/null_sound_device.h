#pragma once
// An ideal sound device whose clock the owner moves: Advance(frames) pulls exactly
// that many frames through the callback on the caller's thread, as a perfect device
// would over that time. Serves tests and runs without sound hardware.

#include "player/sound_device.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lyrimo {

class NullSoundDevice : public SoundDevice {
public:
    enum class Availability { Present, Absent };
    // Manual: the clock moves only by Advance. RealTime: a thread of the device
    // advances it with the wall clock while started (for runs without sound hardware);
    // like a real device it then plays silence when the source falls behind.
    enum class Pacing { Manual, RealTime };
    // An Absent device fails every Open with "no sound device: no output present".
    explicit NullSoundDevice(Availability availability = Availability::Present, Pacing pacing = Pacing::Manual);
    ~NullSoundDevice() override;
    NullSoundDevice(const NullSoundDevice&) = delete;
    NullSoundDevice& operator=(const NullSoundDevice&) = delete;

    void Open(const SoundFormat& format, PullCallback pull) override;
    void Start() override;
    void Pause() override;
    void Close() override;
    // Its pulls run on the thread that advances it, which is not the sound's to raise.
    bool HasAudioThread() const override { return false; }
    // 0 unless set: an ideal device plays what it pulls at once.
    long OutputDelayFrames() const override { return delayFrames_; }
    // Makes the device report `frames` of output delay, as a real device whose
    // buffers hold sound after each callback; a player reads it when it opens the
    // device. Advance still returns what it pulled at once.
    void SetOutputDelayFrames(long frames) { delayFrames_ = frames; }
    // How many frames the device pulls in one callback (512 unless set): Advance pulls
    // in blocks of this size, like a device running on a fixed schedule.
    void SetPeriodFrames(long frames) { periodFrames_ = std::max(1L, frames); }
    // A Manual device on a fixed schedule, like real hardware: it never waits for
    // sound that is late, and plays silence in its place.
    void SetFixedSchedule(bool fixed) { fixedSchedule_ = fixed; }

    // A Manual device keeps time of its own: its clock stands still between calls of
    // Advance, and while it pulls a block it reads the end of that block (the sound it
    // takes is played at once). A RealTime device runs on the steady clock.
    std::int64_t ClockNs() const override;

    // Moves the device clock by `frames` frames and returns what the device played
    // over that time (frames x channels samples): pulled through the callback while
    // started, silence while paused or closed. Being ideal, a Manual device never
    // runs dry (unless on a fixed schedule): when the callback has too little ready it
    // waits for the rest (at most a few seconds, then it takes silence) while its
    // clock stands still.
    std::vector<float> Advance(long frames);
    // The same, keeping nothing of what was played (no buffer of the whole span).
    void Skip(long frames);

    bool IsOpen() const;
    bool IsStarted() const;
    SoundFormat Format() const;
    // Frames pulled through the callback since Open.
    long FramesPulled() const;

private:
    void Ticker();
    // Advance's work; what was played goes to `played` when given.
    void Run(long frames, std::vector<float>* played);

    const Availability availability_;
    const Pacing pacing_;
    std::thread ticker_;  // RealTime only
    std::atomic<bool> quit_{false};
    std::atomic<long> delayFrames_{0};
    std::atomic<long> periodFrames_{512};
    std::atomic<bool> fixedSchedule_{false};
    std::atomic<std::int64_t> clockNs_{0};  // Manual: the device's own clock
    mutable std::mutex mutex_;  // held while the callback runs, so Pause waits it out
    bool open_ = false;
    bool started_ = false;
    SoundFormat format_;
    PullCallback pull_;
    long pulled_ = 0;
    std::vector<float> scratch_;  // Skip's room for one block
};

// An ideal input: Feed hands the given frames to the callback on the caller's
// thread while started (and drops them otherwise).
class NullCaptureDevice : public SoundCaptureDevice {
public:
    void Open(const SoundFormat& format, PushCallback push) override;
    void Start() override;
    void Pause() override;
    void Close() override;

    // `samples` holds whole frames in the opened format; returns whether it was taken.
    bool Feed(const std::vector<float>& samples);
    SoundFormat Format() const;

private:
    mutable std::mutex mutex_;
    bool open_ = false;
    bool started_ = false;
    SoundFormat format_;
    PushCallback push_;
};

} // namespace lyrimo
