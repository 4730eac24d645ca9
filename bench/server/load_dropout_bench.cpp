// Sound under load: how much of a song breaks up while other programs keep every core
// busy, for Lyrimo's player and for two peers, mpv and ffplay, judged the same way.
//
// The benchmark starts a PulseAudio daemon of its own (a null sink, a private runtime
// folder and socket, as tests/sound_server does), makes a 30 s song with sox and lame
// (a noise and a swept tone on each channel: never silent inside, so any gap in it is
// a dropout) and, while 2 x (number of cores) busy loops run at the normal priority,
// plays it three ways through that daemon, recording the sink's monitor each time:
//   lyrimo  MediaPlayer on the SDL device, SDL's pulseaudio driver (our real player)
//   mpv     mpv --no-config --no-video --ao=pulse
//   ffplay  ffplay -nodisp -autoexit (SDL's pulseaudio driver)
// Each recording is counted by CountDropouts (tests/sound_server/sound_server.h): the
// silence between the song's first and last sound (runs of two or more frames of exact
// zeros on both channels, which is what the server plays, and what each of the three
// hands on, when a stream runs dry) plus the song frames that never came out (the
// recording is placed against the song by correlation, so a jump shows). Before the
// figures are trusted, the count is checked on each player's first recording with a
// 20 ms gap put in on purpose: inserted (20 ms more silence) and written over the song
// (20 ms of silence and 20 ms of the song lost); the benchmark fails when it sees
// anything else. The song's end is judged apart: a player may stop before its last
// buffer has been played (ffplay -autoexit does), which is not a break inside the song;
// stderr says how short each play ended.
//
// Two rounds, each with a daemon of its own:
//   normal  every thread of the daemon at the normal priority (no real-time, no nice)
//   rt      every thread of the daemon at SCHED_FIFO 5 (chrt), as a desktop's sound
//           server runs with its real-time helper
// Each round plays the three players in turn LOAD_DROPOUT_RUNS times (default 3),
// interleaved, and prints the medians (ms):
//   load-dropout-ms, load-dropout-mpv-ms, load-dropout-ffplay-ms, load-dropout-vs-mpv
//   rt-load-dropout-ms, rt-load-dropout-mpv-ms, rt-load-dropout-ffplay-ms, rt-load-dropout-vs-mpv
// *-vs-mpv is ours divided by mpv's; when mpv's is 0 it is divided by half a frame
// instead (0.011 ms): 0 when both are 0, and at least 2 when ours is not 0 while mpv's is.
// Per-run figures go to stderr. LOAD_DROPOUT_ROUNDS="normal" or "rt" runs one round only;
// LOAD_DROPOUT_SDL_FRAMES=N plays ours with SDL buffers of N frames, LOAD_DROPOUT_QUEUE_MS=N
// with a server queue of N ms (to see what each does). Exits 1, loudly, when a tool is missing, the daemon cannot be
// started or made real-time, or a recording is not the song in order (a jump with no
// silence before it counts as that).

#include "player/media_player.h"
#include "player/sdl_sound_device.h"
#include "sound_server/sound_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lyrimo::sound_server;

constexpr int kSongSeconds = 30;
constexpr int kRealTimePriority = 5;
constexpr long kGapFrames = kRate / 50;  // the 20 ms gap of the self-check

void Say(const std::string& what) { std::fprintf(stderr, "load_dropout_bench: %s\n", what.c_str()); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Ours divided by mpv's, by half a frame when mpv's is 0.
double VersusPeer(double ours, double peer) { return ours / std::max(peer, 500.0 / kRate); }

void RequireTools() {
    for (const char* tool : {"pulseaudio", "parecord", "sox", "lame", "mpv", "ffplay", "chrt", "sh"}) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            throw Failure(std::string(tool) + " not found (`make bench` installs the Debian packages it needs)");
    }
}

// 2 x the number of cores of busy loops at the normal priority; they end with this
// object, or with this process however it ends.
class BusyLoops {
public:
    explicit BusyLoops(const std::string& log) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < 2 * cores; ++i)
            loops_.push_back(std::make_unique<Child>(std::vector<std::string>{"sh", "-c", "while :; do :; done"}, log));
    }
    std::size_t Count() const { return loops_.size(); }

