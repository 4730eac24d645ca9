#include "player/sound_decoder.h"

#include "library/dir_search.h"
#include "player/media_error.h"
#include "video/video_sound_decoder.h"

#include <mpg123.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace lyrimo {
namespace {

// Bytes in memory read like a file, for OpenSoundDecoderFromMemory.
struct MemoryFile {
    const unsigned char* data = nullptr;
    long long size = 0;
    long long at = 0;

    long long Read(void* out, long long count)
    {
        count = std::clamp(size - at, 0LL, count);
        std::memcpy(out, data + at, std::size_t(count));
        at += count;
        return count;
    }
    long long Seek(long long offset, int whence)
    {
        const long long from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at : size;
        if (offset < -from || offset > size - from)
            return -1;
        return at = from + offset;
    }
};

// The file under libmpg123, read through a buffer of our own. Its own reader asks the
// system for every frame header and frame on its own (tens of thousands of reads for
// the full scan of a song, each a system call), which made Open cost tens of
// milliseconds; in blocks of 64 KB the scan is a few.
class BufferedFile {
public:
    explicit BufferedFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~BufferedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    static mpg123_ssize_t Read(void* self, void* out, size_t count)
    {
        return static_cast<BufferedFile*>(self)->Read(static_cast<unsigned char*>(out), count);
    }
    static off_t Lseek(void* self, off_t offset, int whence)
    {
        return static_cast<BufferedFile*>(self)->Lseek(offset, whence);
    }

private:
    mpg123_ssize_t Read(unsigned char* out, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            if (at_ == filled_) {
                // Large reads go past the buffer.
                if (count - done >= buffer_.size()) {
                    const ssize_t n = ::pread(fd_, out + done, count - done, filePos_);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        return done > 0 ? mpg123_ssize_t(done) : -1;
                    if (n == 0)
                        break;
                    done += size_t(n);
                    filePos_ += n;
                    bufferPos_ = filePos_;
                    at_ = filled_ = 0;
                    continue;
                }
                const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), filePos_);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return done > 0 ? mpg123_ssize_t(done) : -1;
                if (n == 0)
                    break;
                bufferPos_ = filePos_;
                filePos_ += n;
                at_ = 0;
                filled_ = size_t(n);
            }
            const size_t take = std::min(count - done, filled_ - at_);
            std::memcpy(out + done, buffer_.data() + at_, take);
            at_ += take;
            done += take;
        }
        return mpg123_ssize_t(done);
    }

    off_t Lseek(off_t offset, int whence)
    {
        off_t target;
        if (whence == SEEK_SET) {
            target = offset;
        } else if (whence == SEEK_CUR) {
            target = Tell() + offset;
        } else if (whence == SEEK_END) {
            struct stat st{};
            if (::fstat(fd_, &st) != 0)
                return -1;
            target = st.st_size + offset;
        } else {
            return -1;
        }
        if (target < 0)
            return -1;
        // Within the buffer: only the read point moves.
        if (target >= bufferPos_ && target <= bufferPos_ + off_t(filled_)) {
            at_ = size_t(target - bufferPos_);
        } else {
            filePos_ = target;
            bufferPos_ = target;
            at_ = filled_ = 0;
        }
        return target;
    }

    off_t Tell() const { return bufferPos_ + off_t(at_); }

    int fd_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(64 * 1024);
    // The read point is bufferPos_ + at_; the next read from the file starts at
    // filePos_, past what the buffer holds.
    off_t filePos_ = 0;
    off_t bufferPos_ = 0;  // the file offset of buffer_[0]
    size_t at_ = 0;        // the read point within the buffer
    size_t filled_ = 0;    // bytes of the buffer that hold the file
};

class Mp3Decoder : public SoundDecoder {
public:
    // Reads the file at `path`, or `memory` when given.
    Mp3Decoder(const std::string& path, MemoryFile* memory) : file_(memory ? std::string() : path)
    {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        int err = MPG123_OK;
        handle_ = mpg123_new(nullptr, &err);
        if (!handle_)
            throw MediaError("cannot start the MP3 decoder");
        mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
        // Float output only, at whatever rate and channel count the file has.
        mpg123_format_none(handle_);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (memory) {
            memory_ = *memory;
            const auto read = [](void* file, void* out, size_t bytes) -> mpg123_ssize_t {
                return mpg123_ssize_t(static_cast<MemoryFile*>(file)->Read(out, static_cast<long long>(bytes)));
            };
            const auto seek = [](void* file, off_t offset, int whence) -> off_t {
                return off_t(static_cast<MemoryFile*>(file)->Seek(offset, whence));
            };
            if (mpg123_replace_reader_handle(handle_, read, seek, nullptr) != MPG123_OK
                || mpg123_open_handle(handle_, &memory_) != MPG123_OK)
                Fail("cannot read the file");
        } else if (!file_.IsOpen()
                   || mpg123_replace_reader_handle(handle_, &BufferedFile::Read, &BufferedFile::Lseek, nullptr) != MPG123_OK
                   || mpg123_open_handle(handle_, &file_) != MPG123_OK) {
            Fail("cannot read the file");
        }
        // The length the encoder's info tag promises, before anything is counted.
        const off_t promised = mpg123_length(handle_);
        // The full scan counts every frame, so the length is exact (the encoder's
        // delay and padding come off with the gapless flag).
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_scan(handle_) != MPG123_OK
            || mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK)
            Fail("not an MP3 file");
        off_t length = mpg123_length(handle_);
        // A file cut short holds fewer frames than its tag promises; libmpg123 then
        // drops the gapless trimming altogether. Its start is intact, so skip the
        // encoder and decoder delay ourselves and play on to the real end.
        long encoderDelay = -1;
        mpg123_getstate(handle_, MPG123_ENC_DELAY, &encoderDelay, nullptr);
        if (encoderDelay >= 0 && promised > 0 && length < promised) {
            skip_ = encoderDelay + kDecoderDelay;
            length -= skip_;
        }
        if (length <= 0)
            Fail("not an MP3 file");
        rate_ = int(rate);
        channels_ = channels;
        length_ = length;
        if (!Seek(0))
            Fail("not an MP3 file");
    }
    ~Mp3Decoder() override { Release(); }

    bool Seek(long long frame) override
    {
        if (mpg123_seek(handle_, off_t(frame + skip_), SEEK_SET) < 0)
            return false;
        at_ = frame;
        return true;
    }

    long Read(float* out, long frames) override
    {
        frames = long(std::min<long long>(frames, length_ - at_));
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        const size_t frameBytes = sizeof(float) * size_t(channels_);
        size_t want = size_t(frames) * frameBytes;
        size_t got = 0;
        while (got < want) {
            size_t done = 0;
            const int rc = mpg123_read(handle_, bytes + got, want - got, &done);
            got += done;
            if (rc == MPG123_NEW_FORMAT || (rc == MPG123_OK && done > 0))
                continue;
            if (rc != MPG123_OK || done == 0)
                break;  // the end, or a file that breaks off
        }
        at_ += static_cast<long long>(got / frameBytes);
        return long(got / frameBytes);
    }

