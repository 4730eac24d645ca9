// Figures of the main window, measured through its real controls on the offscreen
// platform:
//   list-100k-ms         100,000 entries into both library lists, painted (median of 7)
//   sync-max-packet-lag  largest |PacketCount - Position x PacketRate| after any lyrics
//                        tick while a 3-minute song plays on the null device, with ticks
//                        1 to 25 ms apart
//   play-latency-ms      Play click to the first sound frame handed to the device, for a
//                        3-minute song on SDL's disk driver (median of 9)
//   zip-play-latency-ms  the same for a zipped song of about 5 MB (extraction included)

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "cdg/cdg_file.h"
#include "bench/app/bench_songs.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "player/null_sound_device.h"
#include "player/sdl_sound_device.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::bench;

namespace {

// The form is given references and pointers to the members above it. It is declared last, so it is
// destroyed first, while they still exist; keep that order.
struct Window {
    SharedState state;
    CapturedMessages messages;
    FixedScreen screen{{1024, 768}};
    NoShortcuts shortcuts;
    std::unique_ptr<TForm1> form;
    explicit Window(std::shared_ptr<SoundDevice> sound) {
        state.AppDir = current_folder::get();
        // Only player 1 sounds through the device given; any other player number gets a silent
        // device of its own. The lambda holds its own shared pointer to the device.
        Services services{&messages, &screen, &shortcuts, [sound](int player) {
                              return PlayerSound{player == 1 ? sound : std::make_shared<NullSoundDevice>(), nullptr};
                          }};
        form = std::make_unique<TForm1>(state, services);
        form->FormCreate();
        form->show();
        // Handles the events that showing the window queued, so they do not fall into a later
        // measurement.
        QApplication::processEvents();
    }
};

double ListFigure() {
    Window win(std::make_shared<NullSoundDevice>());
    win.form->Panel3->setVisible(true);
    StringList entries;
    // The texts are built before any clock starts. Entry 7, for instance, is "Artist 7 - Song
    // Title 7.mp3~7~0~0~0".
    for (int i = 0; i < 100000; ++i)
        entries.push_back("Artist " + std::to_string(i) + " - Song Title " + std::to_string(i) + ".mp3~" + std::to_string(i) + "~0~0~0");
    std::vector<double> runs;
    for (int r = 0; r < 7; ++r) {
        win.form->ListBox1->Clear();
        win.form->ListBox4->Clear();
        // Each run starts from empty lists, with the events left by clearing them already handled.
        QApplication::processEvents();
        const auto t0 = Clock::now();
        win.form->ListBox1->SetItems(entries);
        win.form->ListBox4->SetItems(win.form->ListBox1->Items());
        // repaint() paints before it returns, where update() would only queue the work and leave
        // it out of the time.
        win.form->ListBox1->repaint();
        win.form->ListBox4->repaint();
        runs.push_back(Ms(t0, Clock::now()));
    }
    return Median(runs);
}

// Song time moves only when the loop advances the null device, so three minutes of song need no
// three minutes of waiting. The tick handler is called directly after each advance.
double SyncFigure(const std::string& folder) {
    auto device = std::make_shared<NullSoundDevice>();
    Window win(device);
    win.state.PathList = {folder + "/Long.mp3"};
    win.form->ApplySongEntry("Long.mp3~0~0~0~0");
    win.form->PlayButton->click();
    // The fixed seed gives the same sequence of steps on each run, so figures can be compared.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(1, 25);
    long double worst = 0;
    // Stops a second short of the 180 s song's end, or earlier if the window's timer has been
    // stopped.
    while (win.form->MediaPlayer1->Position() < 179000 && win.form->Timer1->isActive()) {
        // Milliseconds to whole sound frames at 44,100 a second, rounded down: 1 ms gives 44 and
        // 25 ms gives 1102.
        device->Advance(44100L * step(random) / 1000);
        win.form->Timer1Timer();
        // The absolute value counts packets running ahead of the sound as well as behind it.
        const long double lag = std::fabs(static_cast<long double>(win.state.PacketCount) -
                                          win.form->MediaPlayer1->Position() * PacketRate);
        worst = std::max(worst, lag);
    }
    win.form->StopButton->click();
    return static_cast<double>(worst);
}

double LatencyFigure(const std::string& entry, const std::string& path) {
    auto device = std::make_shared<TimingDevice>(std::make_shared<SdlSoundDevice>());
    Window win(device);
    win.state.PathList = {path};
    std::vector<double> runs;
    for (int r = 0; r < 9; ++r) {
        // Done before the clock starts, so choosing the entry is not part of the latency.
        win.form->ApplySongEntry(entry);
        device->Reset();
        const auto t0 = Clock::now();
        win.form->PlayButton->click();
        // Waits for about a second at least before giving up. The 500 microsecond sleeps do not
        // coarsen the figure, because the end time comes from the device and not from this loop.
        for (int i = 0; i < 2000 && !device->Handed(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (!device->Handed() || !win.state.IsPlaying) {
            std::fprintf(stderr, "window_bench: the song did not start (%s)\n",
                         win.messages.shown.empty() ? "" : win.messages.shown.back().text.c_str());
            std::exit(1);
        }
        runs.push_back(Ms(t0, device->First()));
        win.form->StopButton->click();
        // Lets the window finish what Stop queued before the next run is timed.
        QApplication::processEvents();
    }
    return Median(runs);
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication is built, which is when Qt picks its platform. A
    // platform named by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folderTemplate[] = "/tmp/lyrimo-window-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    qputenv("XDG_CONFIG_HOME", QByteArray(folder.c_str()) + "/config"); // never the user's settings
    QApplication app(argc, argv);

    const std::string before = current_folder::get();
    // Each Window takes its AppDir from the current folder, so this comes before the figures.
    current_folder::change(folder);
    std::filesystem::create_directory(folder + "/ziptmp");
    bench::MakeSong("window_bench", folder, "Long", 180, 128);
    bench::MakeSong("window_bench", folder, "Big", 180, 320);
    lyrimo::test::WriteZip(folder + "/Big.zip", {{.name = "Big.mp3", .data = Slurp(folder + "/Big.mp3")},
                                                 {.name = "Big.cdg", .data = Slurp(folder + "/Big.cdg")}});
    // Goes to stderr, leaving stdout to the figures alone.
    std::fprintf(stderr, "zip size %.1f MB\n", std::filesystem::file_size(folder + "/Big.zip") / 1e6);

    std::printf("list-100k-ms %.2f\n", ListFigure());
    std::fflush(stdout);
    std::printf("sync-max-packet-lag %.3f\n", SyncFigure(folder));
    std::fflush(stdout);
    std::printf("play-latency-ms %.1f\n", LatencyFigure("Long.mp3~0~0~0~0", folder + "/Long.mp3"));
    std::fflush(stdout);
    std::printf("zip-play-latency-ms %.1f\n", LatencyFigure("Big.zip~0~0~0~0", folder + "/Big.zip"));

    // Leaves the temporary folder before it is deleted.
    current_folder::change(before);
    std::filesystem::remove_all(folder);
    return 0;
}
