// The figures of the lyrics window (a second screen's full-screen copy of the lyrics):
//   lyrics-window-cpu-pct  the CPU time the whole process spends more while a song plays
//                          with the lyrics window open on a 1920 x 1080 second screen than
//                          with it closed, in percent of one core: median of 3 pairs of
//                          8-second runs, open and closed in turn
//   lyrics-window-video-cpu-pct  the same for a video song (1920 x 1080 at 30 frames a
//                          second, H.264 + AAC) with the main window in performance mode
// The window runs on Qt's offscreen platform (both windows paint into images, as they do
// into shared memory under X; the display server's own work is not counted), the sound on
// SDL's disk driver at real-time pace into /dev/null. The song's CD+G stream draws 150
// tiles a second and wipes the whole screen every 5 s, busier than sung lyrics.

#include <QApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "bench/app/bench_songs.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "player/sdl_sound_device.h"
#include "ui/lyrics_window.h"

using namespace lyrimo;
using bench::Clock;

namespace {

constexpr const char* kProgram = "lyrics_window_bench";
constexpr double kSongSeconds = 12;
constexpr auto kMeasure = std::chrono::seconds(8);

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void RunEventsFor(Clock::duration span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A busy lyrics stream: a tile every second packet, a screen wipe every 5 s.
void MakeBusySong(const std::string& folder) {
    bench::Run(kProgram, "sox -n -r 44100 -c 2 -b 16 '" + folder + "/Song.wav' synth " +
                             std::to_string(kSongSeconds) + " sine 330 vol 0.3");
    bench::Run(kProgram, "lame --quiet -b 128 '" + folder + "/Song.wav' '" + folder + "/Song.mp3'");
    std::filesystem::remove(folder + "/Song.wav");
    CdgWriter w;
    std::array<CdgRgb, 16> colours{};
    for (int i = 0; i < 16; ++i) colours[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(15 - i), std::uint8_t(i / 2)};
    w.LoadColourTable(colours);
    TileLines lines{};
    lines.fill(0x15);
    const auto packets = std::size_t(kSongSeconds * 300) + 300;
    for (int k = 0; w.size() < packets; ++k) {
        if (k % 750 == 0) w.MemoryPreset(k / 750 % 16);
        else w.Tile(k % 4 ? TileMode::Normal : TileMode::Xor, k % 16, (k + 5) % 16, 1 + k % 16, 1 + (k * 7) % 48, lines);
        w.PadTo(w.size() + 1);
    }
    std::string error;
    if (!w.WriteFile(folder + "/Song.cdg", error)) bench::Die(kProgram, error);
}

struct Window {
    SharedState state;
    CapturedMessages messages;
    FixedScreen screen{{1024, 768}};
    NoShortcuts shortcuts;
    std::unique_ptr<TForm1> form;
    explicit Window(const std::vector<std::string>& songs) {
        state.AppDir = current_folder::get();
        Services services{&messages, &screen, &shortcuts,
                          [](int) { return PlayerSound{std::make_shared<SdlSoundDevice>(), nullptr}; }};
        form = std::make_unique<TForm1>(state, services);
        form->FormCreate();
        form->show();
        state.PathList = songs;
        QApplication::processEvents();
    }
};

// Counts the paints of a window (the figure means something only when it paints).
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A video song as the bench of the main window plays it: 1920 x 1080 at 30 frames a second.
void MakeVideoSong(const std::string& folder) {
    bench::Run(kProgram, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" +
                             std::to_string(int(kSongSeconds)) +
                             " -f lavfi -i sine=frequency=330:sample_rate=44100:duration=" +
                             std::to_string(int(kSongSeconds)) +
                             " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k '" + folder +
                             "/Song.mp4'");
}

// CPU seconds of the process per second of the song `entry` playing from its start.
double CpuShare(Window& win, bool lyricsWindow, const std::string& entry) {
    if (lyricsWindow != bool(win.form->LyricsWin)) win.form->ToggleLyricsWindow();
    if (lyricsWindow && !win.form->LyricsWin->OnSecondScreen()) bench::Die(kProgram, "no second screen");
    PaintCounter counter;
    if (lyricsWindow) win.form->LyricsWin->installEventFilter(&counter);
    win.form->ApplySongEntry(entry);
    win.form->PlayButton->click();
    if (!win.state.IsPlaying) bench::Die(kProgram, "the song did not start");
    RunEventsFor(std::chrono::milliseconds(700));
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    RunEventsFor(kMeasure);
    const double c1 = ProcessCpuSeconds();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!win.state.IsPlaying) bench::Die(kProgram, "the song ended early");
    if (lyricsWindow) {
        win.form->LyricsWin->removeEventFilter(&counter);
        if (counter.paints < 8) bench::Die(kProgram, "the lyrics window did not paint");
        std::fprintf(stderr, "lyrics window: %d paints\n", counter.paints);
    }
    win.form->StopButtonClick();
    RunEventsFor(std::chrono::milliseconds(200));
    return (c1 - c0) / wall;
}

} // namespace

int main(int argc, char** argv) {
    char folderTemplate[] = "/tmp/lyrimo-lyrics-window-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    // The laptop's screen and a TV beside it.
    const std::string screens = folder + "/screens.json";
    std::ofstream(screens) << R"({"screens": [
  {"name": "Laptop", "x": 0, "y": 0, "width": 1024, "height": 768},
  {"name": "TV", "x": 1024, "y": 0, "width": 1920, "height": 1080}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.c_str());
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    qunsetenv("SDL_DISKAUDIODELAY");
    qputenv("XDG_CONFIG_HOME", QByteArray(folder.c_str()) + "/config"); // the window's screen choice
    QApplication app(argc, argv);

    const std::string before = current_folder::get();
    current_folder::change(folder);
    std::filesystem::create_directory(folder + "/ziptmp");
    MakeBusySong(folder);
    MakeVideoSong(folder);
    // The extra CPU of the lyrics window while `entry` plays, in percent of a core.
    const auto extraCpu = [](Window& win, const char* what, const std::string& entry) {
        std::vector<double> extra;
        for (int pair = 0; pair < 3; ++pair) {
            const double closed = CpuShare(win, false, entry);
            const double open = CpuShare(win, true, entry);
            std::fprintf(stderr, "lyrics window run, %s: %.1f %% of a core closed, %.1f %% open\n", what,
                         100 * closed, 100 * open);
            extra.push_back(100 * (open - closed));
        }
        if (win.form->LyricsWin) win.form->ToggleLyricsWindow();
        return bench::Median(extra);
    };
    {
        Window win({folder + "/Song.mp3", folder + "/Song.mp4"});
        std::printf("lyrics-window-cpu-pct %.2f\n", extraCpu(win, "CD+G", "Song.mp3~0~0~0~0"));
        std::fflush(stdout);
        // The singer's own screen in performance mode, the TV showing the picture big.
        win.form->SwitchPerformanceMode();
        if (!win.form->Panel3->isVisible()) bench::Die(kProgram, "no performance mode");
        std::printf("lyrics-window-video-cpu-pct %.2f\n", extraCpu(win, "video", "Song.mp4~1~0~0~0"));
    }
    current_folder::change(before);
    std::filesystem::remove_all(folder);
    return 0;
}
