// Sound while the library builds: a song plays in the real window (TForm1 on the
// offscreen platform, player 1 on SDL's pulseaudio driver) through a PulseAudio daemon
// of our own at real-time priority (every thread SCHED_FIFO 5, as a desktop's sound
// server runs), while the window builds a library of 100,000 songs in 5,000 folders
// again and again (Build, as a click delivers it) until the song has ended. The build's
// worker and the window thread compete with the sound for the cores.
//
// The sink's monitor is recorded and judged as tests/sound_server judges it (see
// load_dropout_bench.cpp for the rule: silence inside the song plus song frames that
// never came out; the end of the song judged apart). Position() is read on the window
// thread whenever its event loop runs (as the lyrics read it), and compared with the
// song frame the server played at the same moment, as server-position-error-ms is, but
// only for the readings taken while a build ran.
//
// Figures (medians of BUILD_LOAD_RUNS runs, default 3):
//   build-load-dropout-ms                  ms of dropouts in the 30 s song
//   build-load-server-position-error-ms    mean |Position() - sound played| during builds
//   build-load-server-position-error-max-ms  the largest such distance
// Exits 1, loudly, when a tool is missing, the daemon cannot be made real-time, or the
// recording is not the song.

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "bench/app/bench_songs.h"
#include "bench/library/library_tree.h"
#include "platform/current_folder.h"
#include "platform/folder_list.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "player/null_sound_device.h"
#include "player/sdl_sound_device.h"
#include "sound_server/sound_server.h"

using namespace lyrimo;
namespace ss = lyrimo::sound_server;

namespace {

constexpr int kSongSeconds = 30;
constexpr int kRealTimePriority = 5;

void Say(const std::string& what) { std::fprintf(stderr, "build_load_bench: %s\n", what.c_str()); }

struct Window {
    SharedState state;
    CapturedMessages messages;
    FixedScreen screen{{1024, 768}};
    NoShortcuts shortcuts;
    std::unique_ptr<TForm1> form;

    explicit Window(const std::string& folder) {
        state.AppDir = folder;
        Services services{&messages, &screen, &shortcuts, [](int player) {
                              return PlayerSound{player == 1 ? std::shared_ptr<SoundDevice>(
                                                                   std::make_shared<SdlSoundDevice>())
                                                             : std::make_shared<NullSoundDevice>(),
                                                 nullptr};
                          }};
        form = std::make_unique<TForm1>(state, services);
        form->FormCreate();
        form->show();
        QApplication::processEvents();
    }
    // The space bar, as the window system delivers it.
    void Space() {
        QWindow* window = form->windowHandle();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(window, &press);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(window, &up);
    }
    void Wait(int ms) {
        const auto until = ss::Clock::now() + std::chrono::milliseconds(ms);
        while (ss::Clock::now() < until) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

struct Run {
    double dropoutMs = 0;
    ss::PositionError error;
};

Run PlayWhileBuilding(Window& win, const std::string& dir, const std::vector<float>& song) {
    const long lengthMs = long(song.size() / ss::kChannels) * 1000 / ss::kRate;
    // Set 1 holds the song, chosen.
    win.state.PathList = {win.state.AppDir + "/Song.mp3"};
    win.state.SetList[1] = {"Song.mp3~0~0~0~0"};
    win.state.CurrentSet = 1;
    win.state.SetPosition = 0;

    ss::MonitorRecorder recorder(dir + "/parecord.log");
    const auto ready = ss::Clock::now() + std::chrono::seconds(5);
    while (recorder.Frames() < ss::kRate / 5 && ss::Clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<std::pair<double, long>> positions;
    QTimer reader;
    reader.setTimerType(Qt::PreciseTimer);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        const double before = ss::Seconds(ss::Clock::now());
        const long position = win.form->MediaPlayer1->Position();
        positions.emplace_back((before + ss::Seconds(ss::Clock::now())) / 2, position);
    });

    win.Space();
    if (!win.state.IsPlaying)
        throw ss::Failure("the space bar did not start the song" +
                          (win.messages.shown.empty() ? "" : " (" + win.messages.shown.back().text + ")"));
    reader.start(3);
    std::vector<std::pair<double, double>> builds;
    const auto deadline = ss::Clock::now() + std::chrono::milliseconds(lengthMs) + std::chrono::seconds(60);
    while (win.state.IsPlaying) {
        if (ss::Clock::now() > deadline)
            throw ss::Failure("the song did not end within 60 s of its length");
        const double start = ss::Seconds(ss::Clock::now());
        win.form->Button2->click();
        builds.emplace_back(start, ss::Seconds(ss::Clock::now()));
        if (win.state.PathList.size() != 100000)
            throw ss::Failure("the build found " + std::to_string(win.state.PathList.size()) + " songs, not 100,000");
    }
    reader.stop();
    win.Wait(300);  // the tail leaves the server
    double frameZero = 0;
    const std::vector<float> rec = recorder.Finish(frameZero);

    std::string times;
    for (const auto& [a, b] : builds)
        times += " " + std::to_string(long((b - a) * 1000));
    Say(std::to_string(builds.size()) + " builds while the song played (ms):" + times);

    Run run;
    const ss::Dropouts d = ss::CountDropouts(song, rec, ss::SongEnd::MayBeShort);
    run.dropoutMs = d.Ms();
    run.error = ss::MeasurePositionError(positions, d, frameZero, lengthMs, [&](double t) {
        return std::any_of(builds.begin(), builds.end(), [t](const auto& b) { return t >= b.first && t <= b.second; });
    });
    char line[480];
    std::snprintf(line, sizeof line,
                  "dropouts %.1f ms (%zu break(s): %.1f ms silent, %.1f ms lost; ended %.1f ms short%s%s); "
                  "position error during the builds %.1f ms mean (%+.1f ms ahead on the mean), %.1f ms max over %ld readings",
                  d.Ms(), d.stretches.size() - 1, d.silentFrames * 1000.0 / ss::kRate,
                  d.lostFrames * 1000.0 / ss::kRate, d.shortEndFrames * 1000.0 / ss::kRate,
                  d.stretches.size() > 1 ? "; breaks at " : "", d.Where().c_str(), run.error.meanMs,
                  run.error.biasMs, run.error.maxMs, run.error.readings);
    Say(line);
    if (run.error.readings < 100)
        throw ss::Failure("too few readings of Position() during the builds");
    return run;
}

int Main(int argc, char** argv) {
    for (const char* tool : {"pulseaudio", "parecord", "sox", "lame", "chrt"}) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            throw ss::Failure(std::string(tool) + " not found (`make bench` installs the Debian packages it needs)");
    }
    const char* runsText = std::getenv("BUILD_LOAD_RUNS");
    const int runs = std::max(1, runsText ? std::atoi(runsText) : 3);

