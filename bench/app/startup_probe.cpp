// Starts the main window on the current folder as the application does, prints
// "<milliseconds from the application object to the window shown> <peak resident kB>"
// and ends at once (the caller times the whole process: start-up to the window shown).

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "player/null_sound_device.h"

int main(int argc, char** argv) {
    using namespace lyrimo;
    QApplication app(argc, argv);
    const auto t0 = std::chrono::steady_clock::now();
    SharedState state;
    state.AppDir = current_folder::get();
    CapturedMessages messages;
    FixedScreen screen({1024, 768});
    NoShortcuts shortcuts;
    TForm1 form(state, Services{&messages, &screen, &shortcuts, [](int) { return PlayerSound{std::make_shared<NullSoundDevice>(), nullptr}; }});
    form.FormCreate();
    form.show();
    form.repaint();
    QApplication::processEvents();
    const auto t1 = std::chrono::steady_clock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%.3f %ld\n", std::chrono::duration<double, std::milli>(t1 - t0).count(), ru.ru_maxrss);
    std::fflush(stdout);
    std::_Exit(messages.shown.empty() ? 0 : 1); // no tear-down: it is not part of start-up
}
