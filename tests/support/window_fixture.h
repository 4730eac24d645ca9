#pragma once
// A main window started in a temporary application folder, with captured message
// boxes and a screen of a chosen size.

#include <QApplication>
#include <QCoreApplication>
#include <memory>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "platform/wave_volume.h"
#include "player/null_sound_device.h"
#include "support/temp_dir.h"

namespace lyrimo::test {

class RecordingShortcuts final : public ShortcutMaker {
public:
    int checks = 0;
    std::vector<std::string> targets;
    void CheckShortcutFolders() override { ++checks; }
    void CreateShortcut(const std::string& target) override { targets.push_back(target); }
};

class WindowFixture {
public:
    // `placesWindows`: the screen is one whose window system places new windows itself.
    explicit WindowFixture(QSize screen = {800, 600}, bool placesWindows = false) : screen_(screen, placesWindows) {
        oldFolder_ = current_folder::get();
        current_folder::change(dir.path());
        state.AppDir = current_folder::get();
    }
    ~WindowFixture() {
        form.reset();
        current_folder::change(oldFolder_);
        waveOutSetVolume(kFullWaveVolume);
    }

    // Makes the window and runs its start-up, as the process entry does.
    TForm1& Start() {
        Services services{&messages, &screen_, &shortcuts, [this](int player) {
                              return player == 1 ? PlayerSound{sound, nullptr} : PlayerSound{recorderSound, capture};
                          }};
        form = std::make_unique<TForm1>(state, services);
        form->FormCreate();
        form->show();
        QCoreApplication::processEvents();
        return *form;
    }

    // The screen the window is given; a test gives the window its frame through it.
    FixedScreen& Screen() { return screen_; }

    // An application folder that has been started before (no disclaimer).
    void MarkNotFirstRun() { ::mkdir((dir / "ziptmp").c_str(), 0755); }

    TempDir dir;
    SharedState state;
    CapturedMessages messages;
    RecordingShortcuts shortcuts;
    // An ideal sound device whose clock the test moves.
    std::shared_ptr<NullSoundDevice> sound = std::make_shared<NullSoundDevice>();
    // The recorder's own streams: an output it never plays on, and the input it records.
    std::shared_ptr<NullSoundDevice> recorderSound = std::make_shared<NullSoundDevice>();
    std::shared_ptr<NullCaptureDevice> capture = std::make_shared<NullCaptureDevice>();
    std::unique_ptr<TForm1> form;

private:
    FixedScreen screen_;
    std::string oldFolder_;
};

} // namespace lyrimo::test
