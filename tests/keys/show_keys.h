#pragma once
// Keys as a desktop sends them to a show window, and what they changed, in one line.

#include <QPointer>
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

// How a held key's auto-repeats come: each a release and a press marked as repeated, one
// by one or queued in a burst that comes before the event loop runs again; or as X sends
// them when the toolkit cannot mark them, a plain release and press with the same time.
enum class Repeats { Marked, MarkedBurst, Unmarked };

// Holds `key` down in `window` through `repeats` auto-repeats, then lets it go.
// A window that closes on the key leaves the rest to the window with the focus.
inline void HoldKey(QWindow* window, Qt::Key key, int repeats, Repeats how) {
    const QPointer<QWindow> held = window;
    unsigned long time = 5000;
    auto send = [&](bool press, bool repeat) {
        if (how == Repeats::Unmarked) {
            QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, 65, 0, 0, KeyText(key),
                        false);
            e.setTimestamp(time);
            if (QWindow* to = held ? held.data() : QGuiApplication::focusWindow()) QCoreApplication::sendEvent(to, &e);
        } else {
            QTest::simulateEvent(window, press, key, Qt::NoModifier, KeyText(key), repeat);
        }
        if (how != Repeats::MarkedBurst) QCoreApplication::processEvents();
    };
    send(true, false);
    time += 660; // the keyboard's repeat delay
    for (int i = 0; i < repeats; ++i, time += 40) {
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
