#pragma once
// A real PulseAudio daemon for tests and benchmarks, and the reading of what left it.
//
// SoundServer starts its own daemon (no configuration file, a private runtime folder,
// a null sink at 44,100 Hz, the native protocol on a private socket); MonitorRecorder
// records the null sink's monitor with parecord and notes when each block arrived;
// CountDropouts places a recording against the song that was played and counts what
// broke up: silence inside the song and song frames the server threw away.

#include "player/sound_decoder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lyrimo::sound_server {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr const char* kSink = "lyrimo_out";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A folder of its own under /tmp for one run, removed with all it holds at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw Failure("cannot make a temporary folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline double Seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void Run(const std::string& command) {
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
    pid_t Pid() const { return pid_; }
    // True while the process runs.
    bool Running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }
    // Waits up to `limit` for the process to end of itself; true when it ended with
    // status 0 (false when it failed or still runs).
    bool Wait(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Running() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !Running() && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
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
    int status_ = -1;
};

inline bool SocketAnswers(const std::string& path) {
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
//
// Its priority: as root the daemon puts its sink's thread at real-time priority by
// itself (its defaults: --realtime and --high-priority), so `Priority::Own`
// leaves that to it; `Priority::Normal` asks for neither, so every thread of the daemon
// runs at the normal priority until MakeRealTime raises them all.
class SoundServer {
public:
    enum class Priority { Own, Normal };

    explicit SoundServer(const std::string& dir, Priority priority = Priority::Own)
        : socket_(dir + "/native"), log_(dir + "/pulseaudio.log") {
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
        std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                      "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "-F", "/dev/null",
                                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                      "--load=module-null-sink sink_name=" + std::string(kSink) +
                                          " rate=44100 channels=2 format=s16le norewinds=1"};
        if (priority == Priority::Normal) {
            argv.insert(argv.begin() + 1, "--realtime=no");
            argv.insert(argv.begin() + 1, "--high-priority=no");
        }
        daemon_ = std::make_unique<Child>(argv, log_);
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

    // Puts every thread of the daemon at SCHED_FIFO `priority`, as a desktop's sound
    // server runs; throws when the system does not allow it.
    void MakeRealTime(int priority) {
        Run("chrt -a -f -p " + std::to_string(priority) + " " + std::to_string(daemon_->Pid()));
    }
    // The scheduling of each of the daemon's threads, e.g. "pulseaudio:other/-11 null-sink:fifo/5"
    // (policy, then the real-time priority, or the nice value under the normal policy).
    std::string Scheduling() const {
        std::string out;
        const std::string tasks = "/proc/" + std::to_string(daemon_->Pid()) + "/task/";
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::string comm = ReadText(task.path().string() + "/comm");
            comm.erase(comm.find_last_not_of('\n') + 1);
            const std::string stat = ReadText(task.path().string() + "/stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            // Fields after the name: 3 state ... 19 nice, 40 rt_priority, 41 policy.
            std::vector<std::string> fields;
            std::size_t at = close + 2;
            while (at < stat.size()) {
                const auto end = stat.find(' ', at);
                fields.push_back(stat.substr(at, end - at));
                if (end == std::string::npos)
                    break;
                at = end + 1;
            }
            if (fields.size() < 39)
                continue;
            const int policy = std::atoi(fields[38].c_str()) & ~SCHED_RESET_ON_FORK;
            const char* name = policy == SCHED_FIFO ? "fifo" : policy == SCHED_RR ? "rr" : "other";
            out += (out.empty() ? "" : " ") + comm + ":" + name + "/" +
                   (policy == SCHED_OTHER ? fields[16] : fields[37]);
        }
        return out;
    }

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

// The sox synth of the songs played through the server: a different noise and a
// swept tone on each channel, so a swapped, shifted, missing or repeated stretch shows
// in the correlation; never silent inside, so any gap is a dropout.
constexpr const char* kSongSynth = "pinknoise sine 300-2000 remix 1v0.3,2v0.1 1v0.1,2v0.3";

// A song of `seconds` made with sox and lame in `dir` (MP3, as songs are); its path.
inline std::string MakeSong(const std::string& dir, int seconds) {
    const std::string wav = dir + "/song.wav", mp3 = dir + "/song.mp3";
    Run("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) + " " + kSongSynth);
    Run("lame --quiet -b 256 '" + wav + "' '" + mp3 + "'");
    std::remove(wav.c_str());
    return mp3;
}

// The song as our decoder reads it (interleaved stereo, -1..1).
inline std::vector<float> Decode(const std::string& path) {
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

inline double Correlation(const std::vector<float>& song, const std::vector<float>& rec, long lag, int channel, long from,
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
inline std::vector<Stretch> SoundingStretches(const std::vector<float>& rec) {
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

// Whether the recording must reach the song's last frame. A player that ends before its
// last buffer has been played (ffplay -autoexit does) leaves the end out: that is not a
// dropout inside the song, and Dropouts notes it apart.
enum class SongEnd { Required, MayBeShort };

// Places every stretch in the song and checks that it is the song's sound there.
// A stretch goes on exactly where the one before it ended, except after a dropout,
// where the server may have thrown away what came late: then it may start later in the
// song, never earlier. Returns the song frames thrown away; throws when the sound is
// not the song's.
inline long PlaceStretches(const std::vector<float>& song, const std::vector<float>& rec, std::vector<Stretch>& stretches,
                   SongEnd end = SongEnd::Required) {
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
    if (stretches.empty() || next > songFrames + kSlack ||
        (next < songFrames - kSlack && end == SongEnd::Required))
        throw Failure("the server played the song up to frame " + std::to_string(next) + " of " +
                      std::to_string(songFrames));
    return lost;
}

// What broke up in a recording of the song: silence between the song's first and last
// sound (runs of two or more frames of exact zeros on both channels: what the server
// plays, and what a player hands on, when the stream runs dry) and the song frames that
// never came out (thrown away by the server after a dropout, or skipped by the player).
struct Dropouts {
    std::vector<Stretch> stretches;  // the sounding stretches, placed in the song
    long silentFrames = 0;
    long lostFrames = 0;
    long shortEndFrames = 0;  // the song's frames after its last sound (not a dropout)

    long Frames() const { return silentFrames + lostFrames; }
    // Where in the song the first `most` breaks came, e.g. "0.02 s, 12.41 s, ...".
    std::string Where(std::size_t most = 6) const {
        std::string out;
        for (std::size_t i = 1; i < stretches.size() && i <= most; ++i) {
            char at[32];
            std::snprintf(at, sizeof at, "%s%.2f s", i > 1 ? ", " : "", double(stretches[i].song) / kRate);
            out += at;
        }
        if (stretches.size() > most + 1)
            out += ", ...";
        return out;
    }
    double Ms() const { return double(Frames()) * 1000.0 / kRate; }
};

// Places `rec` against `song` (both interleaved stereo, -1..1) and counts its dropouts;
// throws when the recording is not the song's sound, in order and at its level.
inline Dropouts CountDropouts(const std::vector<float>& song, const std::vector<float>& rec,
                              SongEnd end = SongEnd::Required) {
    Dropouts d;
    d.stretches = SoundingStretches(rec);
    d.lostFrames = PlaceStretches(song, rec, d.stretches, end);
    const Stretch& first = d.stretches.front();
    const Stretch& last = d.stretches.back();
    d.shortEndFrames = std::max(0L, long(song.size() / kChannels) - (last.song + last.frames));
    long sounding = 0;
    for (const auto& st : d.stretches)
        sounding += st.frames;
    d.silentFrames = last.recorded + last.frames - first.recorded - sounding;
    return d;
}

// How far a player's Position() readings (wall-clock time, milliseconds) were from the
// song frame the server was playing at the same moment (during a dropout: the last one
// it played). `frameZero` is the wall-clock time of recorded frame 0. Readings in the
// song's first and last 100 ms, where the stream starts and drains, and those `keep`
// turns down are left out.
struct PositionError {
    double meanMs = 0;
    double maxMs = 0;
    double biasMs = 0;  // the mean of Position() less the sound played: > 0 runs ahead
    long readings = 0;
};

template <typename Keep>
PositionError MeasurePositionError(const std::vector<std::pair<double, long>>& positions, const Dropouts& played,
                                   double frameZero, long lengthMs, Keep keep) {
    PositionError e;
    double sum = 0, signedSum = 0;
    const auto& stretches = played.stretches;
    for (const auto& [time, position] : positions) {
        if (!keep(time))
            continue;
        const long recorded = long(std::floor((time - frameZero) * kRate));
        const auto after = std::upper_bound(stretches.begin(), stretches.end(), recorded,
                                            [](long r, const Stretch& st) { return r < st.recorded; });
        if (after == stretches.begin())
            continue;
        const Stretch& st = *std::prev(after);
        const double actual = double(st.song + std::min(recorded - st.recorded, st.frames)) * 1000.0 / kRate;
        if (actual < 100 || actual > double(lengthMs) - 100)
            continue;
        const double error = std::fabs(double(position) - actual);
        sum += error;
        signedSum += double(position) - actual;
        e.maxMs = std::max(e.maxMs, error);
        ++e.readings;
    }
    e.meanMs = e.readings > 0 ? sum / double(e.readings) : 0;
    e.biasMs = e.readings > 0 ? signedSum / double(e.readings) : 0;
    return e;
}

} // namespace lyrimo::sound_server
