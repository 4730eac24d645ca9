#pragma once
// A main window whose library holds a few one-second songs (a tone as MP3 and an empty
// CD+G stream), played on the null sound device whose clock the test moves.

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/window_fixture.h"

namespace lyrimo::test {

// The song files, made once per test program: one MP3 and its ".cdg".
inline const std::string& ToneFolder() {
    static TempDir* dir = new TempDir; // lives for the whole program
    static const std::string folder = [] {
        const std::string wav = *dir / "tone.wav";
        if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1 sine 440 vol 0.3 && lame --quiet -b 128 '" +
                         wav + "' '" + (*dir / "tone.mp3") + "'").c_str()) != 0)
            throw std::runtime_error("sox or lame failed");
        WriteFile(*dir / "tone.cdg", std::string(24 * 300, '\0')); // 1 s of empty packets
        return dir->path();
    }();
    return folder;
}

struct ShowWindow : WindowFixture {
    // Songs named `names` (without extension) in the library, in this order.
    explicit ShowWindow(const std::vector<std::string>& names = {"a1", "a2", "a3", "b1", "b2"}) {
        MarkNotFirstRun();
        std::filesystem::create_directories(dir / "songs");
        for (const std::string& name : names) {
            std::filesystem::copy_file(ToneFolder() + "/tone.mp3", Path(name));
            std::filesystem::copy_file(ToneFolder() + "/tone.cdg", dir / ("songs/" + name + ".cdg"));
            state.PathList.push_back(Path(name));
            names_.push_back(name);
        }
        Start();
    }
    TForm1& w() { return *form; }

    std::string Path(const std::string& name) const { return dir / ("songs/" + name + ".mp3"); }
    // The library entry of a song: name, its index in the library, no cues, no volume.
    std::string Entry(const std::string& name) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return name + "~" + std::to_string(i) + "~0~0~0";
        throw std::logic_error("no song " + name);
    }
    // The name of the song the player has, or "" when none plays.
    std::string Playing() const {
        if (!state.IsPlaying) return "";
        const std::string& file = form->MediaPlayer1->FileName;
        const auto slash = file.rfind('/');
        return file.substr(slash + 1, file.size() - slash - 5);
    }

    // Plays the song to its end cue, then lets the end notification arrive.
    void PlayToEnd() {
        for (int t = 0; t < 1200 && state.IsPlaying; t += 10) {
            sound->Advance(441);
            if (w().Timer1->isActive()) w().Timer1Timer();
        }
        RunEvents();
    }
    // Runs the event loop briefly (the player's notifications come through it).
    void RunEvents() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QTest::qWait(2);
        }
    }
    // The tick that ends the five-second gap, without waiting for it.
    void Tick() { QMetaObject::invokeMethod(w().Timer2, "timeout", Qt::DirectConnection); }

private:
    std::vector<std::string> names_;
};

} // namespace lyrimo::test
