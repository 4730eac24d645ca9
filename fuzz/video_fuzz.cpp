// The reader of video songs, sound and picture: the input's first byte picks the name's
// extension (byte % 7: .mp4 .mkv .webm .avi .mov .mpg .m4v, which only helps the probe),
// the rest is the file, read from memory. A sound that opens is read to its end
// (bounded) and sought; a picture that opens is shown small, sought and shown again.
// Every frame given has the target's size and is opaque; memory stays bounded whatever
// the headers claim (the fuzzer's RSS limit catches it otherwise).

#include "fuzz_support.h"
#include "player/media_error.h"
#include "player/sound_decoder.h"
#include "video/song_picture.h"

#include <vector>

namespace {

using namespace lyrimo;

void CheckFrame(const VideoFrame* frame, int width, int height)
{
    if (!frame)
        return;
    FUZZ_CHECK(frame->width == width && frame->height == height && frame->pixels);
    FUZZ_CHECK((frame->pixels[0] >> 24) == 0xff);
    FUZZ_CHECK((frame->pixels[std::size_t(width) * std::size_t(height) - 1] >> 24) == 0xff);
}

void Sound(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<SoundDecoder> decoder;
    try {
        decoder = OpenSoundDecoderFromMemory(name, data, size);
    } catch (const MediaError&) {
        return;
    }
    FUZZ_CHECK(decoder->Channels() >= 1 && decoder->Channels() <= kMaxSoundChannels);
    FUZZ_CHECK(decoder->Rate() > 0);
    FUZZ_CHECK(decoder->Length() > 0);
    constexpr long kChunk = 4096;
    std::vector<float> buffer(std::size_t(kChunk) * std::size_t(decoder->Channels()));
    // A forged time stamp may promise hours of silence: the reading is bounded.
    const auto readOn = [&](long long limit) {
        long long total = 0;
        for (long n; total < limit && (n = decoder->Read(buffer.data(), kChunk)) > 0;) {
            FUZZ_CHECK(n <= kChunk);
            total += n;
        }
        return total;
    };
    readOn(1LL << 22);
    const long long length = decoder->Length();
    for (const long long frame : {length / 2, 0LL, length}) {
        if (decoder->Seek(frame))
            FUZZ_CHECK(readOn(4 * kChunk) <= length - frame);
    }
}

void Picture(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<SongPicture> picture;
    try {
        picture = OpenSongPictureFromMemory(name, data, size);
    } catch (const MediaError&) {
        return;
    }
    picture->SetTarget(48, 32);
    picture->WaitForFrame(0, 300);
    CheckFrame(picture->FrameAt(0), 48, 32);
    picture->WaitForFrame(500, 300);
    CheckFrame(picture->FrameAt(500), 48, 32);
    picture->Seek(250);
    picture->SetTarget(33, 50);
    picture->WaitForFrame(250, 300);
    CheckFrame(picture->FrameAt(250), 33, 50);
    FUZZ_CHECK(picture->Dropped() >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[] = {"song.mp4", "song.mkv", "song.webm", "song.avi",
                                        "song.mov", "song.mpg", "song.m4v"};
    const std::string name = names[data[0] % 7];
    Sound(name, data + 1, size - 1);
    Picture(name, data + 1, size - 1);
    return 0;
}
