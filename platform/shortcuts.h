#pragma once
// The launchers made on the first run: a desktop entry "Lyrimo.desktop" on the user's
// desktop and one in the applications menu folder (where it takes the place of the
// installed menu entry), both starting Lyrimo in the application folder of that run.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/services.h"

namespace lyrimo {

class MessageBoxes;

// Where the launchers go and how one is written: the system's, or a test's.
class LauncherFolders {
public:
    virtual ~LauncherFolders() = default;
    // The desktop folder the user's folder settings name (`xdg-user-dir DESKTOP`; without
    // that program XDG_DESKTOP_DIR, else $HOME/Desktop). Nothing when none can be had
    // or the desktop is switched off (named as the home folder itself).
    virtual std::optional<std::string> DesktopFolder();
    // $XDG_DATA_HOME/applications ($HOME/.local/share when XDG_DATA_HOME is unset);
    // nothing when neither names a full path.
    virtual std::optional<std::string> ApplicationsFolder();
    virtual bool IsFolder(const std::string& path);
    // Makes one folder (mode 0700); true when it is there afterwards.
    virtual bool MakeFolder(const std::string& path);
    // Replaces `path` with `text` at once: a temporary file beside it, flushed, renamed
    // over it. On failure nothing is left behind and false comes back.
    virtual bool WriteFile(const std::string& path, const std::string& text, mode_t mode);
};

// Makes the two launchers, the desktop's first, with the messages of the first run.
class DesktopShortcuts final : public ShortcutMaker {
public:
    enum class Step { Desktop, Menu };

    // `applicationFolder` is the desktop launcher's working folder; `folders` outlives this.
    DesktopShortcuts(MessageBoxes& messages, std::string applicationFolder, LauncherFolders& folders);
    DesktopShortcuts(MessageBoxes& messages, std::string applicationFolder);

    // Warns about a desktop or applications folder that is named but not there.
    void CheckShortcutFolders() override;
    // Makes the launcher ShortcutStep() names, running `target`, and moves on to the next.
    void CreateShortcut(const std::string& target) override;
    Step ShortcutStep() const { return step_; }

private:
    // The applications folder, made (with its parents) when missing.
    std::optional<std::string> ReadyApplicationsFolder();

    MessageBoxes& messages_;
    std::string folder_;
    LauncherFolders own_;
    LauncherFolders& folders_;
    Step step_ = Step::Desktop;
};

// Makes no launchers (benchmarks and other runs that must leave the desktop alone).
class NoShortcuts final : public ShortcutMaker {
public:
    void CheckShortcutFolders() override {}
    void CreateShortcut(const std::string&) override {}
};

} // namespace lyrimo
