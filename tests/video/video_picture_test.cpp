// The picture of a video song: the frame given at a time is the one showing then (read
// back from the blocks drawn into it), through seeks; its aspect is kept with black bars
// at any target; a new target scales the same frame again; late frames are dropped and
// counted.

#include "player/media_error.h"
#include "video/song_picture.h"
#include "video_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace lyrimo {
namespace {

using test::TempDir;

constexpr const char* kMp4 = "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac";

class PictureTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        mp4_ = test::MakeVideoSong(*dir_, "song.mp4", kMp4, 44100, 6);
    }
    static void TearDownTestSuite() { delete dir_; }

    // The frame FrameAt gives at `ms` once the worker has it ready.
    static const VideoFrame* Due(SongPicture& picture, long long ms)
    {
        EXPECT_TRUE(picture.WaitForFrame(ms, 10000)) << "at " << ms;
        return picture.FrameAt(ms);
    }
    // The number drawn into a frame shown full size at the fixture's size, or -1.
    static int Number(const VideoFrame* f)
    {
        return f ? test::ReadFrameNumber(f->pixels, f->width, 0, 0, double(f->width) / test::kFixtureWidth) : -1;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::string mp4_;
};

TEST_F(PictureTest, GivesTheFrameShowingAtEachTimeThroughSeeks)
{
    auto picture = OpenSongPicture(mp4_);
    ASSERT_TRUE(picture->HasPicture());
    // Playing on: each time gives the frame whose 40 ms it falls in, once.
    long long last = -1;
    for (long long ms : {0LL, 39LL, 40LL, 41LL, 79LL, 130LL, 1000LL, 1999LL}) {
        SCOPED_TRACE("at " + std::to_string(ms));
        const VideoFrame* f = Due(*picture, ms);
        if (ms / 40 == last) {
            EXPECT_EQ(f, nullptr);  // nothing new is due
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->timeMs, ms / 40 * 40);
        EXPECT_EQ(Number(f), ms / 40);
        last = ms / 40;
    }
    // Seeks forward and back, to key frames (one a second) and between them: the next
    // frame given is the one showing at the seek's time, then playing goes on from it.
    for (long long ms : {4321LL, 500LL, 3000LL, 0LL, 5979LL}) {
        SCOPED_TRACE("seek to " + std::to_string(ms));
        picture->Seek(ms);
        const VideoFrame* f = Due(*picture, ms);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Number(f), ms / 40);
        if (ms + 40 < 6000) {
            EXPECT_EQ(Number(Due(*picture, ms + 40)), ms / 40 + 1);
        }
    }
}

TEST_F(PictureTest, KeepsTheAspectWithBlackBarsAndScalesTheSameFrameAgainForANewTarget)
{
    auto picture = OpenSongPicture(mp4_);
    picture->Seek(1000);
    // Wider than 4:3: bars left and right; taller: bars above and below.
    const struct {
        int width, height;
        int x, y;  // where the picture starts
        double scale;
    } targets[] = {{640, 240, 160, 0, 1.0}, {320, 480, 0, 120, 1.0}, {1366, 768, 171, 0, 3.2}, {100, 75, 0, 0, 0.3125}};
    bool first = true;
    for (const auto& t : targets) {
        SCOPED_TRACE(std::to_string(t.width) + " x " + std::to_string(t.height));
        picture->SetTarget(t.width, t.height);
        // The frame given last comes again at the new size, with no new frame due.
        const VideoFrame* f = Due(*picture, 1010);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->width, t.width);
        ASSERT_EQ(f->height, t.height);
        EXPECT_EQ(f->timeMs, 1000);
        if (t.scale >= 1) {
            EXPECT_EQ(test::ReadFrameNumber(f->pixels, f->width, t.x, t.y, t.scale), 25);
        }
        const auto at = [&](int x, int y) { return f->pixels[std::size_t(y) * std::size_t(t.width) + std::size_t(x)]; };
        for (std::size_t i = 0; i < std::size_t(t.width) * std::size_t(t.height); ++i)
            ASSERT_EQ(f->pixels[i] >> 24, 0xffu) << "pixel " << i;
        if (t.x > 0) {
            EXPECT_EQ(at(t.x / 2, t.height / 2), 0xff000000u);
            EXPECT_EQ(at(t.width - 1 - t.x / 2, t.height / 2), 0xff000000u);
        }
        if (t.y > 0) {
            EXPECT_EQ(at(t.width / 2, t.y / 2), 0xff000000u);
            EXPECT_EQ(at(t.width / 2, t.height - 1 - t.y / 2), 0xff000000u);
        }
        // The grey below the blocks reaches the picture's edges, and the bars stop there.
        const std::uint32_t grey = at(t.x + 1, t.height - t.y - 2);
        EXPECT_NEAR(double((grey >> 8) & 0xff), 128.0, 12.0);
        if (first) {
            EXPECT_EQ(picture->FrameAt(1010), nullptr);
        }
        first = false;
    }
}

