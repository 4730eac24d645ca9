// Process entry: the shared state, the application object, the two windows, the loop.

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pwd.h>
#include <unistd.h>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "platform/clipboard.h"
#include "platform/messages.h"
#include "platform/open_files.h"
#include "platform/quit_signals.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "platform/start_folder.h"
#include "player/sdl_sound_device.h"

int main(int argc, char** argv) {
    using namespace lyrimo;
    // A soft limit of 1,024 files is soon reached by connections a phone or a stranger
    // opens to the remote, and then a song cannot be opened.
    RaiseOpenFileLimit();
    // The application folder is the working directory at start: the terminal's, or
    // ~/Lyrimo for a start from the menu, or LYRIMO_HOME, or the folder a launcher names
    // (platform/start_folder.h).
    const char* home = std::getenv("HOME");
    if ((!home || !*home) && ::getpwuid(::getuid()))
        home = ::getpwuid(::getuid())->pw_dir;
    const std::string startFolder =
        ChooseStartFolder(FolderOnCommandLine(argc, argv), StartedFromMenu(argc, argv),
                          std::getenv("LYRIMO_HOME"), home);
    std::string startError;
    const bool entered = EnterStartFolder(startFolder, startError);
    SharedState state;
    std::string folderError;
    if (entered)
        state.AppDir = ApplicationFolder(folderError);

    QApplication app(argc, argv);
    // The application name only: a display name would be appended to every window title.
    QApplication::setApplicationName("Lyrimo");
    // Ties the windows to the menu entry Lyrimo.desktop (its icon in the task bar).
    QGuiApplication::setDesktopFileName("Lyrimo");
    if (!entered) {
        const std::string text = "Lyrimo cannot start: the application folder " + startFolder +
                                 " cannot be made or opened (" + startError + ").";
        std::fprintf(stderr, "lyrimo: %s\n", text.c_str());
        QMessageBox::critical(nullptr, "Lyrimo", QString::fromLocal8Bit(text.c_str()));
        return 1;
    }
    if (state.AppDir.empty()) {
        // Its lists, sets and recordings would be looked for in the wrong place.
        const std::string text = "Lyrimo cannot start: the current folder, which is the application folder, "
                                 "cannot be read (" + folderError + ").";
        std::fprintf(stderr, "lyrimo: %s\n", text.c_str());
        QMessageBox::critical(nullptr, "Lyrimo", QString::fromLocal8Bit(text.c_str()));
        return 1;
    }
    try {
        QtMessageBoxes messages;
        QtScreenInfo screen;
        DesktopShortcuts shortcuts(messages, state.AppDir);
        QtClipboard clipboard;
        // Every player opens streams of its own on the system's default output and
        // capture devices.
        Services services{&messages, &screen, &shortcuts, [](int) {
                              return PlayerSound{std::make_shared<SdlSoundDevice>(),
                                                 std::make_shared<SdlCaptureDevice>()};
                          }};
        services.Clipboard = &clipboard;
        TForm1 form1(state, services);
        messages.SetParent(&form1);
        // SIGTERM, SIGINT and SIGHUP close the main window, as Escape does. Before it is
        // shown (start-up's boxes, the disclaimer, are open) they end the boxes' loops,
        // which declines the disclaimer, and start-up ends below.
        QuitSignals quitSignals([&form1](int) {
            if (form1.isVisible()) form1.close();
            else QApplication::exit(0);
        });
        if (!quitSignals.Error().empty()) std::fprintf(stderr, "lyrimo: %s\n", quitSignals.Error().c_str());
        form1.FormCreate();
        if (quitSignals.Received() > 0) {
            form1.FormClose();
            return 0;
        }
        form1.show(); // also when start-up ended early (the disclaimer was declined)
        TForm2 form2(&form1);
        form2.FormCreate();
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrimo: %s\n", e.what());
        QMessageBox::critical(nullptr, "Lyrimo", QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
