#pragma once
// The picture of a video song: decoded on a worker of its own, a short queue of frames
// ahead, each frame scaled to the size it is shown at with its aspect kept (black
// bars). No Qt here: a frame is 0xffRRGGBB words, as the window's surface holds them.

#include <cstdint>
#include <memory>
#include <string>

namespace lyrimo {

struct VideoFrame {
    const std::uint32_t* pixels = nullptr; // width x height words, rows one after another
    int width = 0;
    int height = 0;
    long long timeMs = 0; // when the frame is due, in the file's time
};

class SongPicture {
public:
    virtual ~SongPicture();

    // False for a file with sound and no picture (shown as a black lyrics area).
    virtual bool HasPicture() const = 0;
    // The size the frames are shown at from now on; frames queued at another size are
    // scaled again or dropped, never shown at the wrong size.
    virtual void SetTarget(int width, int height) = 0;
    // Moves to `ms` in the file's time: decodes from the key frame before it without
    // showing, so the next frame given is the one showing at `ms`.
    virtual void Seek(long long ms) = 0;
    // The latest frame due at `ms`, when it differs from the frame given last; frames
    // passed over are dropped (counted in Dropped). Null when nothing new is due. The
    // frame stays valid until the next call.
    virtual const VideoFrame* FrameAt(long long ms) = 0;
    // Frames decoded and never shown because a later one was due first.
    virtual long long Dropped() const = 0;
};

// Opens the picture of the video song `path` (a byte path); throws MediaError with a
// plain-words reason when the file cannot be read.
std::unique_ptr<SongPicture> OpenSongPicture(const std::string& path);

} // namespace lyrimo