// Pixels that are not square (a 320 x 240 picture shown at 16:9): the shape shown is
// the picture's, not its pixel count's.
TEST(Picture, KeepsTheShapeOfPixelsThatAreNotSquare)
{
    TempDir dir;
    const std::string song = test::MakeVideoSong(dir, "wide.mkv", std::string(kMp4) + " -aspect 16:9", 44100, 1);
    auto picture = OpenSongPicture(song);
    const struct {
        int width, height;
        int barTop;  // rows of black above the picture (and below)
    } targets[] = {{640, 360, 0}, {640, 480, 60}};
    for (const auto& t : targets) {
        SCOPED_TRACE(std::to_string(t.width) + " x " + std::to_string(t.height));
        picture->SetTarget(t.width, t.height);
        const VideoFrame* f = nullptr;
        for (long long ms = 0; !f && ms < 1000; ms += 40)
            f = picture->WaitForFrame(ms, 10000) ? picture->FrameAt(ms) : nullptr;
        ASSERT_NE(f, nullptr);
        const auto grey = [&](int x, int y) { return ((f->pixels[std::size_t(y) * std::size_t(t.width) + std::size_t(x)] >> 8) & 0xff) > 100; };
        EXPECT_TRUE(grey(2, t.height / 2));
        EXPECT_TRUE(grey(t.width - 3, t.height / 2));
        EXPECT_TRUE(grey(t.width / 2, t.barTop + 200 * t.height / 480 + 2));
        if (t.barTop > 0) {
            EXPECT_FALSE(grey(t.width / 2, t.barTop - 3));
            EXPECT_FALSE(grey(t.width / 2, t.height - t.barTop + 2));
            EXPECT_TRUE(grey(t.width / 2, t.height - t.barTop - 3));
        }
    }
}

// The lyrics window's size as a second target: each frame given carries the same frame
// scaled to it too (aspect kept, black bars), through a change of that size while
// playing, and none once it is dropped.
TEST_F(PictureTest, ScalesEachFrameToTheSecondTargetTooUntilItIsDropped)
{
    auto picture = OpenSongPicture(mp4_);
    picture->SetTarget(320, 240);
    const struct {
        int width, height;
        int x;  // where the 4:3 picture starts
        double scale;
    } seconds[] = {{640, 360, 80, 1.5}, {1000, 600, 100, 2.5}};
    long long ms = 20;
    for (const auto& t : seconds) {
        SCOPED_TRACE(std::to_string(t.width) + " x " + std::to_string(t.height));
        picture->SetSecondTarget(t.width, t.height);
        for (int i = 0; i < 3; ++i, ms += 480) {
            const VideoFrame* f = Due(*picture, ms);
            ASSERT_NE(f, nullptr) << ms;
            EXPECT_EQ(Number(f), ms / 40);
            ASSERT_NE(f->secondPixels, nullptr) << ms;
            ASSERT_EQ(f->secondWidth, t.width);
            ASSERT_EQ(f->secondHeight, t.height);
            EXPECT_EQ(test::ReadFrameNumber(f->secondPixels, t.width, t.x, 0, t.scale), ms / 40) << ms;
            EXPECT_EQ(f->secondPixels[std::size_t(t.height / 2) * std::size_t(t.width) + std::size_t(t.x / 2)],
                      0xff000000u);
        }
    }
    picture->SetSecondTarget(0, 0);
    for (int i = 0; i < 3; ++i, ms += 480) {
        const VideoFrame* f = Due(*picture, ms);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Number(f), ms / 40);
        EXPECT_EQ(f->secondPixels, nullptr);
    }
}

