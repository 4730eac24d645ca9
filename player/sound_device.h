#pragma once
// The sound output: a small table of operations over one output stream.
//
// The owner opens the device with the format it will hand over, then starts and
// pauses the stream; the device pulls interleaved 32-bit float samples through the
// callback given to Open. Every function here is called from one controlling thread
// (the player's caller), except where a comment names the audio thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace lyrimo {

// Raised when no output can be opened; what() is "no sound device: <reason>".
class SoundDeviceError : public std::runtime_error {
public:
    explicit SoundDeviceError(const std::string& reason)
        : std::runtime_error("no sound device: " + reason) {}
};

struct SoundFormat {
    int rate = 44100;  // frames per second
    int channels = 2;  // interleaved samples per frame
};

class SoundDevice {
public:
    // What a callback delivered: how many frames (from the start) hold sound (the
    // rest is silence), and whether it ran short of sound that is still to come.
    struct Pulled {
        int frames = 0;
        bool starved = false;
    };
    // Fills `frames` frames of `out` (frames x channels floats). Runs on the AUDIO
    // thread (for the null device: on the thread that calls Advance): it must not
    // allocate, lock, wait or touch files.
    using PullCallback = std::function<Pulled(float* out, int frames)>;

    virtual ~SoundDevice() = default;

    // Opens the output for `format` (the device converts to what the hardware takes)
    // in the paused state; throws SoundDeviceError. A device is opened at most once
    // at a time: Close before opening again.
    virtual void Open(const SoundFormat& format, PullCallback pull) = 0;
    // Starts pulling. After Pause returns, the callback is not running and is not
    // called again until Start.
    virtual void Start() = 0;
    virtual void Pause() = 0;
    // Pauses and releases the output; harmless when not open.
    virtual void Close() = 0;

    // Whether the callbacks run on an audio thread of the device's own, which the
    // owner may raise to real-time priority (the null device pulls on its caller's).
    virtual bool HasAudioThread() const { return true; }

    // How many frames a buffer handed over in a callback stays queued in the device
    // before it is heard, counted from the end of that callback. 0 for devices that
    // take a buffer at once (SDL's disk writer, the null device unless told otherwise).
    virtual long OutputDelayFrames() const = 0;

    // The time of the device's clock in nanoseconds (from any fixed start): the clock
    // the callbacks run on, against which the owner reckons how much of what it handed
    // over is still queued. Any thread may read it, the audio thread included. The
    // system's steady clock unless the device keeps time of its own.
    virtual std::int64_t ClockNs() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// The sound input: the same shape in the other direction. The device pushes what
// it captured, as interleaved floats in the format given to Open.
class SoundCaptureDevice {
public:
    // Receives `frames` captured frames. Runs on the AUDIO thread (for the null
    // device: on the thread that calls Feed), with the same limits as PullCallback.
    using PushCallback = std::function<void(const float* in, int frames)>;

    virtual ~SoundCaptureDevice() = default;
    // Opens the input paused; throws SoundDeviceError.
    virtual void Open(const SoundFormat& format, PushCallback push) = 0;
    // After Pause returns, the callback is not running and is not called until Start.
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Close() = 0;
};

} // namespace lyrimo