    const ss::ScratchFolder scratch("lyrimo-build-load");
    const std::string& dir = scratch.Path();
    const std::string app = dir + "/app", tree = dir + "/tree", pulse = dir + "/pulse";
    for (const auto& d : {app, app + "/ziptmp", tree, pulse})
        std::filesystem::create_directory(d);

    std::mt19937 rng(12345);
    const std::size_t songs = bench::MakeTree(tree, rng);
    bench::MakeSong("build_load_bench", app, "Song", kSongSeconds, 256, ss::kSongSynth);
    const std::vector<float> song = ss::Decode(app + "/Song.mp3");

    ss::SoundServer server(pulse, ss::SoundServer::Priority::Normal);
    server.MakeRealTime(kRealTimePriority);
    Say("the daemon's threads " + server.Scheduling() + "; a tree of " + std::to_string(songs) + " songs");

    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    // SDL would otherwise catch SIGINT and SIGTERM while a song is open, and the benchmark
    // would not end when asked to (its daemon, recorder and loops end with it).
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const std::string before = current_folder::get();
    current_folder::change(app);

    std::vector<double> dropouts, errors, worst;
    {
        Window win(app);
        if (!win.form->DirectoryListBox1->SetDirectory(tree))
            throw ss::Failure("the folder list does not take " + tree);
        win.form->CheckBox1->setChecked(true);  // sub-folders too
        for (int r = 1; r <= runs; ++r) {
            const Run run = PlayWhileBuilding(win, pulse, song);
            dropouts.push_back(run.dropoutMs);
            errors.push_back(run.error.meanMs);
            worst.push_back(run.error.maxMs);
        }
    }
    current_folder::change(before);
    std::printf("build-load-dropout-ms %.1f\n", bench::Median(dropouts));
    std::printf("build-load-server-position-error-ms %.1f\n", bench::Median(errors));
    std::printf("build-load-server-position-error-max-ms %.1f\n", bench::Median(worst));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        Say(e.what());
        return 1;
    }
}
