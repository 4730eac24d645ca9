#pragma once
// A video file opened with libavformat, from its path or from bytes in memory, and the
// time the sound and the picture of a song share. Used by the sound reader and by the
// picture; no FFmpeg type leaks past video/.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <string>

namespace lyrimo {

// AV_TIME_BASE as a time base (FFmpeg's AV_TIME_BASE_Q is a C compound literal).
constexpr AVRational kAvMicroseconds{1, AV_TIME_BASE};

// Bytes in memory read like a file through an AVIOContext.
struct VideoMemory {
    const unsigned char* data = nullptr;
    long long size = 0;
    long long at = 0;
};

// An opened container: the demuxer and, for bytes in memory, the reader under it.
class VideoFile {
public:
    // Opens `path`, or `memory` (`path` then only names it for the probe) when given,
    // and reads the streams' parameters. Throws MediaError "not a video file (...)".
    // `only` (AVMEDIA_TYPE_AUDIO for the sound's reader) lets an MP4 or MOV skip the
    // other streams' probe: their times are in the file's index, so the time zero is the
    // same, and the probe does not decode pictures it has no use for.
    VideoFile(const std::string& path, const VideoMemory* memory, AVMediaType only = AVMEDIA_TYPE_UNKNOWN);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    AVFormatContext* Format() const { return format_; }
    // The file's time zero, in AV_TIME_BASE units: the start the container gives (an
    // MPEG program stream's clock rarely starts at 0), else 0. A song's frame 0 of sound
    // and its first picture are both measured from it.
    long long Origin() const { return origin_; }

private:
    void Release();

    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    VideoMemory memory_;
    long long origin_ = 0;
};

// FFmpeg's text for an error code.
std::string AvErrorText(int code);

} // namespace lyrimo
