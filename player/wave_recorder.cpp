#include "player/wave_recorder.h"

#include "player/media_error.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace lyrimo {
namespace {

void Put32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(unsigned char* at, std::uint16_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

} // namespace

WaveRecorder::WaveRecorder(std::shared_ptr<SoundCaptureDevice> capture) : capture_(std::move(capture)) {}

WaveRecorder::~WaveRecorder() { Close(); }

void WaveRecorder::Start(const std::string& path)
{
    Close();
    if (!capture_)
        throw MediaError("no sound device: no sound input");
    try {
        capture_->Open({kRate, kChannels}, [this](const float* in, int frames) {
            // Audio thread: copy only.
            const std::size_t want = std::size_t(frames) * kChannels;
            const std::size_t put = ring_.Write(in, want);
            if (put < want)
                dropped_.fetch_add(static_cast<long long>((want - put) / kChannels), std::memory_order_relaxed);
        });
    } catch (const SoundDeviceError& e) {
        throw MediaError(e.what());
    }
    captureOpen_ = true;
    {
        std::lock_guard lock(fileMutex_);
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            capture_->Close();
            captureOpen_ = false;
            throw MediaError("cannot create the recording file");
        }
        written_ = 0;
        dropped_ = 0;
        ring_.Reset();
        WriteHeaderLocked();
    }
    stopWriter_ = false;
    writer_ = std::thread([this] { Writer(); });
    capture_->Start();
    recording_ = true;
}

void WaveRecorder::Stop()
{
    if (!recording_)
        return;
    capture_->Pause();  // the callback has finished when this returns
    recording_ = false;
    {
        std::lock_guard lock(wakeMutex_);
        stopWriter_ = true;
    }
    wake_.notify_all();
    writer_.join();
    std::lock_guard lock(fileMutex_);
    DrainLocked();
    WriteHeaderLocked();
    std::fflush(file_);
}

void WaveRecorder::Save()
{
    std::lock_guard lock(fileMutex_);
    if (!file_)
        return;
    DrainLocked();
    WriteHeaderLocked();
    std::fflush(file_);
    ::fsync(::fileno(file_));
}

void WaveRecorder::Close()
{
    Stop();
    Save();
    {
        std::lock_guard lock(fileMutex_);
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
    }
    if (captureOpen_)
        capture_->Close();
    captureOpen_ = false;
}

void WaveRecorder::Writer()
{
    using namespace std::chrono_literals;
    auto lastHeader = std::chrono::steady_clock::now();
    std::unique_lock wakeLock(wakeMutex_);
    while (!stopWriter_) {
        wake_.wait_for(wakeLock, 20ms);
        wakeLock.unlock();
        {
            std::lock_guard lock(fileMutex_);
            DrainLocked();
            if (std::chrono::steady_clock::now() - lastHeader > 1s) {
                WriteHeaderLocked();
                std::fflush(file_);
                lastHeader = std::chrono::steady_clock::now();
            }
        }
        wakeLock.lock();
    }
}

// Takes everything the ring holds into the file as 16-bit samples.
void WaveRecorder::DrainLocked()
{
    if (!file_)
        return;
    floats_.resize(std::size_t(kRate) * kChannels / 10);
    for (;;) {
        const std::size_t n = ring_.Read(floats_.data(), floats_.size()) / kChannels * kChannels;
        if (n == 0)
            break;
        bytes_.resize(n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            const float s = std::clamp(floats_[i], -1.0f, 1.0f) * 32767.0f;
            Put16(bytes_.data() + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s))));
        }
        std::fwrite(bytes_.data(), 1, bytes_.size(), file_);
        written_ += static_cast<long long>(n / kChannels);
    }
}

// The header of the table: RIFF, an 18-byte PCM format chunk, the data chunk.
void WaveRecorder::WriteHeaderLocked()
{
    const long long dataBytes = std::min<long long>(written_.load() * kChannels * 2, 0xFFFFFFFFLL - 38);
    unsigned char h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    Put32(h + 4, std::uint32_t(38 + dataBytes));
    Put32(h + 16, 18);
    Put16(h + 20, 1);  // PCM
    Put16(h + 22, kChannels);
    Put32(h + 24, kRate);
    Put32(h + 28, kRate * kChannels * 2);
    Put16(h + 32, kChannels * 2);
    Put16(h + 34, 16);
    Put16(h + 36, 0);
    h[38] = 'd', h[39] = 'a', h[40] = 't', h[41] = 'a';
    Put32(h + 42, std::uint32_t(dataBytes));
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
    std::fseek(file_, 0, SEEK_END);
}

} // namespace lyrimo
