// Figure of the key change:
//   pitch-shift-cpu-pct  extra CPU of a one-minute song played at +3 against the same
//                        song at 0, in percent of one core (the song's whole decoding
//                        and shifting, pulled as fast as the player delivers it)
// Figure lines go to stdout, everything else to stderr.

#include "player/media_player.h"
#include "player/null_sound_device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr double kSongSeconds = 60;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of playing the whole song at `key`.
double PlayCpu(const std::string& path, int key)
{
    auto device = std::make_shared<lyrimo::NullSoundDevice>();
    lyrimo::MediaPlayer player(device);
    std::atomic<bool> ended{false};
    player.SetNotifyPoster([&](std::function<void()>) { ended = true; });
    player.SetKey(key);
    player.FileName = path;
    player.Open();
    const double start = CpuSeconds();
    player.Play();
    while (!ended)
        device->Advance(4410);
    const double used = CpuSeconds() - start;
    player.Close();
    return used;
}

} // namespace

int main()
{
    std::string scratch = (std::filesystem::temp_directory_path() / "lyrimo-key-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data()))
        return 1;
    const std::string wav = scratch + "/song.wav", mp3 = scratch + "/song.mp3";
    const std::string make = "sox -r 44100 -c 2 -n -b 16 " + wav
                             + " synth 60 sine 220 sine 330 pinknoise vol 0.3 >&2 && lame --quiet -b 128 " + wav + " "
                             + mp3 + " >&2";
    if (std::system(make.c_str()) != 0)
        return 1;
    // The better of three runs each, against the other work of the machine.
    double plain = 1e9, shifted = 1e9;
    for (int run = 0; run < 3; ++run) {
        plain = std::min(plain, PlayCpu(mp3, 0));
        shifted = std::min(shifted, PlayCpu(mp3, 3));
    }
    std::filesystem::remove_all(scratch);
    std::fprintf(stderr, "cpu seconds at 0: %.3f, at +3: %.3f\n", plain, shifted);
    std::printf("pitch-shift-cpu-pct %.2f\n", (shifted - plain) / kSongSeconds * 100);
    return 0;
}
