#pragma once
// Sound file readers: MP3 through libmpg123 (exact length from a full scan with the
// encoder's gapless information, sample-exact seeks), a video song's sound through
// FFmpeg's libraries (video/video_sound_decoder.h), everything else through libsndfile.
// All hand out interleaved 32-bit float frames at the file's own rate.

#include <cstddef>
#include <memory>
#include <string>

namespace lyrimo {

class SoundDecoder {
public:
    virtual ~SoundDecoder() = default;
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    // Exact number of frames Read delivers from frame 0 to the end.
    long long Length() const { return length_; }

    // Moves to `frame` (0..Length); the next Read starts exactly there. Returns false
    // when the file refuses the seek.
    virtual bool Seek(long long frame) = 0;
    // Reads up to `frames` frames into `out` (frames x Channels floats); returns how
    // many were read, 0 at the end of the sound (or when the file breaks off).
    virtual long Read(float* out, long frames) = 0;

protected:
    int rate_ = 0;
    int channels_ = 0;
    long long length_ = 0;
};

// The most channels a sound file may have. The player's buffers grow with the
// channel count, so a header asking for more is refused rather than believed.
constexpr int kMaxSoundChannels = 8;

// True when the path's extension is ".mp3" in any case.
bool HasMp3Extension(const std::string& path);

// Opens `path` (a byte path) with the reader its extension calls for (".mp3", a video
// song's extension as IsVideoSongName knows them, anything else); throws
// MediaError with a plain-words reason when it cannot be read as sound or has more
// than kMaxSoundChannels channels ("too many channels (N, at most 8)").
std::unique_ptr<SoundDecoder> OpenSoundDecoder(const std::string& path);

// The same readers on a file's bytes in memory (which must stay while the decoder reads
// them): `name`'s extension picks the reader. Serves the fuzz harnesses, which would
// otherwise spend most of their time in the system calls of reading a file.
std::unique_ptr<SoundDecoder> OpenSoundDecoderFromMemory(const std::string& name, const void* data, std::size_t size);

} // namespace lyrimo
