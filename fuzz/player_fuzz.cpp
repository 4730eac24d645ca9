// The player on the null device: the input's first byte picks the file kind (even: MP3,
// odd: WAVE), the next eight bytes are commands, the rest is the sound file. The player
// opens it and runs the commands (play, move the device clock, seek, stop, close, open
// again, change the volume) and is then destroyed. A hang anywhere is a finding; so is a
// position past the track's length or more notifications than plays.

#include "fuzz_support.h"
#include "platform/wave_volume.h"
#include "player/media_error.h"
#include "player/media_player.h"
#include "player/null_sound_device.h"

#include <atomic>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lyrimo;
    constexpr std::size_t kCommands = 8;
    if (size < 1 + kCommands)
        return 0;
    const std::string path = lyrimo::fuzz::ScratchFolder() + (data[0] % 2 == 0 ? "/song.mp3" : "/song.wav");
    lyrimo::fuzz::WriteInput(path, data + 1 + kCommands, size - 1 - kCommands);

    waveOutSetVolume(kFullWaveVolume);
    auto device = std::make_shared<NullSoundDevice>();
    auto posted = std::make_shared<std::atomic<int>>(0);
    int plays = 0;
    {
        MediaPlayer player(device);
        player.SetNotifyPoster([posted](std::function<void()>) { ++*posted; });
        player.FileName = path;
        player.SetTimeFormatMilliseconds();
        try {
            player.Open();
        } catch (const MediaError&) {
            FUZZ_CHECK(!player.IsOpen());
            FUZZ_CHECK(!player.ErrorMessage().empty());
        }
        for (std::size_t i = 0; i < kCommands; ++i) {
            const std::uint8_t command = data[1 + i];
            const int arg = command >> 3;
            try {
                switch (command & 7) {
                case 0:
                    player.Play();
                    ++plays;
                    break;
                case 1:
                    device->Advance(long(arg) * 997 + 1);
                    break;
                case 2:
                    player.SetPosition(player.TrackLength() * arg / 31);
                    break;
                case 3:
                    player.Stop();
                    break;
                case 4:
                    player.Close();
                    break;
                case 5:
                    player.Open();
                    break;
                case 6:
                    device->Advance(long(arg) * 44100 / 4 + 1);
                    break;
                default:
                    waveOutSetVolume(std::uint32_t(arg) * 0x08421084u);
                    break;
                }
            } catch (const MediaError&) {
                FUZZ_CHECK(!player.ErrorMessage().empty());
            }
            const long position = player.Position();
            FUZZ_CHECK(position >= 0);
            if (player.IsOpen())
                FUZZ_CHECK(position <= player.TrackLength());
        }
    }
    FUZZ_CHECK(*posted <= plays);
    waveOutSetVolume(kFullWaveVolume);
    return 0;
}
