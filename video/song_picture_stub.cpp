// Stands in for the FFmpeg reader of pictures until it is built: every file is refused.
#include "player/media_error.h"
#include "video/song_picture.h"

namespace lyrimo {

std::unique_ptr<SongPicture> OpenSongPicture(const std::string&) {
    throw MediaError("video pictures cannot be read yet");
}

} // namespace lyrimo
