// Figures of levelling:
//   level-spread-lu          six songs made with sox (music-like signals of different
//                            crest factors, their loudness spread over 24 dB), measured by
//                            the loudness worker and played levelled by the player on
//                            SDL's disk driver; each played output measured with FFmpeg's
//                            ebur128 filter: the largest loudness minus the smallest
//   level-clipped-samples    samples at full scale in those six outputs
//   loudness-scan-vs-ffmpeg  time the loudness worker takes to measure ten 3-minute MP3
//                            songs, divided by that of `ffmpeg -af ebur128=peak=sample` on
//                            the same files one after another; median of three rounds.
//                            The worker runs at the idle priority, so ffmpeg is run at it
//                            too (`chrt --idle 0 ionice -c 3`): both get what the machine
//                            leaves. The CPU times of both go to stderr.
//   level-cpu-pct            extra CPU of a song played with levelling on (its gain applied,
//                            the worker waiting with songs to measure) over the same song
//                            with levelling off, percent of one core over the song's
//                            length; median of three pairs
// Figure lines go to stdout, everything else to stderr.

#include "library/levelling.h"
#include "player/loudness_worker.h"
#include "player/media_player.h"
#include "player/sdl_sound_device.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

double Seconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double CpuSelf() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u);
}
double CpuChildren() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return Seconds(u);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The integrated loudness FFmpeg's ebur128 filter gives a raw float stereo file.
double FfmpegLoudness(const std::string& raw) {
    const std::string command = "ffmpeg -hide_banner -nostats -nostdin -f f32le -ar 44100 -ac 2 -i '" + raw +
                                "' -af ebur128=peak=sample -f null - 2>&1 | awk '/Integrated loudness/{f=1} f && "
                                "$1==\"I:\"{print $2; exit}'";
    FILE* pipe = popen(command.c_str(), "r");
    double lufs = NAN;
    if (pipe) {
        if (std::fscanf(pipe, "%lf", &lufs) != 1) lufs = NAN;
        pclose(pipe);
    }
    return lufs;
}

long ClippedSamples(const std::string& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> buf(1 << 16);
    long clipped = 0;
    while (in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size() * sizeof(float))) || in.gcount()) {
        const std::size_t n = std::size_t(in.gcount()) / sizeof(float);
        for (std::size_t i = 0; i < n; ++i) clipped += std::abs(buf[i]) >= 1.0f;
    }
    return clipped;
}

// Plays `mp3` to its end at `gain` on SDL's disk driver into `raw`, faster than real
// time (the driver waits 2 ms per 512-frame buffer).
void PlayToFile(const std::string& mp3, float gain, const std::string& raw) {
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    lyrimo::MediaPlayer player(std::make_shared<lyrimo::SdlSoundDevice>());
    player.SetNotifyPoster([&](std::function<void()>) {
        std::lock_guard lock(mutex);
        ended = true;
        cv.notify_all();
    });
    player.SetGain(gain);
    player.FileName = mp3;
    player.Open();
    player.Play();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended; });
    lock.unlock();
    player.Close();
}

std::unique_ptr<lyrimo::LoudnessWorker> Worker(const std::string& appDir) {
    std::filesystem::remove_all(appDir);
    std::filesystem::create_directories(appDir);
    lyrimo::LoudnessWorker::Options options;
    options.appDir = appDir + "/";
    return std::make_unique<lyrimo::LoudnessWorker>(std::move(options));
}

bool MeasureAll(lyrimo::LoudnessWorker& worker, const std::vector<std::string>& songs) {
    worker.SetListed(songs);
    return worker.WaitUntil([&](const auto& p) { return p.idle && p.measured == songs.size(); }, 600s);
}

} // namespace

