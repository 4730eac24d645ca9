/*
 * Fits a shape into a frame by shrinking one side and halving what is left over.
 */
#include "video/song_picture.h"

#include <algorithm>

namespace lyrimo {

SongPicture::~SongPicture() = default;

PicturePlace PlacePicture(int width, int height, double shape)
{
    int w = width, h = height;
    if (shape > 0 && width > 0 && height > 0) {
        // 1920 x 1080 at shape 4/3: 1.78 is wider, so w becomes 1440 and x 240.
        if (double(width) / height > shape)
            w = int(std::clamp(height * shape + 0.5, 1.0, double(width)));
        else
            h = int(std::clamp(width / shape + 0.5, 1.0, double(height)));
    }
    return PicturePlace{(width - w) / 2, (height - h) / 2, w, h};
}

} // namespace lyrimo
