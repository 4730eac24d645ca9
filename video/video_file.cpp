/*
 * Opens a container from a path or from memory and finds its time zero. For memory, libavformat
 * pulls bytes through two callbacks that share one read position in the object's own VideoMemory.
 * Opening, stream selection and probing must run in that order, and each failure frees what was
 * acquired before it throws.
 */
#include "video/video_file.h"

#include "player/media_error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lyrimo {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

// Gives what is left when less than `count` remains: size 10, position 8, count 4 copies 2 bytes,
// and the next call reports the end.
int ReadMemory(void* opaque, std::uint8_t* out, int count)
{
    auto* m = static_cast<VideoMemory*>(opaque);
    const long long n = std::clamp<long long>(m->size - m->at, 0, count);
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy(out, m->data + m->at, std::size_t(n));
    m->at += n;
    return int(n);
}

std::int64_t SeekMemory(void* opaque, std::int64_t offset, int whence)
{
    auto* m = static_cast<VideoMemory*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return m->size;
    const long long from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
    // Compared without adding first, so a huge offset cannot overflow. With size 100 and position
    // 30, SEEK_CUR accepts -30 to 70; landing exactly on the end is allowed.
    if (offset < -from || offset > m->size - from)
        return -1;
    return m->at = from + offset;
}

} // namespace

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

VideoFile::VideoFile(const std::string& path, const VideoMemory* memory, AVMediaType only)
{
    // FFmpeg's own log would print a line for every broken packet of a damaged file;
    // what goes wrong reaches the user as a MediaError.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    format_ = avformat_alloc_context();
    if (!format_)
        throw MediaError("not a video file (out of memory)");
    if (memory) {
        // The callbacks keep a pointer to this member, so the caller's struct may go; the bytes it
        // points to must stay.
        memory_ = *memory;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        io_ = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, &memory_, ReadMemory, nullptr, SeekMemory) : nullptr;
        if (!io_) {
            av_free(buffer);
            avformat_free_context(format_);
            throw MediaError("not a video file (out of memory)");
        }
        format_->pb = io_;
    }
    // A broken file may claim streams without end; the probe reads a bounded amount.
    format_->max_streams = 64;
    const int opened = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (opened < 0) {
        // avformat_open_input frees the context on failure.
        format_ = nullptr;
        // A constructor that throws never runs the destructor, so the cleanup is called by hand.
        Release();
        throw MediaError("not a video file (" + AvErrorText(opened) + ")");
    }
    // Must come before the probe, which skips discarded streams. The demuxer's name is a
    // comma-separated list, hence the prefix match.
    if (only != AVMEDIA_TYPE_UNKNOWN && std::strncmp(format_->iformat->name, "mov,", 4) == 0)
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type != only)
                format_->streams[i]->discard = AVDISCARD_ALL;
    const int found = avformat_find_stream_info(format_, nullptr);
    if (found < 0) {
        Release();
        throw MediaError("not a video file (" + AvErrorText(found) + ")");
    }
    if (format_->start_time != AV_NOPTS_VALUE)
        origin_ = format_->start_time;
}

VideoFile::~VideoFile() { Release(); }

void VideoFile::Release()
{
    if (format_)
        avformat_close_input(&format_);
    if (io_) {
        // libavformat may have replaced the buffer, so the context's current one is freed, and
        // separately, as avio_context_free leaves it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

} // namespace lyrimo
