// The malformed video songs of tests/data/malformed/video (made by
// fuzz/make-malformed-video): what the sound reader and the picture make of each, and
// the plain-words reason of each refusal.

#include "player/media_error.h"
#include "player/sound_decoder.h"
#include "video/song_picture.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lyrimo {
namespace {

// The file of a stored harness input (its first byte only picks a name for the fuzzer).
std::string StoredSong(const test::TempDir& dir, const std::string& name)
{
    const std::string stored = std::string(std::getenv("LYRIMO_SOURCE_DIR")) + "/tests/data/malformed/video/" + name;
    std::ifstream in(stored, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_FALSE(bytes.empty()) << stored;
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes.substr(std::min<std::size_t>(1, bytes.size()));
    return path;
}

// "" when the sound opens and plays to its end, else the reason it is refused.
std::string SoundOutcome(const std::string& path, long long& length)
{
    try {
        auto decoder = OpenSoundDecoder(path);
        length = decoder->Length() * 1000 / decoder->Rate();
        std::vector<float> buffer(4096 * std::size_t(decoder->Channels()));
        long long read = 0;
        for (long n; (n = decoder->Read(buffer.data(), 4096)) > 0;)
            read += n;
        EXPECT_EQ(read, decoder->Length());
        return "";
    } catch (const MediaError& e) {
        return e.what();
    }
}

// "picture" with the frames it shows over its first second, "no picture", or the reason
// it is refused.
std::string PictureOutcome(const std::string& path, int& frames)
{
    try {
        auto picture = OpenSongPicture(path);
        if (!picture->HasPicture())
            return "no picture";
        picture->SetTarget(64, 48);
        for (long long ms = 0; ms < 1000; ms += 100) {
            EXPECT_TRUE(picture->WaitForFrame(ms, 10000));
            if (picture->FrameAt(ms))
                ++frames;
        }
        return "picture";
    } catch (const MediaError& e) {
        return e.what();
    }
}

TEST(MalformedVideo, EachFileGivesItsOutcome)
{
    const char* const kNotVideo = "not a video file (Invalid data found when processing input)";
    const struct {
        const char* file;
        const char* sound;   // "" when it plays
        long long soundMs;   // its length then
        const char* picture;
        int frames;          // frames shown in its first second (one each 100 ms)
    } cases[] = {
        // Cut at 60 %: the index comes first, so what is there plays, and then ends.
        {"truncated.mp4", "", 512, "picture", 5},
        {"truncated-before-its-index.mp4", kNotVideo, 0, kNotVideo, 0},
        {"no-video-stream.mp4", "", 1000, "no picture", 0},
        {"no-sound-stream.mkv", "no sound in the video file", 0, "picture", 10},
        {"zero-size-frames.avi", "", 1000, "the video's picture has no size", 0},
        {"huge-dimensions.avi", "", 1000, "the video's picture is too large (12000 x 9000, at most 7680 x 4320)", 0},
        {"absurd-dimensions.avi", "", 1000, "the video's picture has no size", 0},  // FFmpeg drops the size
        {"not-a-video.webm", kNotVideo, 0, kNotVideo, 0},
        {"empty.mov", kNotVideo, 0, kNotVideo, 0},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = StoredSong(dir, c.file);
        long long length = 0;
        int frames = 0;
        const std::string sound = SoundOutcome(path, length);
        const std::string picture = PictureOutcome(path, frames);
        EXPECT_EQ(sound, c.sound);
        EXPECT_EQ(length, c.soundMs);
        EXPECT_EQ(picture, c.picture);
        EXPECT_EQ(frames, c.frames);
    }
}

} // namespace
} // namespace lyrimo
