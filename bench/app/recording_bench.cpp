// Figures of a performance recording, through the main window on SDL's disk driver
// (real-time pacing: the song goes to /dev/null, the input is read from /dev/zero):
//   record-start-ms     from the click on "R" to the first captured frame written to
//                       the recording file, for a 3-minute song (median of 9)
//   recording-cpu-pct   CPU time of the threads a recording adds (the capture stream
//                       and the writer) while the song plays with the window's event
//                       loop running, in percent of one core (over 10 s)

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "app/shared_state.h"
#include "bench/app/bench_songs.h"
#include "app/tform1.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "player/sdl_sound_device.h"

using namespace lyrimo;
using Clock = std::chrono::steady_clock;

namespace {

void Run(const std::string& command) { bench::Run("recording_bench", command); }

// The harness for one main window. The form is declared last so that it is destroyed first, while
// the objects whose addresses went into Services still exist.
struct Window {
    SharedState state;
    CapturedMessages messages;
    FixedScreen screen{{1024, 768}};
    NoShortcuts shortcuts;
    std::unique_ptr<TForm1> form;
    Window() {
        // The program folder is the current one, so main must change into the temporary folder
        // before it makes a Window.
        state.AppDir = current_folder::get();
        Services services{&messages, &screen, &shortcuts, [](int) {
                              return PlayerSound{std::make_shared<SdlSoundDevice>(), std::make_shared<SdlCaptureDevice>()};
                          }};
        form = std::make_unique<TForm1>(state, services);
        form->FormCreate();
        form->show();
        QApplication::processEvents();
    }
    // Prints the reason with the last message the window showed, if there was one, and ends the
    // process at once. A failed step therefore never goes on to print a figure.
    void Fail(const char* what) {
        std::fprintf(stderr, "recording_bench: %s (%s)\n", what,
                     messages.shown.empty() ? "" : messages.shown.back().text.c_str());
        std::exit(1);
    }
};

// Takes a snapshot of the kernel's ids of this process's threads. CpuFigure compares two of them
// to find the threads that a recording started. The set is empty if the folder can't be opened.
std::set<std::string> Threads() {
    std::set<std::string> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        ::closedir(d);
    }
    return ids;
}

// utime + stime of one thread, in seconds.
double ThreadCpu(const std::string& id) {
    std::ifstream in("/proc/self/task/" + id + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // The thread's name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last ')'. A thread that is gone leaves the text empty and counts as 0.
    const std::size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(s.substr(close + 2));
    std::string f;
    double ticks = 0;
    // The text after ") " begins with field 3, the state, so counting from 3 keeps the kernel's
    // numbering: 14 is utime and 15 is stime, both in clock ticks.
    for (int i = 3; fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// Handles window events for at least `span`. The 1 ms sleep keeps the loop from spinning on a core
// between events.
void RunEventsFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Label6Click both starts and stops the recording, so each run makes two calls and leaves the
// window ready for the next one.
double StartFigure(Window& win, const std::string& take) {
    std::vector<double> runs;
    for (int r = 0; r < 9; ++r) {
        win.form->ApplySongEntry("Long.mp3~0~0~0~0");
        const auto t0 = Clock::now();
        win.form->Label6Click();
        const auto returned = Clock::now();
        if (!win.state.IsRecording) win.Fail("the recording did not start");
        std::error_code error;
        // Looks at the file every 0.1 ms or a little slower, for 20,000 looks at most. A size
        // above 46 bytes counts as the first sound written. No window events are handled here, so
        // the file has to grow without the event loop.
        for (int i = 0; i < 20000 && std::filesystem::file_size(take, error) <= 46; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto t1 = Clock::now();
        if (std::filesystem::file_size(take, error) <= 46) win.Fail("nothing was recorded");
        runs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        std::fprintf(stderr, "record-start run: %.1f ms in the click (the song's start included), %.1f ms more\n",
                     std::chrono::duration<double, std::milli>(returned - t0).count(),
                     std::chrono::duration<double, std::milli>(t1 - returned).count());
        win.form->Label6Click(); // stop
        RunEventsFor(std::chrono::milliseconds(100));
    }
    std::sort(runs.begin(), runs.end());
    // With 9 sorted runs this is index 4, the middle one.
    return runs[runs.size() / 2];
}

double CpuFigure(Window& win) {
    win.form->ApplySongEntry("Long.mp3~0~0~0~0");
    win.form->PlayButton->click();
    // The song plays first so that its own threads are already in `before` and aren't charged to
    // the recording.
    RunEventsFor(std::chrono::milliseconds(500));
    const std::set<std::string> before = Threads();
    win.form->Label6Click();
    if (!win.state.IsRecording) win.Fail("the recording did not start");
    // Gives the recording's threads time to appear before the second snapshot, and keeps the
    // start-up work out of the measured span.
    RunEventsFor(std::chrono::milliseconds(300));
    std::vector<std::string> added;
    for (const std::string& id : Threads())
        if (!before.count(id)) added.push_back(id);
    auto cpu = [&] {
        double sum = 0;
        for (const std::string& id : added) sum += ThreadCpu(id);
        return sum;
    };
    const double c0 = cpu();
    const auto t0 = Clock::now();
    RunEventsFor(std::chrono::seconds(10));
    const double c1 = cpu();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // The figure holds only if song and recording both lasted through the whole span.
    if (!win.state.IsRecording || !win.state.IsPlaying) win.Fail("the song or the recording stopped");
    std::fprintf(stderr, "recording threads: %zu\n", added.size());
    win.form->Label6Click();
    RunEventsFor(std::chrono::milliseconds(100));
    // For example, 0.05 s of CPU time over 10 s of wall time gives 0.5 percent of one core.
    return 100.0 * (c1 - c0) / wall;
}

} // namespace

int main(int argc, char** argv) {
    // A platform chosen by the caller is kept. The variables are set before QApplication is built,
    // because Qt picks its platform there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    qputenv("SDL_DISKAUDIOFILEIN", "/dev/zero");
    qunsetenv("SDL_DISKAUDIODELAY");
    char folderTemplate[] = "/tmp/lyrimo-recording-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    qputenv("XDG_CONFIG_HOME", QByteArray(folder.c_str()) + "/config"); // never the user's settings
    QApplication app(argc, argv);

    const std::string before = current_folder::get();
    current_folder::change(folder);
    std::filesystem::create_directory(folder + "/ziptmp");
    Run("sox -n -r 44100 -c 2 -b 16 '" + folder + "/Long.wav' synth 180 sine 330 vol 0.3");
    Run("lame --quiet -b 128 '" + folder + "/Long.wav' '" + folder + "/Long.mp3'");
    std::filesystem::remove(folder + "/Long.wav");
    // CD+G packets are 24 bytes, 300 to the second, so this covers 181 s, one second more than the
    // song. All-zero packets carry no drawing command.
    std::ofstream(folder + "/Long.cdg", std::ios::binary) << std::string(24 * 300 * 181, '\0');
    {
        // The inner block destroys the window before the folder is removed and while the
        // QApplication still exists.
        Window win;
        win.state.PathList = {folder + "/Long.mp3"};
        std::printf("record-start-ms %.1f\n", StartFigure(win, folder + "/RecordedSongs/Long.wav"));
        std::fflush(stdout);
        std::printf("recording-cpu-pct %.2f\n", CpuFigure(win));
        std::fflush(stdout);
    }
    current_folder::change(before);
    std::filesystem::remove_all(folder);
    return 0;
}
