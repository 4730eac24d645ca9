#pragma once
// The platform services the main window is given, so tests can put doubles in.

#include <QPoint>
#include <QSize>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace lyrimo {

class BuildFolders;
class MessageBoxes;
class SaveFileSystem;
class SoundDevice;
class SoundCaptureDevice;

struct ScreenInfo {
    virtual ~ScreenInfo() = default;
    // Screen.Width and Screen.Height: the room the window's client area may take.
    virtual QSize Size(const QWidget* window) const = 0;
    // Where the window's frame goes so that the window stands wholly in that room.
    virtual QPoint Origin(const QWidget*) const { return {}; }
    // Where the window's client area goes then: Origin inside the window's frame.
    virtual QPoint ClientOrigin(const QWidget* window) const { return Origin(window); }
    // Calls `changed` each time the window manager gives `window` its frame or changes
    // it, however late that comes (the room above then changes).
    virtual void WatchFrame(QWidget* window, std::function<void()> changed) {
        (void)window;
        (void)changed;
    }
    // True when the window system places a new window itself, by the size it is first
    // shown at, and never moves it when the program asks (Wayland): a window grown after
    // it is shown runs off the screen there, so it is sized before it is shown.
    virtual bool PlacesWindows() const { return false; }
};

struct ShortcutMaker {
    virtual ~ShortcutMaker() = default;
    virtual void CheckShortcutFolders() = 0;
    virtual void CreateShortcut(const std::string& target) = 0;
};

// The system clipboard's file list (the files copied in a file manager) and its emptying.
struct CopiedFiles;
struct SystemClipboard {
    virtual ~SystemClipboard() = default;
    // The copied files; no file list when the clipboard holds none or cannot be read.
    virtual CopiedFiles Files() const = 0;
    // Empties the clipboard, whatever it holds.
    virtual void Clear() = 0;
};

// The sound streams of one player: what it plays on and what it records from.
struct PlayerSound {
    std::shared_ptr<SoundDevice> Output;
    std::shared_ptr<SoundCaptureDevice> Capture; // null: the player cannot record
};

// Makes the streams of player `player` (1: the songs and the recordings played back;
// 2: the recorder). Each player gets streams of its own, so opening or closing one
// player's stream never touches another's.
using SoundFactory = std::function<PlayerSound(int player)>;

struct Services {
    MessageBoxes* Messages = nullptr;
    ScreenInfo* Screen = nullptr;
    ShortcutMaker* Shortcuts = nullptr;
    SoundFactory Sound;                          // each player's sound streams
    BuildFolders* Folders = nullptr;             // what the library build reads; null: the system's
    SystemClipboard* Clipboard = nullptr;        // what Enqueue takes; null: a clipboard without files
    SaveFileSystem* SaveFiles = nullptr;         // how the window's lists are saved; null: the system's
};

} // namespace lyrimo
