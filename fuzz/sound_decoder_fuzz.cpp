// The sound decoders: the input's first byte picks the reader (even: a ".mp3" name for
// libmpg123, odd: a ".wav" name for libsndfile), the rest is the file, read from memory
// (through the file it would spend most of its time in system calls). A file that opens
// is read to its end, then sought and read again; reads never hand out more than asked.

#include "fuzz_support.h"
#include "player/media_error.h"
#include "player/sound_decoder.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lyrimo;
    if (size < 1)
        return 0;
    const std::string name = data[0] % 2 == 0 ? "sound.mp3" : "sound.wav";

    std::unique_ptr<SoundDecoder> decoder;
    try {
        decoder = OpenSoundDecoderFromMemory(name, data + 1, size - 1);
    } catch (const MediaError&) {
        return 0;
    }
    FUZZ_CHECK(decoder->Channels() >= 1 && decoder->Channels() <= kMaxSoundChannels);
    FUZZ_CHECK(decoder->Rate() > 0);
    FUZZ_CHECK(decoder->Length() >= 0);

    constexpr long kChunk = 1024;
    static std::vector<float> buffer;
    buffer.assign(std::size_t(kChunk) * std::size_t(decoder->Channels()), 0.0f);
    // Reads stop at the end of the sound; a forged header may promise far more than the
    // file holds, so the reading is bounded by what the input could hold at most.
    const auto readOn = [&](long long limit) {
        long long total = 0;
        for (long n; total < limit && (n = decoder->Read(buffer.data(), kChunk)) > 0;) {
            FUZZ_CHECK(n <= kChunk);
            total += n;
        }
        return total;
    };
    const long long bound = 64LL * 1024 * 1024;
    readOn(bound);
    const long long length = decoder->Length();
    for (const long long frame : {length / 2, 0LL, length}) {
        if (decoder->Seek(frame))
            readOn(8 * kChunk);
    }
    return 0;
}