private:
    [[noreturn]] void Fail(const char* message)
    {
        Release();
        throw MediaError(message);
    }
    void Release()
    {
        if (!handle_)
            return;
        mpg123_close(handle_);
        mpg123_delete(handle_);
        handle_ = nullptr;
    }

    static constexpr long kDecoderDelay = 529;  // samples the layer III decoder lags

    BufferedFile file_;  // outlives the handle that reads it
    mpg123_handle* handle_ = nullptr;
    MemoryFile memory_;  // read through the handle when the bytes are in memory
    long long skip_ = 0;  // decoder samples before frame 0
    long long at_ = 0;    // the frame the next Read starts at
};

class SndfileDecoder : public SoundDecoder {
public:
    // Reads the file at `path`, or `memory` when given.
    SndfileDecoder(const std::string& path, MemoryFile* memory)
    {
        SF_INFO info{};
        if (memory) {
            memory_ = *memory;
            static SF_VIRTUAL_IO io = {
                [](void* file) -> sf_count_t { return static_cast<MemoryFile*>(file)->size; },
                [](sf_count_t offset, int whence, void* file) -> sf_count_t {
                    return static_cast<MemoryFile*>(file)->Seek(offset, whence);
                },
                [](void* out, sf_count_t count, void* file) -> sf_count_t {
                    return static_cast<MemoryFile*>(file)->Read(out, count);
                },
                [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
                [](void* file) -> sf_count_t { return static_cast<MemoryFile*>(file)->at; },
            };
            file_ = sf_open_virtual(&io, SFM_READ, &info, &memory_);
        } else {
            file_ = sf_open(path.c_str(), SFM_READ, &info);
        }
        if (!file_)
            throw MediaError(std::string("not a sound file (") + sf_strerror(nullptr) + ")");
        // An empty file is fine (a recording not yet made); broken numbers are not.
        if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
            sf_close(file_);
            throw MediaError("not a sound file (no sound in it)");
        }
        rate_ = info.samplerate;
        channels_ = info.channels;
        length_ = info.frames;
    }
    ~SndfileDecoder() override { sf_close(file_); }

    bool Seek(long long frame) override { return sf_seek(file_, sf_count_t(frame), SEEK_SET) >= 0; }

    long Read(float* out, long frames) override { return long(sf_readf_float(file_, out, frames)); }

private:
    SNDFILE* file_ = nullptr;
    MemoryFile memory_;  // read through the virtual file when the bytes are in memory
};

// The reader the name's extension calls for, on the file or on `memory`.
std::unique_ptr<SoundDecoder> MakeDecoder(const std::string& name, MemoryFile* memory)
{
    std::unique_ptr<SoundDecoder> decoder;
    if (HasMp3Extension(name))
        decoder = std::make_unique<Mp3Decoder>(name, memory);
    else if (IsVideoSongName(name))
        decoder = memory ? OpenVideoSoundFromMemory(name, memory->data, std::size_t(memory->size)) : OpenVideoSound(name);
    else
        decoder = std::make_unique<SndfileDecoder>(name, memory);
    if (decoder->Channels() > kMaxSoundChannels)
        throw MediaError("too many channels (" + std::to_string(decoder->Channels()) + ", at most "
                         + std::to_string(kMaxSoundChannels) + ")");
    return decoder;
}

} // namespace

bool HasMp3Extension(const std::string& path)
{
    if (path.size() < 4)
        return false;
    const char* ext = path.c_str() + path.size() - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'p' && ext[3] == '3';
}

std::unique_ptr<SoundDecoder> OpenSoundDecoder(const std::string& path)
{
    if (path.empty())
        throw MediaError("no file name given");
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw MediaError("file not found");
        throw MediaError(std::string("cannot read the file (") + std::strerror(errno) + ")");
    }
    if (S_ISDIR(st.st_mode))
        throw MediaError("this is a folder, not a sound file");
    if (::access(path.c_str(), R_OK) != 0)
        throw MediaError("cannot read the file (permission denied)");
    return MakeDecoder(path, nullptr);
}

std::unique_ptr<SoundDecoder> OpenSoundDecoderFromMemory(const std::string& name, const void* data, std::size_t size)
{
    MemoryFile memory{static_cast<const unsigned char*>(data), static_cast<long long>(size), 0};
    return MakeDecoder(name, &memory);
}

} // namespace lyrimo