int main() {
    // LEVEL_BENCH_PARTS: any of "spread", "scan", "cpu" (all when unset).
    const char* parts = std::getenv("LEVEL_BENCH_PARTS");
    auto part = [&](const char* name) { return !parts || std::strstr(parts, name); };
    std::string scratch = (std::filesystem::temp_directory_path() / "lyrimo-level-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data())) return 1;
    setenv("SDL_AUDIODRIVER", "disk", 1);

    // Six songs, 20 s each: a chord, pink noise, plucked notes, drum-like bursts, a bass
    // line and brown noise, each brought to its own level.
    const char* const kinds[][2] = {
        {"-3", "synth 20 sine 220 synth sine mix 277 synth sine mix 330 tremolo 5 40"},
        {"-20", "synth 20 pinknoise tremolo 2 60"},
        {"-2", "synth 0.5 pluck 220 fade 0 0.5 0.4 repeat 39"},
        {"-3", "synth 0.08 whitenoise fade 0 0.08 0.07 pad 0 0.17 repeat 79"},
        {"-12", "synth 20 square 55 vol 0.3 lowpass 400 tremolo 1 30"},
        {"-20", "synth 20 brownnoise highpass 60 tremolo 3 50"},
    };
    std::vector<std::string> songs;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const std::string wav = scratch + "/song" + std::to_string(i) + ".wav";
        const std::string mp3 = scratch + "/song" + std::to_string(i) + ".mp3";
        if (!Run("sox -n -r 44100 -c 2 -b 16 " + wav + " " + kinds[i][1] + " norm " + kinds[i][0] +
                 " 2>/dev/null && lame --quiet -b 192 " + wav + " " + mp3 + " >&2"))
            return 1;
        std::filesystem::remove(wav);
        songs.push_back(mp3);
    }
    auto worker = Worker(scratch + "/app");
    if (!MeasureAll(*worker, songs)) return 1;
    std::vector<double> gains;
    for (const std::string& mp3 : songs) {
        const auto song = worker->Find(mp3);
        if (!song) return 1;
        gains.push_back(lyrimo::LevelGainDb(*song, lyrimo::kDefaultTargetLufs));
        std::fprintf(stderr, "level song %s: %.2f LUFS, peak %.2f dBFS, gain %+.2f dB\n",
                     std::filesystem::path(mp3).filename().c_str(), song->lufs, song->peakDb, gains.back());
    }
    worker.reset();

    if (part("spread")) {
        double low = 1e9, high = -1e9;
        long clipped = 0;
        for (std::size_t i = 0; i < songs.size(); ++i) {
            const std::string raw = scratch + "/out" + std::to_string(i) + ".raw";
            PlayToFile(songs[i], lyrimo::LinearGain(gains[i]), raw);
            const double heard = FfmpegLoudness(raw);
            const long c = ClippedSamples(raw);
            std::fprintf(stderr, "level song %zu played: %.1f LUFS, %ld samples at full scale\n", i, heard, c);
            if (std::isnan(heard)) return 1;
            low = std::min(low, heard);
            high = std::max(high, heard);
            clipped += c;
            std::filesystem::remove(raw);
        }
        std::printf("level-spread-lu %.2f\n", high - low);
        std::printf("level-clipped-samples %ld\n", clipped);
    }

    if (part("scan")) {
        // Ten 3-minute songs, each of its own sound.
        std::vector<std::string> longSongs;
        const char* const textures[] = {"pinknoise", "brownnoise", "whitenoise lowpass 3000",
                                        "sine 220 synth sine mix 330", "square 110 lowpass 1000"};
        for (int i = 0; i < 10; ++i) {
            const std::string wav = scratch + "/long" + std::to_string(i) + ".wav";
            const std::string mp3 = scratch + "/long" + std::to_string(i) + ".mp3";
            if (!Run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 180 " + textures[i % 5] + " tremolo " +
                     std::to_string(1 + i) + " 50 norm -" + std::to_string(2 + 2 * i) +
                     " 2>/dev/null && lame --quiet -q 7 -b 128 " + wav + " " + mp3 + " >&2"))
                return 1;
            std::filesystem::remove(wav);
            longSongs.push_back(mp3);
        }
        // The worker's own priority is best effort; so is ffmpeg's.
        std::string idle = "chrt --idle 0 ionice -c 3 ";
        if (!Run(idle + "true")) {
            std::fprintf(stderr, "loudness scan: ffmpeg runs at the normal priority (chrt or ionice refused)\n");
            idle.clear();
        }
        std::vector<double> ratios;
        for (int round = 0; round < 3; ++round) {
            auto scan = Worker(scratch + "/scan");
            const double cpu0 = CpuSelf();
            const auto wall0 = Clock::now();
            if (!MeasureAll(*scan, longSongs)) return 1;
            const double ours = CpuSelf() - cpu0;
            const double oursWall = std::chrono::duration<double>(Clock::now() - wall0).count();
            scan.reset();
            const double child0 = CpuChildren();
            const auto wall1 = Clock::now();
            for (const std::string& song : longSongs)
                if (!Run(idle + "ffmpeg -hide_banner -nostats -nostdin -i " + song +
                         " -af ebur128=peak=sample -f null - >/dev/null 2>&1"))
                    return 1;
            const double theirs = CpuChildren() - child0;
            const double theirsWall = std::chrono::duration<double>(Clock::now() - wall1).count();
            std::fprintf(stderr,
                         "loudness scan round %d: worker %.2f s (%.2f s CPU), ffmpeg %.2f s (%.2f s CPU), "
                         "CPU ratio %.3f\n",
                         round + 1, oursWall, ours, theirsWall, theirs, ours / theirs);
            ratios.push_back(oursWall / theirsWall);
        }
        std::printf("loudness-scan-vs-ffmpeg %.3f\n", Median(ratios));
    }

    if (part("cpu")) {
        // The same 20-second song played with levelling off and on, in turns.
        std::vector<double> extra;
        const double songSeconds = 20.0;
        for (int pair = 0; pair < 3; ++pair) {
            const double cpu0 = CpuSelf();
            PlayToFile(songs[0], 1.0f, scratch + "/off.raw");
            const double off = CpuSelf() - cpu0;
            auto waiting = Worker(scratch + "/busy");
            waiting->SetBusy(true); // a song plays: the worker waits with its songs
            waiting->SetListed(songs);
            const double cpu1 = CpuSelf();
            PlayToFile(songs[0], lyrimo::LinearGain(gains[0]), scratch + "/on.raw");
            const double on = CpuSelf() - cpu1;
            waiting.reset();
            std::fprintf(stderr, "level cpu pair %d: off %.3f s, on %.3f s\n", pair + 1, off, on);
            extra.push_back((on - off) / songSeconds * 100.0);
        }
        std::printf("level-cpu-pct %.3f\n", Median(extra));
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
