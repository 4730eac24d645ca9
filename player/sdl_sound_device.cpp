#include "player/sdl_sound_device.h"

#include <SDL.h>

#include <cstring>
#include <string>

namespace lyrimo {

SdlSoundDevice::SdlSoundDevice(int bufferFrames) : bufferFrames_(bufferFrames) {}

SdlSoundDevice::~SdlSoundDevice() { Close(); }

void SdlSoundDevice::Open(const SoundFormat& format, PullCallback pull)
{
    Close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw SoundDeviceError(SDL_GetError());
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
    // No allowed changes: SDL converts our format to the hardware's itself.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        const std::string reason = SDL_GetError();
        pull_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw SoundDeviceError(reason);
    }
    id_ = id;
    // The disk writer stores each buffer as soon as the callback returns; real
    // devices play a buffer out over the period that follows it.
    const char* driver = SDL_GetCurrentAudioDriver();
    delayFrames_ = (driver && std::strcmp(driver, "disk") == 0) ? 0 : long(have.samples);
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
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw SoundDeviceError(SDL_GetError());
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
