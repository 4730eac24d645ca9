#pragma once
// Records the sound input into a WAVE file as it arrives: 44,100 Hz, 2 channels,
// 16-bit PCM behind a 46-byte header (format chunk of 18 bytes). The capture
// callback only copies into a lock-free ring; a writer thread converts and writes.
// The header's sizes are refreshed about once a second and made exact by Save, so a
// crash leaves a playable file that misses at most the last second.
//
// When the writer falls behind (a stalled disk) and the ring is full, the input that
// finds no room is lost, and the same number of frames of silence takes its place in
// the file, so the recording keeps the song's timeline.
//
// Every write is checked. When one fails (a full disk, a lost device), the recording
// ends by itself: the file is cut back to the last whole frame written, its header
// made to match, nothing more is written, and the failure handler is told once.

#include "player/sound_device.h"
#include "player/spsc_ring.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace lyrimo {

// The 46-byte header of a recording holding `dataBytes` bytes of sound.
std::string WaveHeader(unsigned long long dataBytes);

// The recording of a song: the song's file-name part (the text after its last "/")
// with its extension (from the last ".") replaced by ".wav", or ".wav" appended when
// it has none.
std::string RecordingName(const std::string& songPath);

class WaveRecorder {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr long kHeaderBytes = 46;

    explicit WaveRecorder(std::shared_ptr<SoundCaptureDevice> capture);
    ~WaveRecorder();
    WaveRecorder(const WaveRecorder&) = delete;
    WaveRecorder& operator=(const WaveRecorder&) = delete;

    // Replaces `path` with an empty recording and starts capturing into it. Throws
    // MediaError ("no sound device: ...", "cannot create the recording file (...)").
    void Start(const std::string& path);
    // Stops capturing; what was captured is in the file. Harmless when idle.
    void Stop();
    // Makes the header exact and pushes the file to the disk. Harmless when idle.
    void Save();
    // Stop, Save and let go of the file and the input.
    void Close();

    // Called once when a write of the current recording fails, on whichever thread
    // found it (the writer thread, or the caller of Stop, Save or Close), with no lock
    // of the recorder held. It must not call back into the recorder.
    void SetFailureHandler(std::function<void()> handler) { onFailure_ = std::move(handler); }
    // Why the last recording ended by itself; empty while none did. Cleared by Start.
    std::string Failure() const;

    bool Recording() const { return recording_; }
    long long FramesWritten() const { return written_.load(); }

    // What writes to the file: ::write unless a test brings its own (one that stalls,
    // as a disk can). Set before Start.
    using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
    void SetWriteFunction(WriteFunction write) { write_ = std::move(write); }

private:
    // Input lost to a full ring: `frames` frames after the first `at` frames the ring
    // was given. The capture callback fills these; the writer takes them in order.
    struct Gap {
        std::atomic<long long> at{0};
        std::atomic<long long> frames{0};
    };
    static constexpr unsigned kGaps = 64;

    void Captured(const float* in, int frames);  // the capture callback
    bool WriteSoundLocked(const float* samples, std::size_t count);
    bool WriteSilenceLocked(long long frames);
    std::size_t WriteAll(const unsigned char* data, std::size_t size);

    void Writer();
    bool DrainLocked();  // caller holds fileMutex_; false when a write failed just now
    bool WriteHeaderLocked();
    bool FailLocked(const std::string& what, int error);
    void TellFailure();

    const std::shared_ptr<SoundCaptureDevice> capture_;
    std::function<void()> onFailure_;
    bool recording_ = false;  // capturing now (controlling thread only)
    bool captureOpen_ = false;

    // 4 s of slack for the writer (1.4 MB), made at the first recording: most players
    // never record.
    std::unique_ptr<SpscRing> ring_;
    // Gaps, as a ring of their own: the callback publishes (gapHead_), the writer
    // takes (gapTail_). The callback's count of frames given to the ring, and the
    // writer's count of frames taken from it, place them.
    std::array<Gap, kGaps> gaps_;
    std::atomic<unsigned> gapHead_{0}, gapTail_{0};
    long long pushed_ = 0;                     // capture callback only
    long long taken_ = 0;                      // under fileMutex_
    std::atomic<bool> gapsLost_{false};        // more gaps than kGaps at once
    WriteFunction write_;

    mutable std::mutex fileMutex_;  // the file, the failure and the writer's buffers
    int fd_ = -1;
    std::string failure_;
    std::vector<float> floats_;
    std::vector<unsigned char> bytes_;
    std::atomic<long long> written_{0};

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopWriter_ = false;
    std::thread writer_;
};

} // namespace lyrimo
