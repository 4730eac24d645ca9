#pragma once
// Records the sound input into a WAVE file as it arrives: 44,100 Hz, 2 channels,
// 16-bit PCM behind a 46-byte header (format chunk of 18 bytes). The capture
// callback only copies into a lock-free ring; a writer thread converts and writes.
// The header's sizes are refreshed about once a second and made exact by Save, so a
// crash leaves a playable file that misses at most the last second.
//
// Every write is checked. When one fails (a full disk, a lost device), the recording
// ends by itself: the file is cut back to the last whole frame written, its header
// made to match, nothing more is written, and the failure handler is told once.

#include "player/sound_device.h"
#include "player/spsc_ring.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

private:
    void Writer();
    bool DrainLocked();  // caller holds fileMutex_; false when a write failed just now
    bool WriteHeaderLocked();
    bool FailLocked(const std::string& what, int error);
    void TellFailure();

    const std::shared_ptr<SoundCaptureDevice> capture_;
    std::function<void()> onFailure_;
    bool recording_ = false;  // capturing now (controlling thread only)
    bool captureOpen_ = false;

    SpscRing ring_{std::size_t(kRate) * kChannels * 4};  // 4 s of slack for the writer
    std::atomic<long long> dropped_{0};  // frames the ring had no room for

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
