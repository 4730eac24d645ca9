// The readers behind the player: exact MP3 lengths and seeks, errors in plain words.

#include "player/media_error.h"
#include "player/sound_decoder.h"
#include "sound_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace lyrimo {
namespace {

using test::DecodeAll;
using test::TempDir;

struct Fixture {
    int rate;
    int channels;
    long frames;  // odd counts on purpose: none is a whole number of MP3 frames
};

class Mp3Exactness : public testing::TestWithParam<Fixture> {};

TEST_P(Mp3Exactness, LengthAndSeeksAreSampleExact)
{
    const Fixture f = GetParam();
    TempDir dir;
    const std::string wav = test::MakeWav(dir, "tone.wav", f.rate, f.channels, f.frames);
    const std::string mp3 = test::EncodeMp3(wav, dir / "tone.mp3");

    // The WAV's own count is the truth; the MP3 must give exactly as many frames.
    ASSERT_EQ(OpenSoundDecoder(wav)->Length(), f.frames);
    auto decoder = OpenSoundDecoder(mp3);
    EXPECT_EQ(decoder->Rate(), f.rate);
    EXPECT_EQ(decoder->Channels(), f.channels);
    EXPECT_EQ(decoder->Length(), f.frames);
    const std::vector<float> whole = DecodeAll(mp3);
    ASSERT_EQ(long(whole.size()), f.frames * f.channels);

    // After a seek the decoder hands out exactly the samples of a decode from 0.
    const long mp3Frame = f.rate > 32000 ? 1152 : 576;
    for (long long at : {0L, 1L, mp3Frame - 1, mp3Frame, 3 * mp3Frame + 7, f.frames / 2 + 3, f.frames - 5,
                         f.frames}) {
        SCOPED_TRACE("seek to " + std::to_string(at));
        const std::vector<float> tail = DecodeAll(mp3, at);
        ASSERT_EQ(tail.size(), whole.size() - std::size_t(at * f.channels));
        EXPECT_TRUE(test::SameSound(tail, whole, std::size_t(at * f.channels)));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp3Exactness,
                         testing::Values(Fixture{44100, 2, 100001}, Fixture{22050, 1, 33333},
                                         Fixture{48000, 2, 50000}));

TEST(SoundDecoder, ExtensionPicksTheReaderInAnyCase)
{
    TempDir dir;
    const std::string wav = test::MakeWav(dir, "tone.wav", 44100, 2, 20000);
    const std::string mp3 = test::EncodeMp3(wav, dir / "tone.mp3");
    std::filesystem::copy_file(mp3, dir / "LOUD.MP3");
    std::filesystem::copy_file(wav, dir / "wave.Wav");
    EXPECT_EQ(OpenSoundDecoder(dir / "LOUD.MP3")->Length(), 20000);
    // Paths are bytes: a name that is not UTF-8 opens all the same.
    std::filesystem::copy_file(mp3, dir / "caf\xe9.mp3");
    EXPECT_EQ(OpenSoundDecoder(dir / "caf\xe9.mp3")->Length(), 20000);
    EXPECT_EQ(OpenSoundDecoder(dir / "wave.Wav")->Length(), 20000);
    EXPECT_TRUE(HasMp3Extension("a.mP3"));
    EXPECT_FALSE(HasMp3Extension("a.mp3.zip"));
    EXPECT_FALSE(HasMp3Extension("mp3"));
}

TEST(SoundDecoder, WavSamplesComeThroughLibsndfile)
{
    TempDir dir;
    const std::string wav = test::MakeWav(dir, "tone.wav", 44100, 2, 5000);
    const std::vector<float> samples = DecodeAll(wav);
    ASSERT_EQ(samples.size(), 10000u);
    // 16-bit PCM read as float: multiples of 1/32768 within [-1, 1).
    for (float s : samples)
        ASSERT_EQ(s * 32768.0f, float(int(s * 32768.0f)));
    EXPECT_EQ(DecodeAll(wav, 4000).size(), 2000u);
}

TEST(SoundDecoder, UnreadableFilesSayWhyInPlainWords)
{
    TempDir dir;
    test::WriteFile(dir / "text.mp3", "this is a shopping list, not a song\n");
    test::WriteFile(dir / "empty.mp3", "");
    test::WriteFile(dir / "text.wav", "this is not a wave file either\n");
    std::filesystem::create_directory(dir / "folder.mp3");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir / "text.mp3", "not an MP3 file"},
        {dir / "empty.mp3", "not an MP3 file"},
        {dir / "missing.mp3", "file not found"},
        {dir / "missing.wav", "file not found"},
        {dir / "nofolder/x.mp3", "file not found"},
        {dir / "folder.mp3", "this is a folder, not a sound file"},
        {"", "no file name given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            OpenSoundDecoder(c.path);
            ADD_FAILURE() << "opened";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    try {
        OpenSoundDecoder(dir / "text.wav");
        ADD_FAILURE() << "opened";
    } catch (const MediaError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("not a sound file (", 0), 0u) << e.what();
    }
}

TEST(SoundDecoder, TruncatedMp3PlaysWhatIsThereWithAnHonestLength)
{
    TempDir dir;
    const std::string wav = test::MakeWav(dir, "tone.wav", 44100, 2, 88200);
    const std::string mp3 = test::EncodeMp3(wav, dir / "tone.mp3");
    const std::string bytes = test::ReadBytes(mp3);
    const std::vector<float> whole = DecodeAll(mp3);

    test::WriteFile(dir / "cut.mp3", bytes.substr(0, bytes.size() / 2));
    auto decoder = OpenSoundDecoder(dir / "cut.mp3");
    EXPECT_GT(decoder->Length(), 88200 / 4);
    EXPECT_LT(decoder->Length(), 88200);
    const std::vector<float> cut = DecodeAll(dir / "cut.mp3");
    // The length is what the decoder really delivers, and that is the song's start,
    // in step with the whole file (the encoder's delay still comes off).
    EXPECT_EQ(long(cut.size()), decoder->Length() * 2);
    EXPECT_TRUE(test::SameSound(cut, whole));
    ASSERT_TRUE(decoder->Seek(20000));
    EXPECT_TRUE(test::SameSound(DecodeAll(dir / "cut.mp3", 20000), whole, 40000));

    // Cut inside the first audio frame: nothing to play.
    test::WriteFile(dir / "stub.mp3", bytes.substr(0, 300));
    EXPECT_THROW(OpenSoundDecoder(dir / "stub.mp3"), MediaError);
}

} // namespace
} // namespace lyrimo
