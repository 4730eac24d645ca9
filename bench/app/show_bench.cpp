// Figures of running a show from the keyboard, measured through the real window on
// the offscreen platform with songs played on SDL's disk driver (which takes sound at
// the pace it would be heard):
//   key-to-sound-ms      space bar press (a key event into the window) to the first
//                        sound frame handed to the device, plain song, median of 20
//   zip-key-to-sound-ms  the same for a zipped song of about 5 MB
//   mode-switch-ms       'p' into or out of performance mode while a song plays, until
//                        the window has painted the new mode, median of 20 switches
//   timed-gap-error-ms   under timed play, the silence between the end of one song's
//                        sound and the first sound of the next, minus 5,000; the
//                        median of 5 gaps

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/shared_state.h"
#include "app/tform1.h"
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

[[noreturn]] void Die(const std::string& what) { bench::Die("show_bench", what); }

// Counts the window's paint events and notes when the last one was delivered.
class PaintWatch final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct Window {
    SharedState state;
    CapturedMessages messages;
    FixedScreen screen{{1024, 768}};
    NoShortcuts shortcuts;
    std::shared_ptr<TimingDevice> device =
        std::make_shared<TimingDevice>(std::make_shared<SdlSoundDevice>());
    std::unique_ptr<TForm1> form;

    explicit Window(const std::string& folder) {
        state.AppDir = folder;
        Services services{&messages, &screen, &shortcuts, [out = device](int player) {
                              return PlayerSound{player == 1 ? std::shared_ptr<SoundDevice>(out)
                                                             : std::make_shared<NullSoundDevice>(),
                                                 nullptr};
                          }};
        form = std::make_unique<TForm1>(state, services);
        form->FormCreate();
        form->show();
        QApplication::processEvents();
    }
    // A key pressed and released, as the window system delivers it: to the window, which
    // hands it to the control that has the focus, the window's key preview seeing it first.
    void Key(int key, bool release = true) {
        QWindow* window = form->windowHandle();
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString(QChar(key)).toLower();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(window, &press);
        if (!release) return;
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(window, &up);
    }
    // Set 1 holds `entries`, chosen from its start.
    void FillSet(const StringList& entries) {
        state.PathList.clear();
        for (const std::string& e : entries) state.PathList.push_back(state.AppDir + "/" + e.substr(0, e.find('~')));
        StringList numbered;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& e = entries[i];
            const auto cut = e.find('~', e.find('~') + 1);
            numbered.push_back(e.substr(0, e.find('~')) + "~" + std::to_string(i) + e.substr(cut));
        }
        state.SetList[1] = numbered;
        state.CurrentSet = 1;
        state.SetPosition = 0;
    }
    void WaitFor(const std::function<bool()>& done, int ms, const char* what) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() > until)
                Die(std::string("timed out waiting for ") + what +
                    (messages.shown.empty() ? "" : " (" + messages.shown.back().text + ")"));
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
};

// Space starts the song chosen in set 1; space again stops it.
double KeyToSound(const std::string& folder, const std::string& entry) {
    Window win(folder);
    std::vector<double> runs;
    for (int r = 0; r < 20; ++r) {
        win.FillSet({entry});
        win.device->Reset();
        const auto t0 = Clock::now();
        win.Key(Qt::Key_Space);
        win.WaitFor([&] { return win.device->Handed(); }, 2000, "the first sound");
        if (!win.state.IsPlaying) Die("the space bar did not start the song");
        runs.push_back(Ms(t0, win.device->First()));
        win.Key(Qt::Key_Space);
        if (win.state.IsPlaying) Die("the space bar did not stop the song");
        QApplication::processEvents();
    }
    return Median(runs);
}

double ModeSwitch(const std::string& folder) {
    Window win(folder);
    PaintWatch watch;
    win.form->installEventFilter(&watch);
    win.FillSet({"Long.mp3~0~0~0~0"});
    win.Key(Qt::Key_Space);
    win.WaitFor([&] { return win.device->Handed(); }, 2000, "the song");
    std::vector<double> runs;
    for (int r = 0; r < 20; ++r) {
        // Let the lyrics settle between switches, as a singer's presses are far apart.
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const int before = watch.paints;
        const auto t0 = Clock::now();
        win.Key(Qt::Key_P);
        // The switch is done once the window has painted and no further paint is due.
        Clock::time_point painted;
        while (true) {
            const int seen = watch.paints;
            QApplication::processEvents();
            if (watch.paints != seen) painted = Clock::now();
            else if (watch.paints != before) break;
            if (Ms(t0, Clock::now()) > 2000) Die("the window did not repaint after 'p'");
        }
        runs.push_back(Ms(t0, painted));
    }
    win.Key(Qt::Key_Space);
    return Median(runs);
}

double TimedGap(const std::string& folder) {
    Window win(folder);
    constexpr int kGaps = 5;
    StringList songs;
    for (int i = 0; i <= kGaps; ++i) songs.push_back("Short.mp3~0~0~0~0");
    win.FillSet(songs);
    win.Key(Qt::Key_T); // timed play on
    if (!win.form->CheckBox2->isChecked()) Die("'t' did not check Timer");
    // Started with Play: the space bar would end timed play.
    win.form->ApplySongEntry(win.state.SetList[1][0]);
    win.form->PlayButton->click();
    std::vector<double> gaps;
    for (int g = 0; g < kGaps; ++g) {
        win.WaitFor([&] { return !win.state.IsPlaying; }, 20000, "the end of a song");
        const auto ended = win.device->LastEnd();
        win.device->Reset();
        win.WaitFor([&] { return win.device->Handed(); }, 8000, "the next song");
        gaps.push_back(Ms(ended, win.device->First()) - 5000);
        std::fprintf(stderr, "gap %d: %+.1f ms\n", g + 1, gaps.back());
    }
    win.form->StopButton->click();
    return Median(gaps);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    char folderTemplate[] = "/tmp/lyrimo-show-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    qputenv("XDG_CONFIG_HOME", QByteArray(folder.c_str()) + "/config"); // never the user's settings
    QApplication app(argc, argv);

    const std::string before = current_folder::get();
    current_folder::change(folder);
    std::filesystem::create_directory(folder + "/ziptmp");
    bench::MakeSong("show_bench", folder, "Long", 180, 128);
    bench::MakeSong("show_bench", folder, "Big", 180, 320);
    bench::MakeSong("show_bench", folder, "Short", 1.5, 128);
    lyrimo::test::WriteZip(folder + "/Big.zip", {{.name = "Big.mp3", .data = Slurp(folder + "/Big.mp3")},
                                                 {.name = "Big.cdg", .data = Slurp(folder + "/Big.cdg")}});
    std::fprintf(stderr, "zip size %.1f MB\n", std::filesystem::file_size(folder + "/Big.zip") / 1e6);

    std::printf("key-to-sound-ms %.1f\n", KeyToSound(folder, "Long.mp3~0~0~0~0"));
    std::fflush(stdout);
    std::printf("zip-key-to-sound-ms %.1f\n", KeyToSound(folder, "Big.zip~0~0~0~0"));
    std::fflush(stdout);
    std::printf("mode-switch-ms %.1f\n", ModeSwitch(folder));
    std::fflush(stdout);
    std::printf("timed-gap-error-ms %.1f\n", TimedGap(folder));

    current_folder::change(before);
    std::filesystem::remove_all(folder);
    return 0;
}
