#include "video/song_picture.h"

namespace lyrimo {

SongPicture::~SongPicture() = default;

} // namespace lyrimo
