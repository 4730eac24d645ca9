#include "player/wave_recorder.h"

#include "player/media_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// Writes all of `data`; returns how many bytes reached the file (all of them unless a
// write failed, with errno telling why).
std::size_t WaveRecorder::WriteAll(const unsigned char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write_ ? write_(fd_, data + done, size - done) : ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += std::size_t(n);
    }
    return done;
}

std::string WaveHeader(unsigned long long dataBytes)
{
    constexpr int kRate = WaveRecorder::kRate, kChannels = WaveRecorder::kChannels;
    dataBytes = std::min<unsigned long long>(dataBytes, 0xFFFFFFFFULL - 38);
    unsigned char h[WaveRecorder::kHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    Put32(h + 4, std::uint32_t(38 + dataBytes));  // the file's size less 8
    Put32(h + 16, 18);                             // the format record with its extra-size field
    Put16(h + 20, 1);                              // PCM
    Put16(h + 22, kChannels);
    Put32(h + 24, kRate);
    Put32(h + 28, kRate * kChannels * 2);
    Put16(h + 32, kChannels * 2);
    Put16(h + 34, 16);
    Put16(h + 36, 0);
    h[38] = 'd', h[39] = 'a', h[40] = 't', h[41] = 'a';
    Put32(h + 42, std::uint32_t(dataBytes));
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

std::string RecordingName(const std::string& songPath)
{
    const std::size_t slash = songPath.rfind('/');
    std::string name = slash == std::string::npos ? songPath : songPath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name + ".wav";
}

WaveRecorder::WaveRecorder(std::shared_ptr<SoundCaptureDevice> capture) : capture_(std::move(capture)) {}

WaveRecorder::~WaveRecorder() { Close(); }

void WaveRecorder::Start(const std::string& path)
{
    Close();
    {
        std::lock_guard lock(fileMutex_);
        failure_.clear();
    }
    if (!capture_)
        throw MediaError("no sound device: no sound input");
    if (!ring_)
        ring_ = std::make_unique<SpscRing>(std::size_t(kRate) * kChannels * 4);
    try {
        capture_->Open({kRate, kChannels}, [this](const float* in, int frames) { Captured(in, frames); });
    } catch (const SoundDeviceError& e) {
        throw MediaError(e.what());
    }
    captureOpen_ = true;
    {
        std::lock_guard lock(fileMutex_);
        written_ = 0;
        ring_->Reset();
        pushed_ = taken_ = 0;
        gapTail_.store(gapHead_.load());
        gapsLost_ = false;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const int error = errno;
        const std::string header = WaveHeader(0);
        if (fd_ < 0 || WriteAll(reinterpret_cast<const unsigned char*>(header.data()), header.size()) != header.size()) {
            const std::string reason = std::strerror(fd_ < 0 ? error : errno);
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
            capture_->Close();
            captureOpen_ = false;
            throw MediaError("cannot create the recording file (" + reason + ")");
        }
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
    bool failed;
    {
        std::lock_guard lock(fileMutex_);
        failed = !DrainLocked() || !WriteHeaderLocked();
    }
    if (failed)
        TellFailure();
}

void WaveRecorder::Save()
{
    bool failed = false;
    {
        std::lock_guard lock(fileMutex_);
        if (fd_ < 0)
            return;
        failed = !DrainLocked() || !WriteHeaderLocked();
        if (!failed && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            failed = !FailLocked("cannot write the recording file", errno);
    }
    if (failed)
        TellFailure();
}

void WaveRecorder::Close()
{
    Stop();
    Save();
    {
        std::lock_guard lock(fileMutex_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    if (captureOpen_)
        capture_->Close();
    captureOpen_ = false;
}

std::string WaveRecorder::Failure() const
{
    std::lock_guard lock(fileMutex_);
    return failure_;
}

void WaveRecorder::TellFailure()
{
    if (onFailure_)
        onFailure_();
}

void WaveRecorder::Writer()
{
    using namespace std::chrono_literals;
    auto lastHeader = std::chrono::steady_clock::now();
    std::unique_lock wakeLock(wakeMutex_);
    while (!stopWriter_) {
        wake_.wait_for(wakeLock, 10ms);  // what arrives reaches the file within 10 ms
        wakeLock.unlock();
        bool failed;
        {
            std::lock_guard lock(fileMutex_);
            failed = !DrainLocked();
            if (!failed && std::chrono::steady_clock::now() - lastHeader > 1s) {
                failed = !WriteHeaderLocked();
                lastHeader = std::chrono::steady_clock::now();
            }
        }
        if (failed)
            TellFailure();
        wakeLock.lock();
    }
}

// Ends the recording after a failed write: the file is cut back to the whole frames
// written before it and the header made to say so. Returns false the first time (the
// caller then tells the failure), true after that.
bool WaveRecorder::FailLocked(const std::string& what, int error)
{
    if (!failure_.empty())
        return true;  // already told
    failure_ = "the recording stopped: " + what + " (" + std::strerror(error) + ")";
    const long long frames = written_.load();
    // Shrinking needs no room on the disk, and the header lies in the file's first block.
    if (::ftruncate(fd_, kHeaderBytes + frames * kChannels * 2) == 0) {
        const std::string header = WaveHeader(static_cast<unsigned long long>(frames) * kChannels * 2);
        if (::pwrite(fd_, header.data(), header.size(), 0) == ssize_t(header.size()))
            ::fsync(fd_);
    }
    return false;
}

// Audio thread: copies into the ring, and notes the input the ring has no room for.
void WaveRecorder::Captured(const float* in, int frames)
{
    const std::size_t want = std::size_t(frames) * kChannels;
    const std::size_t put = ring_->Write(in, want);
    pushed_ += static_cast<long long>(put / kChannels);
    if (put == want)
        return;
    const long long lost = static_cast<long long>((want - put) / kChannels);
    const unsigned head = gapHead_.load(std::memory_order_relaxed);
    const unsigned tail = gapTail_.load(std::memory_order_acquire);
    // While the ring stays full the gap grows where it is. The writer never takes the
    // newest gap before the ring holds sound past it, so it is still there.
    if (head != tail && gaps_[(head - 1) % kGaps].at.load(std::memory_order_relaxed) == pushed_) {
        gaps_[(head - 1) % kGaps].frames.fetch_add(lost, std::memory_order_release);
    } else if (head - tail < kGaps) {
        gaps_[head % kGaps].at.store(pushed_, std::memory_order_relaxed);
        gaps_[head % kGaps].frames.store(lost, std::memory_order_relaxed);
        gapHead_.store(head + 1, std::memory_order_release);
    } else {
        gapsLost_.store(true, std::memory_order_release);
    }
}

// Takes everything the ring holds into the file as 16-bit samples, with silence for
// the input lost at each gap. After a failure the ring is emptied without writing.
bool WaveRecorder::DrainLocked()
{
    if (fd_ < 0)
        return true;
    floats_.resize(std::size_t(kRate) * kChannels / 10);
    for (;;) {
        if (gapsLost_.load(std::memory_order_acquire) && failure_.empty())
            return FailLocked("the recording file could not be written fast enough", EIO);
        // The gaps due here: those placed after exactly the frames taken so far.
        long long until = -1;  // the next gap further on; -1: none
        for (unsigned tail = gapTail_.load(std::memory_order_relaxed);
             tail != gapHead_.load(std::memory_order_acquire); ++tail) {
            Gap& gap = gaps_[tail % kGaps];
            const long long at = gap.at.load(std::memory_order_relaxed);
            if (at > taken_) {
                until = at;
                break;
            }
            // A gap is taken for good once sound follows it in the ring (or a newer gap
            // does): the callback adds to the newest gap only while the ring is full.
            const bool closed = ring_->Available() > 0 || tail + 1 != gapHead_.load(std::memory_order_acquire);
            if (!WriteSilenceLocked(gap.frames.exchange(0, std::memory_order_acquire)))
                return false;
            if (!closed)
                return true;  // it may grow still: the next drain goes on from here
            gapTail_.store(tail + 1, std::memory_order_release);
        }
        std::size_t room = floats_.size();
        if (until >= 0)
            room = std::min<std::size_t>(room, std::size_t(until - taken_) * kChannels);
        const std::size_t n = ring_->Read(floats_.data(), room) / kChannels * kChannels;
        if (n == 0)
            break;
        taken_ += static_cast<long long>(n / kChannels);
        if (!WriteSoundLocked(floats_.data(), n))
            return false;
    }
    return true;
}

// Writes `count` samples (whole frames) as 16-bit PCM; false when the write failed just
// now. Nothing is written after a failure.
bool WaveRecorder::WriteSoundLocked(const float* samples, std::size_t count)
{
    if (!failure_.empty())
        return true;
    bytes_.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const float s = std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f;
        Put16(bytes_.data() + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s))));
    }
    const std::size_t put = WriteAll(bytes_.data(), bytes_.size());
    if (put != bytes_.size()) {
        const int error = errno;
        written_ += static_cast<long long>(put / (kChannels * 2));
        return FailLocked("cannot write the recording file", error);
    }
    written_ += static_cast<long long>(count / kChannels);
    return true;
}

bool WaveRecorder::WriteSilenceLocked(long long frames)
{
    std::fill(floats_.begin(), floats_.end(), 0.0f);
    while (frames > 0) {
        const long long n = std::min<long long>(frames, static_cast<long long>(floats_.size() / kChannels));
        if (!WriteSoundLocked(floats_.data(), std::size_t(n) * kChannels))
            return false;
        frames -= n;
    }
    return true;
}

// The header of the table with the sizes of what has been written.
bool WaveRecorder::WriteHeaderLocked()
{
    if (fd_ < 0 || !failure_.empty())
        return true;
    const std::string header = WaveHeader(static_cast<unsigned long long>(written_.load()) * kChannels * 2);
    if (::pwrite(fd_, header.data(), header.size(), 0) != ssize_t(header.size()))
        return FailLocked("cannot write the recording file's header", errno ? errno : ENOSPC);
    return true;
}

} // namespace lyrimo
