/*
 * Simulates a sound output and a sound input without hardware. The output pulls sound through the
 * callback given to Open, paced either by the caller, through Advance and Skip, or by a ticker
 * thread that follows the wall clock; both ways end in Run, which moves the simulated clock along
 * with the frames. The input passes on what Feed is handed. Sound flows only after Open and then
 * Start, and one mutex per device guards its state and stays held during the callbacks.
 */
#include "player/null_sound_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace lyrimo {

NullSoundDevice::NullSoundDevice(Availability availability, Pacing pacing)
    : availability_(availability), pacing_(pacing)
{
    // Started in the body, when the members the thread reads are already initialised.
    if (pacing_ == Pacing::RealTime)
        ticker_ = std::thread([this] { Ticker(); });
}

NullSoundDevice::~NullSoundDevice()
{
    // Must come before the join: the ticker loop ends only when it sees this flag, within about
    // one 5 ms sleep.
    quit_ = true;
    if (ticker_.joinable())
        ticker_.join();
}

// Moves the clock with the wall clock while the device is started.
void NullSoundDevice::Ticker()
{
    using Clock = std::chrono::steady_clock;
    bool wasStarted = false;
    Clock::time_point since;
    long long advanced = 0;
    while (!quit_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool started;
        int rate;
        {
            std::lock_guard lock(mutex_);
            started = started_;
            rate = format_.rate;
        }
        if (!started) {
            wasStarted = false;
            continue;
        }
        // The first tick after a start only sets the origin, so time spent paused is never played.
        if (!wasStarted) {
            wasStarted = true;
            since = Clock::now();
            advanced = 0;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since);
        // Counted from the origin, not from the last tick, so rounding doesn't add up: at 44,100
        // Hz, 5 ms gives 220 frames and 10 ms gives 441 in total, so the second tick plays 221.
        const long long due = elapsed.count() * rate / 1'000'000 - advanced;
        if (due > 0) {
            Skip(long(due));
            advanced += due;
        }
    }
}

void NullSoundDevice::Open(const SoundFormat& format, PullCallback pull)
{
    if (availability_ == Availability::Absent)
        throw SoundDeviceError("no output present");
    std::lock_guard lock(mutex_);
    open_ = true;
    started_ = false;
    // The clock is not reset here, only the frame count; it runs on from one Open to the next.
    format_ = format;
    pull_ = std::move(pull);
    pulled_ = 0;
}

void NullSoundDevice::Start()
{
    std::lock_guard lock(mutex_);
    if (open_)
        started_ = true;
}

void NullSoundDevice::Pause()
{
    std::lock_guard lock(mutex_);
    started_ = false;
}

void NullSoundDevice::Close()
{
    std::lock_guard lock(mutex_);
    open_ = false;
    started_ = false;
    // The format and the frame count are kept, so Format and FramesPulled still answer after
    // closing.
    pull_ = nullptr;
}

std::int64_t NullSoundDevice::ClockNs() const
{
    return pacing_ == Pacing::Manual ? clockNs_.load() : SoundDevice::ClockNs();
}

std::vector<float> NullSoundDevice::Advance(long frames)
{
    std::vector<float> played;
    Run(frames, &played);
    return played;
}

void NullSoundDevice::Skip(long frames)
{
    Run(frames, nullptr);
}

void NullSoundDevice::Run(long frames, std::vector<float>* played)
{
    // Held for the whole run, waits included, so Pause or Close from another thread returns only
    // after the run has ended.
    std::lock_guard lock(mutex_);
    const int channels = open_ ? format_.channels : 2;
    const int rate = format_.rate > 0 ? format_.rate : 44100;
    const std::int64_t start = clockNs_.load();
    const auto clockAt = [&](long frame) { return start + std::int64_t(frame) * 1'000'000'000 / rate; };
    if (played)
        played->assign(std::size_t(frames) * std::size_t(channels), 0.0f);
    // A closed or paused device still lets time pass: the caller gets silence, and the frames
    // don't count as pulled.
    if (!open_ || !started_ || !pull_) {
        clockNs_ = clockAt(frames);
        return;
    }
    // Pull in device-sized blocks, like a real device would.
    const long block = periodFrames_.load();
    const auto patience = std::chrono::seconds(5);
    auto lastProgress = std::chrono::steady_clock::now();
    for (long done = 0; done < frames;) {
        const long n = std::min(block, frames - done);
        // During the pull the clock already stands at the end of the block asked for.
        clockNs_ = clockAt(done + n);
        float* into;
        if (played) {
            into = played->data() + done * channels;
        } else {
            // Nothing keeps the sound: one block's room, silent before each pull.
            const std::size_t samples = std::size_t(n) * std::size_t(channels);
            if (scratch_.size() < samples)
                scratch_.resize(samples);
            std::memset(scratch_.data(), 0, samples * sizeof(float));
            into = scratch_.data();
        }
        const Pulled pulled = pull_(into, int(n));
        // Keeps a wrong count from moving the run backwards or past the block.
        const long ready = std::clamp<long>(pulled.frames, 0, n);
        if (ready > 0)
            lastProgress = std::chrono::steady_clock::now();
        // A short block is accepted, its unwritten rest staying silent, unless a manually paced
        // run was told the source is starved. Then only the frames received count: 200 of 512 move
        // on by 200, and the next pull continues right behind them, without a gap. The five
        // seconds of patience restart with each frame received; once they run out, empty blocks
        // pass as silence.
        if (ready == n || !pulled.starved || pacing_ == Pacing::RealTime || fixedSchedule_
            || std::chrono::steady_clock::now() - lastProgress > patience) {
            done += n;
            continue;
        }
        // Waiting for the rest: the clock stands where the sound taken ends.
        done += ready;
        clockNs_ = clockAt(done);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pulled_ += frames;
}

bool NullSoundDevice::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

bool NullSoundDevice::IsStarted() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

SoundFormat NullSoundDevice::Format() const
{
    std::lock_guard lock(mutex_);
    return format_;
}

long NullSoundDevice::FramesPulled() const
{
    std::lock_guard lock(mutex_);
    return pulled_;
}

void NullCaptureDevice::Open(const SoundFormat& format, PushCallback push)
{
    std::lock_guard lock(mutex_);
    open_ = true;
    started_ = false;
    format_ = format;
    push_ = std::move(push);
}

void NullCaptureDevice::Start()
{
    std::lock_guard lock(mutex_);
    started_ = open_;
}

void NullCaptureDevice::Pause()
{
    std::lock_guard lock(mutex_);
    started_ = false;
}

void NullCaptureDevice::Close()
{
    std::lock_guard lock(mutex_);
    open_ = started_ = false;
    push_ = nullptr;
}

bool NullCaptureDevice::Feed(const std::vector<float>& samples)
{
    std::lock_guard lock(mutex_);
    if (!started_ || !push_)
        return false;
    // The callback takes frames, not samples: 10 samples in 2 channels are 5 frames.
    push_(samples.data(), int(samples.size() / std::size_t(format_.channels)));
    return true;
}

SoundFormat NullCaptureDevice::Format() const
{
    std::lock_guard lock(mutex_);
    return format_;
}

} // namespace lyrimo
