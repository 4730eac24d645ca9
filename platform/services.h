#pragma once
// The platform services the main window is given, so tests can put doubles in.

#include <QPoint>
#include <QSize>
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

struct Services {
    MessageBoxes* Messages = nullptr;
    ScreenInfo* Screen = nullptr;
    ShortcutMaker* Shortcuts = nullptr;
    std::shared_ptr<SoundDevice> Sound;          // where songs play
    std::shared_ptr<SoundCaptureDevice> Capture; // what recordings record
    BuildFolders* Folders = nullptr;             // what the library build reads; null: the system's
    SystemClipboard* Clipboard = nullptr;        // what Enqueue takes; null: a clipboard without files
    SaveFileSystem* SaveFiles = nullptr;         // how the window's lists are saved; null: the system's
};

} // namespace lyrimo
