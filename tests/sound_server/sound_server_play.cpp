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
// ran dry, plus song frames it threw away); progress goes to stderr. Exits 1,
// loudly, when the server cannot be started or the sound is not the song's: it never
// skips. Built as a test (tests/sound_server) and as a benchmark (bench/server).

#include "player/media_player.h"
#include "player/sdl_sound_device.h"
#include "player/sound_decoder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr const char* kSink = "lyrimo_out";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Says on stderr what the test does next, so a run stopped by its time limit shows
// where it stood.
void Step(const char* what) {
    std::fprintf(stderr, "sound server test: %s\n", what);
}

double Seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw Failure("command failed: " + command);
}

// A child process with stdout and stderr sent to a file (or stdout to a pipe). It is
// killed when this process ends in any way, so a test stopped by its time limit leaves
// no daemon behind.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& logPath, bool pipeStdout = false) {
        int fds[2] = {-1, -1};
        if (pipeStdout && ::pipe2(fds, O_CLOEXEC) != 0)
            throw Failure("cannot make a pipe: " + std::string(std::strerror(errno)));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int report[2];  // the child writes errno here when exec fails
        if (::pipe2(report, O_CLOEXEC) != 0)
            throw Failure("cannot make a pipe: " + std::string(std::strerror(errno)));
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to exec.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            const int in = ::open("/dev/null", O_RDONLY);
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(in, 0);
            ::dup2(pipeStdout ? fds[1] : log, 1);
            ::dup2(log, 2);
            ::execvp(args[0], args.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(report[1]);
        if (pipeStdout)
            ::close(fds[1]);
        int error = 0;
        const bool failed = pid_ < 0 || ::read(report[0], &error, sizeof error) == ssize_t(sizeof error);
        if (pid_ < 0)
            error = errno;
        ::close(report[0]);
        if (failed) {
            if (pid_ > 0)
                ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            if (pipeStdout)
                ::close(fds[0]);
            throw Failure("cannot start " + argv[0] + ": " + std::strerror(error) +
                          " (is the Debian package installed? `make test` installs it)");
        }
        out_ = fds[0];
    }
    ~Child() {
        Stop(SIGKILL);
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int Out() const { return out_; }
    // True while the process runs.
    bool Running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Sends `sig`, then waits up to 3 s for the end, then kills.
    void Stop(int sig) {
        if (pid_ <= 0)
            return;
        ::kill(pid_, sig);
        for (int i = 0; i < 300 && Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

bool SocketAnswers(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The PulseAudio daemon of this run, in its own runtime folder.
class SoundServer {
public:
    explicit SoundServer(const std::string& dir) : socket_(dir + "/native"), log_(dir + "/pulseaudio.log") {
        // A private world for the daemon and its clients: runtime folder, home (the
        // daemon looks for its cookie there) and no session bus to register with.
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        // --system=false and -n: a per-user daemon without the default script, also as
        // root (it only warns there); --disallow-exit: no client may stop it.
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                     "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "-F", "/dev/null",
                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                     "--load=module-null-sink sink_name=" + std::string(kSink) +
                                         " rate=44100 channels=2 format=s16le norewinds=1"},
            log_);
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (!SocketAnswers(socket_)) {
            if (!daemon_->Running())
                throw Failure("the PulseAudio daemon ended at start:\n" + ReadText(log_));
            if (Clock::now() > deadline)
                throw Failure("the PulseAudio daemon did not answer within 15 s:\n" + ReadText(log_));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SoundServer() { daemon_->Stop(SIGTERM); }
    const std::string& Log() const { return log_; }

private:
    std::string socket_;
    std::string log_;
    std::unique_ptr<Child> daemon_;
};

// parecord on the sink's monitor, read through a pipe: the frames and the wall-clock
// time at which each block arrived.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& log)
        : child_({"parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=2",
                  "--device=" + std::string(kSink) + ".monitor"},
                 log, true),
          reader_([this] { ReadLoop(); }) {}
    ~MonitorRecorder() {
        child_.Stop(SIGKILL);
        if (reader_.joinable())
            reader_.join();
    }

    // Frames recorded so far.
    long Frames() {
        std::lock_guard lock(mutex_);
        return long(samples_.size() / kChannels);
    }
    // Stops parecord and returns the recording (interleaved, -1..1) and the time of
    // frame 0 by the earliest block.
    std::vector<float> Finish(double& frameZeroTime) {
        child_.Stop(SIGINT);
        reader_.join();
        frameZeroTime = frameZero_;
        std::vector<float> out(samples_.size());
        std::transform(samples_.begin(), samples_.end(), out.begin(), [](std::int16_t s) { return s / 32768.0f; });
        return out;
    }

private:
    void ReadLoop() {
        std::vector<char> buf(1 << 16);
        std::string pending;
        while (true) {
            const ssize_t n = ::read(child_.Out(), buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            const double now = Seconds(Clock::now());
            pending.append(buf.data(), std::size_t(n));
            const std::size_t whole = pending.size() / (2 * kChannels) * (2 * kChannels);
            std::lock_guard lock(mutex_);
            const std::size_t old = samples_.size();
            samples_.resize(old + whole / 2);
            std::memcpy(samples_.data() + old, pending.data(), whole);
            pending.erase(0, whole);
            const double endFrame = double(samples_.size() / kChannels);
            frameZero_ = std::min(frameZero_, now - endFrame / kRate);
        }
    }

    Child child_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    double frameZero_ = 1e300;
    std::thread reader_;
};

// The song: 3 s of a different noise and tone on each channel, so a swapped, shifted,
// missing or repeated stretch shows in the correlation. MP3, as songs are.
std::string MakeSong(const std::string& dir) {
    const std::string wav = dir + "/song.wav", mp3 = dir + "/song.mp3";
    Run("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3 pinknoise sine 300-2000 "
        "remix 1v0.3,2v0.1 1v0.1,2v0.3");
    Run("lame --quiet -b 256 '" + wav + "' '" + mp3 + "'");
    return mp3;
}

std::vector<float> Decode(const std::string& path) {
    auto decoder = lyrimo::OpenSoundDecoder(path);
    if (decoder->Rate() != kRate || decoder->Channels() != kChannels)
        throw Failure("the song is not 44,100 Hz stereo");
    std::vector<float> out(std::size_t(decoder->Length()) * kChannels);
    long done = 0;
    while (done < decoder->Length()) {
        const long n = decoder->Read(out.data() + done * kChannels, long(decoder->Length() - done));
        if (n <= 0)
            break;
        done += n;
    }
    out.resize(std::size_t(done) * kChannels);
    return out;
}

struct Played {
    std::vector<std::pair<double, long>> positions;  // (wall-clock time, Position())
    long length = 0;
};

Played PlaySong(const std::string& mp3, MonitorRecorder& recorder) {
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    Played played;
    lyrimo::MediaPlayer player(std::make_shared<lyrimo::SdlSoundDevice>());
    player.FileName = mp3;
    Step("opening the song on SDL's pulseaudio driver");
    player.Open();
    played.length = player.TrackLength();
    // Let the recording run before the song starts, so its onset is in it.
    const auto ready = Clock::now() + std::chrono::seconds(5);
    while (recorder.Frames() < kRate / 5 && Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Step("playing");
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail leaves the server
    Step("closing the player");
    player.Close();
    return played;
}

double Correlation(const std::vector<float>& song, const std::vector<float>& rec, long lag, int channel, long from,
                   long count, double* gain = nullptr) {
    double sr = 0, ss = 0, rr = 0;
    for (long i = from; i < from + count; ++i) {
        const double s = song[std::size_t(i * kChannels + channel)];
        const double r = rec[std::size_t((i + lag) * kChannels + channel)];
        sr += s * r;
        ss += s * s;
        rr += r * r;
    }
    if (gain)
        *gain = ss > 0 ? std::sqrt(rr / ss) : 0;
    return ss > 0 && rr > 0 ? sr / std::sqrt(ss * rr) : 0;
}

// A stretch of the recording that sounds, and where in the song it lies.
struct Stretch {
    long recorded = 0;  // its first recorded frame
    long frames = 0;
    long song = 0;      // the song frame it starts with
};

// The sounding stretches of the recording: it is cut at every run of two or more frames
// of exact zeros on both channels (the silence before and after the song, and what the
// server plays when the stream runs dry, which may be a few frames only). The song's
// noise never holds such a run.
std::vector<Stretch> SoundingStretches(const std::vector<float>& rec) {
    constexpr long kRun = 2;
    const long n = long(rec.size() / kChannels);
    const auto silent = [&](long i) {
        return rec[std::size_t(i * kChannels)] == 0.0f && rec[std::size_t(i * kChannels + 1)] == 0.0f;
    };
    std::vector<Stretch> out;
    long i = 0;
    while (i < n) {
        long j = i;
        while (j < n && silent(j))
            ++j;
        if (j == n) {
            if (!out.empty() && j - i < kRun)
                out.back().frames = n - out.back().recorded;
            break;
        }
        if (j - i >= kRun || out.empty())
            out.push_back({j, 0, 0});
        out.back().frames = (j + 1) - out.back().recorded;
        i = j + 1;
    }
    return out;
}

// Places every stretch in the song and checks that it is the song's sound there.
// A stretch goes on exactly where the one before it ended, except after a dropout,
// where the server may have thrown away what came late: then it may start later in the
// song, never earlier. Returns the song frames thrown away; throws when the sound is
// not the song's.
long PlaceStretches(const std::vector<float>& song, const std::vector<float>& rec, std::vector<Stretch>& stretches) {
    const long songFrames = long(song.size() / kChannels);
    constexpr long kSlack = 64;      // frames the silence rule may take or leave at an edge
    constexpr long kShortest = 441;  // shorter stretches are too short to place by sound
    long next = 0, lost = 0;
    for (auto& st : stretches) {
        st.song = next;
        if (st.frames >= kShortest) {
            const long window = std::min(st.frames, long(kRate / 20));
            double best = -2;
            const auto search = [&](long from, long to) {
                for (long o = std::max(0L, from); o <= to && o + window <= songFrames; ++o) {
                    const long lag = st.recorded - o;
                    const double c =
                        Correlation(song, rec, lag, 0, o, window) + Correlation(song, rec, lag, 1, o, window);
                    if (c > best) {
                        best = c;
                        st.song = o;
                    }
                }
            };
            // Where the stretch before ended first; further on only when it is not there.
            search(next - kSlack, next + kSlack);
            if (best < 2 * 0.98 && &st != &stretches.front())
                search(next + kSlack + 1, next + kRate / 2);
            const long frames = std::min(st.frames, songFrames - st.song);
            for (int channel = 0; channel < kChannels; ++channel) {
                double gain = 0;
                const double c = Correlation(song, rec, st.recorded - st.song, channel, st.song, frames, &gain);
                if (c < 0.98 || gain < 0.97 || gain > 1.03)
                    throw Failure("the sound that left the server is not the song's: recorded frames " +
                                  std::to_string(st.recorded) + " to " + std::to_string(st.recorded + frames) +
                                  ", placed at song frame " + std::to_string(st.song) + ", correlate " +
                                  std::to_string(c) +
                                  " with the song on channel " + std::to_string(channel) + " (level " +
                                  std::to_string(gain) + ")");
            }
        }
        lost += std::max(0L, st.song - next);
        next = st.song + st.frames;
    }
    if (stretches.empty() || next < songFrames - kSlack || next > songFrames + kSlack)
        throw Failure("the server played the song up to frame " + std::to_string(next) + " of " +
                      std::to_string(songFrames));
    return lost;
}

int Main() {
    char tmpl[] = "/tmp/lyrimo-sound-server-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw Failure("cannot make a temporary folder");
    const std::string dir = tmpl;
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};

    const std::string mp3 = MakeSong(dir);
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
    std::vector<Stretch> stretches = SoundingStretches(rec);
    const long lost = PlaceStretches(song, rec, stretches);
    const long span = stretches.back().recorded + stretches.back().frames - stretches.front().recorded;
    long sounding = 0;
    for (const auto& st : stretches)
        sounding += st.frames;
    std::fprintf(stderr, "sound server test: the server played the song in %zu stretch(es); %ld frames of silence came between them, "
                "%ld song frames were dropped\n",
                stretches.size(), span - sounding, lost);
    std::printf("server-dropout-ms %.1f\n", double(span - sounding + lost) * 1000.0 / kRate);

    // Position() against the song frame the server was playing at the same moment
    // (during a dropout: the last one it played), while the song played; its first and
    // last 100 ms are left out, where the stream starts and drains.
    double sum = 0, worst = 0;
    long count = 0;
    for (const auto& [time, position] : played.positions) {
        const long recorded = long(std::floor((time - frameZero) * kRate));
        const auto after = std::upper_bound(stretches.begin(), stretches.end(), recorded,
                                            [](long r, const Stretch& st) { return r < st.recorded; });
        if (after == stretches.begin())
            continue;
        const Stretch& st = *std::prev(after);
        const double actual = double(st.song + std::min(recorded - st.recorded, st.frames)) * 1000.0 / kRate;
        if (actual < 100 || actual > double(played.length) - 100)
            continue;
        const double error = std::fabs(double(position) - actual);
        sum += error;
        worst = std::max(worst, error);
        ++count;
    }
    if (count < 10)
        throw Failure("too few readings of Position() while the song played");
    std::printf("server-position-error-ms %.1f\n", sum / double(count));
    std::printf("server-position-error-max-ms %.1f\n", worst);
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
