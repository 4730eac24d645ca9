// Plays a song through a real sound server and checks what left it.
//
// The program starts its own PulseAudio daemon (no configuration file, a private
// runtime folder, a null sink at 44,100 Hz, the native protocol on a private socket),
// plays an MP3 through MediaPlayer on the SDL device with SDL's pulseaudio driver, and
// records the null sink's monitor with parecord. It then checks that the sound that
// left the server is the song's (per channel, by cross-correlation with the song as our
// decoder reads it, and at the song's level), and measures how far Position() was
// from the sound the server played at the moment it was read.
//
// When the sound played: the monitor hands on each block as the sink renders it, and
// parecord asks for 2 ms blocks, so a frame reaches us at most a couple of
// milliseconds after the server played it. The earliest arrival over all blocks
// (arrival time less the block's end frame / rate) fixes the wall-clock time of
// recorded frame 0; every frame is then placed by its index, since the null sink runs
// on the system clock.
//
// Prints "server-position-error-ms X" (the mean distance between Position() and the
// sound played, while the song played), "server-position-error-max-ms X" and
// "server-dropout-ms X" (silence the server played inside the song because the stream
// ran dry, plus song frames it threw away) and "server-play-latency-ms X" (from Play()
// to the first frame of the song handed to the device, through the server's stream);
// progress, and how far Position() ran ahead on the mean, go to stderr. Exits 1,
// loudly, when the server cannot be started or the sound is not the song's: it never
// skips. Built as a test (tests/sound_server) and as a benchmark (bench/server).

#include "player/media_player.h"
#include "player/sdl_sound_device.h"
#include "sound_server/sound_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lyrimo::sound_server;

// Says on stderr what the test does next, so a run stopped by its time limit shows
// where it stood.
void Step(const char* what) {
    std::fprintf(stderr, "sound server test: %s\n", what);
}

struct Played {
    std::vector<std::pair<double, long>> positions;  // (wall-clock time, Position())
    long length = 0;
    double startMs = 0;  // from Play() to the first frame of sound handed to the device
};

// The SDL device, noting when the first frame of sound is handed to it.
class FirstSoundDevice final : public lyrimo::SoundDevice {
public:
    void Open(const lyrimo::SoundFormat& format, PullCallback pull) override {
        inner_.Open(format, [this, pull](float* out, int frames) {
            const Pulled got = pull(out, frames);
            if (got.frames > 0 && first_.load() == 0)
                first_ = Seconds(Clock::now());
            return got;
        });
    }
    void Start() override { inner_.Start(); }
    void Pause() override { inner_.Pause(); }
    void Close() override { inner_.Close(); }
    long OutputDelayFrames() const override { return inner_.OutputDelayFrames(); }
    double First() const { return first_.load(); }

private:
    lyrimo::SdlSoundDevice inner_;
    std::atomic<double> first_{0};
};

Played PlaySong(const std::string& mp3, MonitorRecorder& recorder) {
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    Played played;
    auto device = std::make_shared<FirstSoundDevice>();
    lyrimo::MediaPlayer player(device);
    player.FileName = mp3;
    Step("opening the song on SDL's pulseaudio driver");
    player.Open();
    played.length = player.TrackLength();
    // Let the recording run before the song starts, so its onset is in it.
    const auto ready = Clock::now() + std::chrono::seconds(5);
    while (recorder.Frames() < kRate / 5 && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Step("playing");
    const double play = Seconds(Clock::now());
    player.Play();
    const auto deadline = Clock::now() + std::chrono::milliseconds(played.length) + std::chrono::seconds(30);
    while (player.IsPlaying()) {
        const auto before = Clock::now();
        const long position = player.Position();
        const auto after = Clock::now();
        played.positions.emplace_back((Seconds(before) + Seconds(after)) / 2, position);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (Clock::now() > deadline)
            throw Failure("the song did not end within 30 s of its length");
    }
    played.startMs = (device->First() - play) * 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail leaves the server
    Step("closing the player");
    player.Close();
    return played;
}

int Main() {
    const ScratchFolder scratch("lyrimo-sound-server");
    const std::string& dir = scratch.Path();

    const std::string mp3 = MakeSong(dir, 3);
    const std::vector<float> song = Decode(mp3);

    Step("starting the PulseAudio daemon");
    SoundServer server(dir);
    Played played;
    std::vector<float> rec;
    double frameZero = 0;
    {
        MonitorRecorder recorder(dir + "/parecord.log");
        played = PlaySong(mp3, recorder);
        Step("stopping the recorder");
        rec = recorder.Finish(frameZero);
        Step("comparing");
    }

    // The sound that left the server is the song's: each channel, in order, at its own
    // level. Dropouts (the stream ran dry, as it may on a busy machine) are counted.
    const Dropouts dropouts = CountDropouts(song, rec);
    std::fprintf(stderr, "sound server test: the server played the song in %zu stretch(es); %ld frames of silence came between them, "
                "%ld song frames were dropped\n",
                dropouts.stretches.size(), dropouts.silentFrames, dropouts.lostFrames);
    std::printf("server-dropout-ms %.1f\n", dropouts.Ms());

    // Position() against the song frame the server was playing at the same moment, while
    // the song played.
    const PositionError error =
        MeasurePositionError(played.positions, dropouts, frameZero, played.length, [](double) { return true; });
    if (error.readings < 10)
        throw Failure("too few readings of Position() while the song played");
    std::printf("server-position-error-ms %.1f\n", error.meanMs);
    std::printf("server-position-error-max-ms %.1f\n", error.maxMs);
    std::printf("server-play-latency-ms %.1f\n", played.startMs);
    std::fprintf(stderr, "sound server test: Position() ran %.1f ms ahead of the sound played, on the mean\n",
                 error.biasMs);
    return 0;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sound server test: %s\n", e.what());
        return 1;
    }
}
