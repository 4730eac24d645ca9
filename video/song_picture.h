#pragma once
// The picture of a video song: decoded on a worker of its own, a short queue of frames
// ahead, each frame scaled to the size it is shown at with its aspect kept (black
// bars). No Qt here: a frame is 0xffRRGGBB words (Qt's RGB32, the window system's own
// order), which the window paints as they are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lyrimo {

struct VideoFrame {
    const std::uint32_t* pixels = nullptr; // width x height words, rows one after another
    int width = 0;
    int height = 0;
    long long timeMs = 0; // when the frame is due, in the file's time
    // The same frame at the second target (SetSecondTarget), for the lyrics window; null
    // while there is none, or the frame was queued before the second target changed.
    const std::uint32_t* secondPixels = nullptr;
    int secondWidth = 0;
    int secondHeight = 0;
};

class SongPicture {
public:
    virtual ~SongPicture();

    // False for a file with sound and no picture (shown as a black lyrics area).
    virtual bool HasPicture() const = 0;
    // The picture's shape as shown (its width over its height, its pixels' own aspect
    // included); 0 when unknown, and the frames are then taken as all picture.
    virtual double Shape() const { return 0; }
    // The size the frames are shown at from now on; frames queued at another size are
    // scaled again or dropped, never shown at the wrong size.
    virtual void SetTarget(int width, int height) = 0;
    // A second size each frame is also scaled to, on the same worker (the lyrics window
    // shows the picture at its own size); 0 x 0 ends it, and then no frame is scaled twice.
    virtual void SetSecondTarget(int width, int height) = 0;
    // Moves to `ms` in the file's time: decodes from the key frame before it without
    // showing, so the next frame given is the one showing at `ms`.
    virtual void Seek(long long ms) = 0;
    // The latest frame due at `ms`, when it differs from the frame given last; frames
    // passed over are dropped (counted in Dropped). Null when nothing new is due. The
    // frame's pixels (both sizes) stay valid until a later call gives another frame, or
    // the picture is destroyed, so the windows show them without a copy.
    virtual const VideoFrame* FrameAt(long long ms) = 0;
    // When the earliest frame not given yet is due (it may be due already), or -1 while
    // none is decoded: the caller need not look again before then.
    virtual long long NextFrameMs() const = 0;
    // Frames decoded and never shown because a later one was due first.
    virtual long long Dropped() const = 0;
    // Waits at most `timeoutMs` until the frame showing at `ms` is decoded and scaled
    // (a frame after it is queued, or the picture has ended); true when it is. For a
    // start that must show its first frame at once, and for tests.
    virtual bool WaitForFrame(long long ms, int timeoutMs) = 0;
};

// Where a picture of `shape` stands in a width x height frame: as large as fits with its
// aspect kept, centred, black bars around it (the whole frame for a shape of 0).
struct PicturePlace {
    int x = 0, y = 0, width = 0, height = 0;
};
PicturePlace PlacePicture(int width, int height, double shape);

// The largest picture believed (8K); a header that claims more is refused, and a
// target larger than this is shown at this size.
constexpr int kMaxPictureWidth = 7680;
constexpr int kMaxPictureHeight = 4320;

// Opens the picture of the video song `path` (a byte path); throws MediaError with a
// plain-words reason when the file cannot be read. Frames are first shown at the
// picture's own size until SetTarget.
std::unique_ptr<SongPicture> OpenSongPicture(const std::string& path);

// The same on a file's bytes in memory (they must stay while the picture reads them);
// `name` only helps the container's probe. Serves the fuzz harness.
std::unique_ptr<SongPicture> OpenSongPictureFromMemory(const std::string& name, const void* data, std::size_t size);

} // namespace lyrimo
