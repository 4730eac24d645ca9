#pragma once
// Keys as a desktop sends them to a show window, and what they changed, in one line.

#include <QSettings>
#include <QTest>
#include <QWindow>
#include <sstream>
#include <string>

#include "timed_play/show_window.h"
#include "ui/lyrics_window.h"

namespace lyrimo::test {

// The settings (the lyrics offset, the lyrics window's screen) in a folder of the
// window's own: each window starts from none.
struct OwnSettings {
    OwnSettings() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path()));
    }
    TempDir settings;
};

// The text a key types (the command keys are all plain characters).
inline QString KeyText(Qt::Key key) { return key < 0x80 ? QString(QChar(int(key))).toLower() : QString(); }

// Holds `key` down in `window` through `repeats` auto-repeats (each a release and a press
// marked as repeated, as X sends them), then lets it go. In a burst every event comes
// before the event loop runs again, as keys queued by a busy desktop do.
inline void HoldKey(QWindow* window, Qt::Key key, int repeats, bool burst) {
    auto send = [&](bool press, bool repeat) {
        QTest::simulateEvent(window, press, key, Qt::NoModifier, KeyText(key), repeat);
        if (!burst) QCoreApplication::processEvents();
    };
    send(true, false);
    for (int i = 0; i < repeats; ++i) {
        send(false, true);
        send(true, true);
    }
    send(false, false);
    QCoreApplication::processEvents();
}

// The panels shown, as "1234" with a dash for a hidden one.
inline std::string Panels(TForm1& w) {
    std::string s;
    for (QWidget* p : {(QWidget*)w.Panel1, (QWidget*)w.Panel2, (QWidget*)w.Panel3, (QWidget*)w.Panel4})
        s += p->isHidden() ? '-' : char('1' + s.size());
    return s;
}

// Everything the show's keys change: the panels, "Timer", the song playing, the set and
// position, the song's key, the lyrics offset, the lyrics window, the main window.
inline std::string ShowOutcome(ShowWindow& f) {
    TForm1& w = f.w();
    std::ostringstream s;
    s << Panels(w) << " timer " << w.CheckBox2->isChecked() << w.CheckBox3->isChecked() << " playing "
      << (f.Playing().empty() ? "-" : f.Playing()) << " set " << f.state.CurrentSet << "/" << f.state.SetPosition
      << " key " << w.Stage.keySemitones << " offset " << w.Stage.lyricsOffsetMs << " lyrics "
      << (w.LyricsWin ? "open" : "closed") << (w.isVisible() ? "" : " window closed");
    return s.str();
}

// What one press of each command key does in setup mode with set 1 ("a1", "a2")
// current and nothing playing.
struct KeyOutcome {
    Qt::Key key;
    const char* outcome;
};
inline constexpr KeyOutcome kOnePress[] = {
    {Qt::Key_Space, "12-- timer 00 playing a1 set 1/1 key 0 offset 0 lyrics closed"},
    {Qt::Key_T, "12-- timer 11 playing - set 1/0 key 0 offset 0 lyrics closed"},
    {Qt::Key_P, "--34 timer 00 playing - set 1/0 key 0 offset 0 lyrics closed"},
    {Qt::Key_C, "1--- timer 00 playing - set 1/0 key 0 offset 0 lyrics closed"},
    {Qt::Key_D, "---- timer 00 playing - set 1/0 key 0 offset 0 lyrics closed"},
    {Qt::Key_W, "12-- timer 00 playing - set 1/0 key 0 offset 0 lyrics open"},
    {Qt::Key_Plus, "12-- timer 00 playing - set 1/0 key 1 offset 0 lyrics closed"},
    {Qt::Key_Equal, "12-- timer 00 playing - set 1/0 key 1 offset 0 lyrics closed"},
    {Qt::Key_Minus, "12-- timer 00 playing - set 1/0 key -1 offset 0 lyrics closed"},
    {Qt::Key_BracketLeft, "12-- timer 00 playing - set 1/0 key 0 offset -20 lyrics closed"},
    {Qt::Key_BracketRight, "12-- timer 00 playing - set 1/0 key 0 offset 20 lyrics closed"},
};

} // namespace lyrimo::test
