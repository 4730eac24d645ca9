#include "player/sdl_sound_device.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lyrimo {

SdlSoundDevice::SdlSoundDevice(int bufferFrames, int serverQueueMs)
    : bufferFrames_(bufferFrames), serverQueueMs_(serverQueueMs)
{
}

namespace {

// SDL asks PulseAudio for a queue of one callback buffer; libpulse lets the
// environment's PULSE_LATENCY_MSEC set it instead, when a stream connects. Set for
// our output's connection only (a capture stream would deliver in pieces that long)
// and left at "0" after it, which libpulse ignores: added once, at the first open, and
// replaced after, never removed, so the environment's table stays where other threads
// may be reading it.
// A value the user set is theirs and is left alone; the device then cannot know the
// queue's length, and reckons with SDL's own. Returns whether it set the queue.
class PulseQueueForThisOpen {
public:
    explicit PulseQueueForThisOpen(int ms)
    {
        const char* set = std::getenv(kName);
        if (ms <= 0 || (set && std::strcmp(set, "0") != 0))
            return;
        ::setenv(kName, std::to_string(ms).c_str(), 1);
        active_ = true;
    }
    ~PulseQueueForThisOpen()
    {
        if (active_)
            ::setenv(kName, "0", 1);
    }
    PulseQueueForThisOpen(const PulseQueueForThisOpen&) = delete;
    PulseQueueForThisOpen& operator=(const PulseQueueForThisOpen&) = delete;
    bool Active() const { return active_; }

private:
    static constexpr const char* kName = "PULSE_LATENCY_MSEC";
    bool active_ = false;
};

// Starts SDL's sound (counted: each device quits it again on Close). SDL's events come
// with it, and with them, unless told otherwise, handlers for SIGINT and SIGTERM that
// only post a quit event this program never reads: a kill or a logout would then leave
// it running. The application takes those signals itself (platform/quit_signals.h).
void InitSdlAudio()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw SoundDeviceError(SDL_GetError());
}

} // namespace

SdlSoundDevice::~SdlSoundDevice() { Close(); }

void SdlSoundDevice::Open(const SoundFormat& format, PullCallback pull)
{
    Close();
    InitSdlAudio();
    pull_ = std::move(pull);
    channels_ = format.channels;

    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(format.channels);
    want.samples = Uint16(bufferFrames_);
    want.callback = &SdlSoundDevice::Trampoline;
    want.userdata = this;
    SDL_AudioSpec have{};
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool pulse = driver && std::strcmp(driver, "pulseaudio") == 0;
    long serverQueue = 0;
    SDL_AudioDeviceID id;
    {
        PulseQueueForThisOpen queue(pulse ? serverQueueMs_ : 0);
        // No allowed changes: SDL converts our format to the hardware's itself.
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        // PulseAudio asks for more each time a quarter of the queue (at most 20 ms) has
        // played, so a buffer handed over waits, on the mean, behind the queue less that
        // much (measured against what the server played).
        if (queue.Active())
            serverQueue = long(format.rate) * (serverQueueMs_ - std::min(20, serverQueueMs_ / 4)) / 1000;
    }
    if (id == 0) {
        const std::string reason = SDL_GetError();
        pull_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw SoundDeviceError(reason);
    }
    id_ = id;
    // The disk writer stores each buffer as soon as the callback returns; real
    // devices play a buffer out over the period that follows it. On PulseAudio a
    // buffer waits behind the server's queue.
    const bool disk = driver && std::strcmp(driver, "disk") == 0;
    delayFrames_ = disk ? 0 : serverQueue > 0 ? serverQueue : long(have.samples);
}

void SdlSoundDevice::Start()
{
    if (id_ != 0)
        SDL_PauseAudioDevice(id_, 0);
}

void SdlSoundDevice::Pause()
{
    // SDL runs the callback under the device lock and takes that lock to pause, so
    // the callback has finished when this returns.
    if (id_ != 0)
        SDL_PauseAudioDevice(id_, 1);
}

void SdlSoundDevice::Close()
{
    if (id_ == 0)
        return;
    SDL_CloseAudioDevice(id_);
    id_ = 0;
    pull_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Runs on SDL's audio thread.
void SdlSoundDevice::Trampoline(void* self, std::uint8_t* stream, int len)
{
    auto* device = static_cast<SdlSoundDevice*>(self);
    const int frames = len / int(sizeof(float)) / device->channels_;
    device->pull_(reinterpret_cast<float*>(stream), frames);
}

SdlCaptureDevice::~SdlCaptureDevice() { Close(); }

void SdlCaptureDevice::Open(const SoundFormat& format, PushCallback push)
{
    Close();
    InitSdlAudio();
    push_ = std::move(push);
    channels_ = format.channels;
    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(format.channels);
    want.samples = 512;  // about 12 ms: the first sound reaches the file soon after the start
    want.callback = &SdlCaptureDevice::Trampoline;
    want.userdata = this;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (id == 0) {
        const std::string reason = SDL_GetError();
        push_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw SoundDeviceError(reason);
    }
    id_ = id;
}

void SdlCaptureDevice::Start()
{
    if (id_ != 0)
        SDL_PauseAudioDevice(id_, 0);
}

void SdlCaptureDevice::Pause()
{
    if (id_ != 0)
        SDL_PauseAudioDevice(id_, 1);
}

void SdlCaptureDevice::Close()
{
    if (id_ == 0)
        return;
    SDL_CloseAudioDevice(id_);
    id_ = 0;
    push_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Runs on SDL's audio thread.
void SdlCaptureDevice::Trampoline(void* self, std::uint8_t* stream, int len)
{
    auto* device = static_cast<SdlCaptureDevice*>(self);
    const int frames = len / int(sizeof(float)) / device->channels_;
    device->push_(reinterpret_cast<const float*>(stream), frames);
}

} // namespace lyrimo