TEST_F(PictureTest, DropsLateFramesAndCountsThem)
{
    auto picture = OpenSongPicture(mp4_);
    EXPECT_EQ(Number(Due(*picture, 0)), 0);
    EXPECT_EQ(picture->Dropped(), 0);
    // The caller comes back a second later: the frame due then is given, the 24 frames
    // in between never are.
    EXPECT_EQ(Number(Due(*picture, 1000)), 25);
    EXPECT_EQ(picture->Dropped(), 24);
    EXPECT_EQ(Number(Due(*picture, 1040)), 26);
    EXPECT_EQ(picture->Dropped(), 24);
}

// A seek far from a key frame may take longer than the frames it lands on last: when
// the caller comes back, later frames are due already. The frame at the seek's time is
// still the first one given (a start cue shows its own frame first); the ones after it
// that are late are dropped.
TEST_F(PictureTest, GivesTheFrameAtASeeksTimeFirstWhenLaterOnesAreDueAlready)
{
    auto picture = OpenSongPicture(mp4_);
    picture->Seek(2410);
    EXPECT_EQ(Number(Due(*picture, 2530)), 60);
    EXPECT_EQ(Number(Due(*picture, 2530)), 63);
    EXPECT_EQ(picture->Dropped(), 2);
}

// Other containers and codecs: after each seek the frame given is the one showing at
// the time, and its number goes with its time (a container may start the picture a few
// milliseconds after its time zero, the same for every frame).
class PictureContainers : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(PictureContainers, SeeksGiveTheFrameShowingAtTheTime)
{
    TempDir dir;
    const std::string song = test::MakeVideoSong(dir, GetParam().first, GetParam().second, 48000, 3);
    auto picture = OpenSongPicture(song);
    ASSERT_TRUE(picture->HasPicture());
    long long offset = -1;
    for (long long ms : {1500LL, 2345LL, 620LL, 2960LL, 100LL}) {
        SCOPED_TRACE("seek to " + std::to_string(ms));
        picture->Seek(ms);
        ASSERT_TRUE(picture->WaitForFrame(ms, 10000));
        const VideoFrame* f = picture->FrameAt(ms);
        ASSERT_NE(f, nullptr);
        EXPECT_LE(f->timeMs, ms);
        EXPECT_LT(ms - f->timeMs, 40);
        const int number = test::ReadFrameNumber(f->pixels, f->width, 0, 0, 1.0);
        if (offset < 0)
            offset = f->timeMs - 40LL * number;
        EXPECT_EQ(f->timeMs - 40LL * number, offset);
        EXPECT_LT(offset, 40);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, PictureContainers,
    testing::Values(std::pair{"song.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus"},
                    std::pair{"song.avi", "-c:v mpeg4 -g 25 -c:a mp2"},
                    std::pair{"song.mpg", "-c:v mpeg1video -g 25 -c:a mp2 -f mpeg"}),
    [](const testing::TestParamInfo<std::pair<const char*, const char*>>& param) {
        const std::string name = param.param.first;
        return name.substr(name.find('.') + 1);
    });

TEST(Picture, SoundWithoutPictureHasNone)
{
    TempDir dir;
    const std::string path = dir / "sound only.mp4";
    test::RunFfmpeg(test::Tone(44100, 1) + " -c:a aac '" + path + "'");
    auto picture = OpenSongPicture(path);
    EXPECT_FALSE(picture->HasPicture());
    picture->SetTarget(640, 480);
    picture->Seek(500);
    EXPECT_TRUE(picture->WaitForFrame(500, 100));
    EXPECT_EQ(picture->FrameAt(500), nullptr);
}

} // namespace
} // namespace lyrimo