private:
    std::vector<std::unique_ptr<Child>> loops_;
};

struct Player {
    const char* name;
    std::function<void(const std::string& mp3, long lengthMs)> play;
};

void PlayLyrimo(const std::string& mp3, long lengthMs) {
    // LOAD_DROPOUT_SDL_FRAMES=N: SDL buffers of N frames instead of the device's own
    // size; LOAD_DROPOUT_QUEUE_MS=N: the server's queue for our stream (0: SDL's own, one
    // buffer), to see how much each matters.
    const char* frames = std::getenv("LOAD_DROPOUT_SDL_FRAMES");
    const char* queue = std::getenv("LOAD_DROPOUT_QUEUE_MS");
    lyrimo::MediaPlayer player(std::make_shared<lyrimo::SdlSoundDevice>(
        frames ? std::atoi(frames) : 512, queue ? std::atoi(queue) : lyrimo::SdlSoundDevice::kServerQueueMs));
    player.FileName = mp3;
    player.Open();
    player.Play();
    const auto deadline = Clock::now() + std::chrono::milliseconds(lengthMs) + std::chrono::seconds(30);
    while (player.IsPlaying()) {
        if (Clock::now() > deadline)
            throw Failure("lyrimo did not end the song within 30 s of its length");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail leaves the server
    player.Close();
}

void PlayPeer(const std::vector<std::string>& argv, const std::string& log, long lengthMs) {
    Child peer(argv, log);
    if (!peer.Wait(std::chrono::milliseconds(lengthMs) + std::chrono::seconds(30)))
        throw Failure(argv[0] + " failed or did not end within 30 s of the song's length:\n" + ReadText(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Plays the song on `player` and returns the monitor's recording of it.
std::vector<float> Record(const Player& player, const std::string& dir, const std::string& mp3, long lengthMs) {
    MonitorRecorder recorder(dir + "/parecord.log");
    // Let the recording run before the song starts, so its onset is in it.
    const auto ready = Clock::now() + std::chrono::seconds(5);
    while (recorder.Frames() < kRate / 5 && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    player.play(mp3, lengthMs);
    double frameZero = 0;
    return recorder.Finish(frameZero);
}

// The count must see a gap put in on purpose, in a real recording: 20 ms of silence
// inserted inside the song, and 20 ms of the song written over with silence.
void CheckTheCount(const char* name, const std::vector<float>& song, const std::vector<float>& rec,
                   const Dropouts& found) {
    const Stretch& longest = *std::max_element(found.stretches.begin(), found.stretches.end(),
                                               [](const Stretch& a, const Stretch& b) { return a.frames < b.frames; });
    const std::size_t at = std::size_t(longest.recorded + longest.frames / 2) * kChannels;
    std::vector<float> inserted = rec;
    inserted.insert(inserted.begin() + long(at), std::size_t(kGapFrames) * kChannels, 0.0f);
    std::vector<float> over = rec;
    std::fill_n(over.begin() + long(at), std::size_t(kGapFrames) * kChannels, 0.0f);
    const Dropouts a = CountDropouts(song, inserted, SongEnd::MayBeShort);
    const Dropouts b = CountDropouts(song, over, SongEnd::MayBeShort);
    const auto near = [](long got, long want) { return std::labs(got - want) <= 2; };
    const bool ok = near(a.silentFrames - found.silentFrames, kGapFrames) && a.lostFrames == found.lostFrames &&
                    near(b.silentFrames - found.silentFrames, kGapFrames) &&
                    near(b.lostFrames - found.lostFrames, kGapFrames);
    if (!ok)
        throw Failure(std::string("the dropout count does not see a 20 ms gap put in ") + name +
                      "'s recording: inserted, " + std::to_string(a.silentFrames - found.silentFrames) +
                      " more silent and " + std::to_string(a.lostFrames - found.lostFrames) +
                      " more lost frames; written over, " + std::to_string(b.silentFrames - found.silentFrames) +
                      " and " + std::to_string(b.lostFrames - found.lostFrames) + " (" + std::to_string(kGapFrames) +
                      " and 0, then " + std::to_string(kGapFrames) + " and " + std::to_string(kGapFrames) +
                      " expected)");
}

void RunRound(const std::string& prefix, bool realTime, const std::string& dir, const std::string& mp3,
              const std::vector<float>& song, long lengthMs, int runs, bool& checked) {
    std::filesystem::create_directory(dir);
    SoundServer server(dir, SoundServer::Priority::Normal);
    if (realTime)
        server.MakeRealTime(kRealTimePriority);
    Say(prefix + " round: the daemon's threads " + server.Scheduling());

    const std::vector<Player> players{
        {"lyrimo", PlayLyrimo},
        {"mpv",
         [&](const std::string& file, long ms) {
             PlayPeer({"mpv", "--no-config", "--no-video", "--no-terminal", "--ao=pulse", file}, dir + "/mpv.log", ms);
         }},
        {"ffplay",
         [&](const std::string& file, long ms) {
             PlayPeer({"ffplay", "-nodisp", "-autoexit", "-hide_banner", "-loglevel", "error", file},
                      dir + "/ffplay.log", ms);
         }},
    };
    std::vector<std::vector<double>> ms(players.size());
    {
        BusyLoops loops(dir + "/loops.log");
        Say(prefix + " round: " + std::to_string(loops.Count()) + " busy loops run");
        for (int run = 1; run <= runs; ++run) {
            std::string line = prefix + " run " + std::to_string(run) + ":";
            for (std::size_t p = 0; p < players.size(); ++p) {
                const std::vector<float> rec = Record(players[p], dir, mp3, lengthMs);
                Dropouts d;
                try {
                    d = CountDropouts(song, rec, SongEnd::MayBeShort);
                } catch (const Failure& e) {
                    throw Failure(std::string(players[p].name) + "'s recording: " + e.what());
                }
                if (!checked)
                    CheckTheCount(players[p].name, song, rec, d);
                ms[p].push_back(d.Ms());
                char part[400];
                std::snprintf(part, sizeof part,
                              " %s %.1f ms (%zu break(s): %.1f ms silent, %.1f ms lost; ended %.1f ms short%s%s)",
                              players[p].name, d.Ms(), d.stretches.size() - 1, d.silentFrames * 1000.0 / kRate,
                              d.lostFrames * 1000.0 / kRate, d.shortEndFrames * 1000.0 / kRate,
                              d.stretches.size() > 1 ? "; breaks at " : "", d.Where().c_str());
                line += part;
            }
            checked = true;
            Say(line);
        }
    }
    const double ours = Median(ms[0]), mpv = Median(ms[1]), ffplay = Median(ms[2]);
    const std::string p = realTime ? "rt-load-dropout" : "load-dropout";
    std::printf("%s-ms %.1f\n", p.c_str(), ours);
    std::printf("%s-mpv-ms %.1f\n", p.c_str(), mpv);
    std::printf("%s-ffplay-ms %.1f\n", p.c_str(), ffplay);
    std::printf("%s-vs-mpv %.2f\n", p.c_str(), VersusPeer(ours, mpv));
}

int Main() {
    RequireTools();
    const char* runsText = std::getenv("LOAD_DROPOUT_RUNS");
    const int runs = std::max(1, runsText ? std::atoi(runsText) : 3);

    const ScratchFolder scratch("lyrimo-load");
    const std::string& dir = scratch.Path();

    const std::string mp3 = MakeSong(dir, kSongSeconds);
    const std::vector<float> song = Decode(mp3);
    const long lengthMs = long(song.size() / kChannels) * 1000 / kRate;
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    // SDL would otherwise catch SIGINT and SIGTERM while a song is open, and the benchmark
    // would not end when asked to (its daemon, recorder and loops end with it).
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);

    // LOAD_DROPOUT_ROUNDS: the rounds to run, "normal rt" unless set.
    const char* roundsText = std::getenv("LOAD_DROPOUT_ROUNDS");
    const std::string rounds = roundsText ? roundsText : "normal rt";
    bool checked = false;
    if (rounds.find("normal") != std::string::npos)
        RunRound("normal", false, dir + "/normal", mp3, song, lengthMs, runs, checked);
    if (rounds.find("rt") != std::string::npos)
        RunRound("rt", true, dir + "/rt", mp3, song, lengthMs, runs, checked);
    return 0;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Main();
    } catch (const std::exception& e) {
        Say(e.what());
        return 1;
    }
}
