// The first run's launchers.

#include "platform/shortcuts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/desktop_entry.h"
#include "platform/messages.h"

extern char** environ;

namespace lyrimo {
namespace {

std::optional<std::string> FullPathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// One "/" between names and none at the end: "$HOME/Desktop" of a home given as
// "/home/sam/" is "/home/sam/Desktop".
std::string Tidy(const std::string& path) {
    std::string out;
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return WithoutTrailingSlashes(out);
}

// What `xdg-user-dir DESKTOP` prints, without its line feed; nothing when the program
// is missing or fails.
std::optional<std::string> AskXdgUserDir() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-user-dir";
    char which[] = "DESKTOP";
    char* argv[] = {program, which, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) break;
        }
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string EntryPath(const std::string& folder) {
    return (folder == "/" ? folder : folder + "/") + std::string(desktop_entry::kFileName);
}

} // namespace

// ---- The system's folders ---------------------------------------------------------------

std::optional<std::string> LauncherFolders::DesktopFolder() {
    // The desktop is a folder of the user's home; without one, the settings name none
    // (they would name a folder "/Desktop").
    const std::optional<std::string> home = FullPathFromEnvironment("HOME");
    if (!home) return std::nullopt;
    std::optional<std::string> desktop = AskXdgUserDir();
    if (!desktop) desktop = FullPathFromEnvironment("XDG_DESKTOP_DIR");
    if (!desktop) desktop = *home + "/Desktop";
    if (desktop->empty() || desktop->front() != '/') return std::nullopt;
    *desktop = Tidy(*desktop);
    // The user-dirs settings switch a folder off by naming the home folder itself.
    if (*desktop == Tidy(*home)) return std::nullopt;
    return desktop;
}

std::optional<std::string> LauncherFolders::ApplicationsFolder() {
    std::optional<std::string> data = FullPathFromEnvironment("XDG_DATA_HOME");
    if (!data) {
        const std::optional<std::string> home = FullPathFromEnvironment("HOME");
        if (!home) return std::nullopt;
        data = *home + "/.local/share";
    }
    const std::string base = Tidy(*data);
    return (base == "/" ? base : base + "/") + "applications";
}

bool LauncherFolders::IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LauncherFolders::MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsFolder(path));
}

bool LauncherFolders::WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// ---- The launchers ----------------------------------------------------------------------

DesktopShortcuts::DesktopShortcuts(MessageBoxes& messages, std::string applicationFolder, LauncherFolders& folders)
    : messages_(messages), folder_(WithoutTrailingSlashes(std::move(applicationFolder))), folders_(folders) {}

DesktopShortcuts::DesktopShortcuts(MessageBoxes& messages, std::string applicationFolder)
    : DesktopShortcuts(messages, std::move(applicationFolder), own_) {}

std::optional<std::string> DesktopShortcuts::ReadyApplicationsFolder() {
    const std::optional<std::string> folder = folders_.ApplicationsFolder();
    if (!folder) return std::nullopt;
    if (folders_.IsFolder(*folder)) return folder;
    // The folder and any of its parents that are missing, outermost first.
    for (std::size_t slash = folder->find('/', 1);; slash = folder->find('/', slash + 1)) {
        const std::string level = folder->substr(0, slash);
        if (!folders_.IsFolder(level) && !folders_.MakeFolder(level)) return std::nullopt;
        if (slash == std::string::npos) break;
    }
    return folder;
}

void DesktopShortcuts::CheckShortcutFolders() {
    // A folder that is not named at all gives no message here; one named but not there does.
    if (const std::optional<std::string> desktop = folders_.DesktopFolder(); desktop && !folders_.IsFolder(*desktop))
        messages_.ShowMessage("Couldn't find DeskTop Directory");
    if (folders_.ApplicationsFolder() && !ReadyApplicationsFolder())
        messages_.ShowMessage("Couldn't find Start Menu Directory");
}

void DesktopShortcuts::CreateShortcut(const std::string& target) {
    const Step step = step_;
    step_ = Step::Menu; // the next call makes the menu's launcher, whatever happens to this one
    std::optional<std::string> folder;
    if (step == Step::Desktop) {
        folder = folders_.DesktopFolder();
        if (folder && !folders_.IsFolder(*folder)) folder.reset();
        if (!folder) messages_.ShowMessage("Unable to find desktop directory.");
    } else {
        folder = ReadyApplicationsFolder(); // a menu folder not to be had: no message here
    }
    if (!folder) return;
    const std::string path = EntryPath(*folder);
    if (path.size() > desktop_entry::kMaxPath) {
        messages_.ShowMessage("Installation Error! ");
        return;
    }
    // Both start Lyrimo in this application folder, made again when it is gone.
    const desktop_entry::Written entry = desktop_entry::EntryText(target, folder_);
    if (!entry.ok) {
        messages_.ShowMessage("No launcher was made in " + *folder + ": " + entry.problem + ".");
        return;
    }
    // Desktops start only launchers marked executable; the menu's need no such mark.
    // A launcher that cannot be written is left out without a message, like the others'
    // save failures.
    folders_.WriteFile(path, entry.text, step == Step::Desktop ? 0755 : 0644);
}

} // namespace lyrimo
