#pragma once
// Sound output through SDL2's audio subsystem (SDL_INIT_AUDIO only). Any SDL driver
// serves (PipeWire, PulseAudio, ALSA, ...); SDL_AUDIODRIVER picks one. SDL converts
// our float frames to whatever the hardware takes.

#include "player/sound_device.h"

#include <cstdint>

namespace lyrimo {

class SdlSoundDevice : public SoundDevice {
public:
    // `bufferFrames`: the size of one callback buffer (a power of two). `serverQueueMs`:
    // on a PulseAudio (or PipeWire) server, how much sound the server keeps queued for
    // the stream (0: SDL's own choice, one buffer). A deeper queue lets the server be
    // held up that long by a busy system without running dry, at the cost of that much
    // of a stopped song still heard; the callbacks keep their size, so a start still
    // reaches the device within a fraction of it.
    explicit SdlSoundDevice(int bufferFrames = 512, int serverQueueMs = kServerQueueMs);
    static constexpr int kServerQueueMs = 40;
    ~SdlSoundDevice() override;
    SdlSoundDevice(const SdlSoundDevice&) = delete;
    SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

    void Open(const SoundFormat& format, PullCallback pull) override;
    void Start() override;
    void Pause() override;
    void Close() override;
    long OutputDelayFrames() const override { return delayFrames_; }

private:
    static void Trampoline(void* self, std::uint8_t* stream, int len);

    const int bufferFrames_;
    const int serverQueueMs_;
    std::uint32_t id_ = 0;  // SDL_AudioDeviceID, 0 = closed
    int channels_ = 2;
    long delayFrames_ = 0;
    PullCallback pull_;
};

// Sound input through SDL2 (the default capture device).
class SdlCaptureDevice : public SoundCaptureDevice {
public:
    SdlCaptureDevice() = default;
    ~SdlCaptureDevice() override;
    SdlCaptureDevice(const SdlCaptureDevice&) = delete;
    SdlCaptureDevice& operator=(const SdlCaptureDevice&) = delete;

    void Open(const SoundFormat& format, PushCallback push) override;
    void Start() override;
    void Pause() override;
    void Close() override;

private:
    static void Trampoline(void* self, std::uint8_t* stream, int len);

    std::uint32_t id_ = 0;
    int channels_ = 2;
    PushCallback push_;
};

} // namespace lyrimo
