// The first run's two launchers: where they go, what they hold, and the messages when a
// folder is missing, cannot be written or makes too long a path; and what they start
// when GIO launches them, as GNOME does. Folders that refuse writing are simulated (the
// tests may run as root, which no permission stops).

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_entry.h"
#include "platform/messages.h"
#include "platform/shortcuts.h"
#include "shortcuts/launcher_reader.h"
#include "support/temp_dir.h"

namespace lyrimo::test {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = "/opt/Lyrimo 1/lyrimo";
const std::string kAppFolder = "/home/sam/My \"Songs\" $x";

// Folders chosen by the test; the ones in `readOnly` take no new files or folders.
class TestFolders final : public LauncherFolders {
public:
    std::optional<std::string> desktop, applications;
    std::set<std::string> readOnly;

    std::optional<std::string> DesktopFolder() override { return desktop; }
    std::optional<std::string> ApplicationsFolder() override { return applications; }
    bool MakeFolder(const std::string& path) override {
        return !readOnly.count(fs::path(path).parent_path().string()) && LauncherFolders::MakeFolder(path);
    }
    bool WriteFile(const std::string& path, const std::string& text, mode_t mode) override {
        return !readOnly.count(fs::path(path).parent_path().string()) && LauncherFolders::WriteFile(path, text, mode);
    }
};

// Runs the first run's three calls, as start-up makes them.
std::vector<std::string> FirstRun(TestFolders& folders, const std::string& appFolder = kAppFolder) {
    CapturedMessages messages;
    DesktopShortcuts maker(messages, appFolder, folders);
    EXPECT_EQ(maker.ShortcutStep(), DesktopShortcuts::Step::Desktop);
    maker.CheckShortcutFolders();
    maker.CreateShortcut(kProgram);
    EXPECT_EQ(maker.ShortcutStep(), DesktopShortcuts::Step::Menu);
    maker.CreateShortcut(kProgram);
    return messages.Texts();
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

TEST(Launchers, BothFoldersThere) {
    TempDir dir;
    fs::create_directories(dir / "Desktop");
    fs::create_directories(dir / "apps");
    TestFolders folders;
    folders.desktop = dir / "Desktop";
    folders.applications = dir / "apps";
    EXPECT_EQ(FirstRun(folders), Names{});

    // Both start the program in this application folder.
    const std::string expected = desktop_entry::EntryText(kProgram, kAppFolder).text;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadFile(dir / "Desktop/Lyrimo.desktop"), expected);
    EXPECT_EQ(ReadFile(dir / "apps/Lyrimo.desktop"), expected);
    EXPECT_EQ(SplitExec(ReadLauncher(expected).at("Exec")), (Names{kProgram, "--folder=" + kAppFolder}));
    // Desktops start only launchers marked executable.
    EXPECT_EQ(fs::status(dir / "Desktop/Lyrimo.desktop").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(dir / "apps/Lyrimo.desktop").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(FilesIn(dir / "Desktop"), Names{"Lyrimo.desktop"});

    // A later first run writes them anew over the old ones; the working folder given
    // with a trailing "/" is written without it.
    WriteFile(dir / "apps/Lyrimo.desktop", "old");
    EXPECT_EQ(FirstRun(folders, kAppFolder + "/"), Names{});
    EXPECT_EQ(ReadFile(dir / "apps/Lyrimo.desktop"), expected);
    EXPECT_EQ(FilesIn(dir / "apps"), Names{"Lyrimo.desktop"});
}

// Each folder failure has its message (or none) and costs only its own launcher.
TEST(Launchers, MissingAndUnwritableFolders) {
    struct Case {
        const char* what;
        bool desktopNamed, desktopThere, desktopWritable;
        bool appsNamed, appsParentWritable;
        Names messages;
        bool desktopMade, menuMade;
    };
    const Case cases[] = {
        {"desktop folder named but missing", true, false, true, true, true,
         {"Couldn't find DeskTop Directory", "Unable to find desktop directory."}, false, true},
        {"no desktop folder at all", false, false, true, true, true, {"Unable to find desktop directory."}, false, true},
        {"desktop folder read-only", true, true, false, true, true, {}, false, true},
        {"applications folder missing, made with its parents", true, true, true, true, true, {}, true, true},
        {"applications folder missing and not to be made", true, true, true, true, false,
         {"Couldn't find Start Menu Directory"}, true, false},
        {"no applications folder at all", true, true, true, false, true, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TestFolders folders;
        if (c.desktopNamed) folders.desktop = dir / "Desktop";
        if (c.desktopThere) fs::create_directories(dir / "Desktop");
        if (!c.desktopWritable) folders.readOnly.insert(dir / "Desktop");
        if (c.appsNamed) folders.applications = dir / "home/.local/share/applications";
        fs::create_directories(dir / "home");
        if (!c.appsParentWritable) folders.readOnly.insert(dir / "home");

        EXPECT_EQ(FirstRun(folders), c.messages);
        EXPECT_EQ(fs::exists(dir / "Desktop/Lyrimo.desktop"), c.desktopMade);
        EXPECT_EQ(fs::exists(dir / "home/.local/share/applications/Lyrimo.desktop"), c.menuMade);
        if (c.desktopThere) {
            EXPECT_EQ(FilesIn(dir / "Desktop"), c.desktopMade ? Names{"Lyrimo.desktop"} : Names{})
                << "no temporary file is left behind";
        }
        if (c.menuMade) {
            EXPECT_EQ(fs::status(dir / "home/.local").permissions() & fs::perms::all, fs::perms(0700));
        }
    }
}

// A launcher's path may take 259 characters (with the terminating zero, the 260 of the
// path buffers); a longer one gives "Installation Error! " and no launcher.
TEST(Launchers, LauncherPathOfAtMost259Characters) {
    for (const std::size_t length : {259u, 260u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        // Folders of up to 200 characters each, down to the length wanted.
        std::string folder = dir.path();
        const std::size_t wanted = length - std::string("/Lyrimo.desktop").size();
        while (folder.size() < wanted) {
            const std::size_t room = wanted - folder.size() - 1;
            folder += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
        }
        ASSERT_EQ(folder.size(), wanted);
        fs::create_directories(folder);
        fs::create_directories(dir / "apps");
        TestFolders folders;
        folders.desktop = folder;
        folders.applications = dir / "apps";
        EXPECT_EQ(FirstRun(folders), length <= 259 ? Names{} : Names{"Installation Error! "});
        EXPECT_EQ(fs::exists(folder + "/Lyrimo.desktop"), length <= 259);
        EXPECT_TRUE(fs::exists(dir / "apps/Lyrimo.desktop")) << "the other launcher is made";
    }
}

// A program or folder no launcher can carry is refused with a clear message, once per
// launcher, and nothing is written.
TEST(Launchers, UnwritableProgramOrFolderIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "Desktop");
    fs::create_directories(dir / "apps");
    TestFolders folders;
    folders.desktop = dir / "Desktop";
    folders.applications = dir / "apps";
    const std::string why = ": the application folder cannot be written in a desktop entry (it holds a control character).";
    EXPECT_EQ(FirstRun(folders, "/home/sam/\x1b[2J"), (Names{"No launcher was made in " + dir / "Desktop" + why,
                                                             "No launcher was made in " + dir / "apps" + why}));
    EXPECT_EQ(FilesIn(dir / "Desktop"), Names{});
    EXPECT_EQ(FilesIn(dir / "apps"), Names{});

    CapturedMessages messages;
    DesktopShortcuts maker(messages, kAppFolder, folders);
    maker.CreateShortcut("/home/sam/\xe9t\xe9/lyrimo");
    maker.CreateShortcut("/home/sam/\xe9t\xe9/lyrimo");
    const std::string notUtf8 = ": the program's path cannot be written in a desktop entry (it holds bytes that are not UTF-8 text).";
    EXPECT_EQ(messages.Texts(), (Names{"No launcher was made in " + dir / "Desktop" + notUtf8,
                                       "No launcher was made in " + dir / "apps" + notUtf8}));
    EXPECT_EQ(FilesIn(dir / "Desktop"), Names{});
    EXPECT_EQ(FilesIn(dir / "apps"), Names{});
}

// The system's folders come from the user's folder settings and the XDG variables.
class Environment {
public:
    void Set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Launchers, SystemFoldersFromTheUsersSettings) {
    TempDir dir;
    const std::string home = dir / "home";
    fs::create_directories(dir / "config");
    struct Case {
        const char* what;
        std::optional<std::string> home, dataHome, desktopVariable, userDirs;
        std::optional<std::string> desktop, applications;
        bool withoutXdgUserDir = false;
    };
    const Case cases[] = {
        {"defaults", home, {}, {}, {}, home + "/Desktop", home + "/.local/share/applications"},
        {"a home given with a trailing slash", home + "/", {}, {}, {}, home + "/Desktop",
         home + "/.local/share/applications"},
        {"the user's desktop folder", home, {}, {}, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home + "/Bureau",
         home + "/.local/share/applications"},
        {"desktop switched off", home, {}, {}, "XDG_DESKTOP_DIR=\"$HOME/\"\n", {}, home + "/.local/share/applications"},
        {"desktop from the environment", home, {}, dir / "Elsewhere", {}, dir / "Elsewhere",
         home + "/.local/share/applications"},
        {"data home set", home, dir / "data/", {}, {}, home + "/Desktop", dir / "data/applications"},
        {"a relative data home is ignored", home, "data", {}, {}, home + "/Desktop", home + "/.local/share/applications"},
        {"no home", {}, {}, {}, {}, {}, {}},
        {"no home, data home set", {}, dir / "data", {}, {}, {}, dir / "data/applications"},
        {"no xdg-user-dir: the environment", home, {}, dir / "Elsewhere", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
         dir / "Elsewhere", home + "/.local/share/applications", true},
        {"no xdg-user-dir: the home's Desktop", home, {}, {}, {}, home + "/Desktop", home + "/.local/share/applications",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Environment env;
        env.Set("HOME", c.home);
        env.Set("XDG_CONFIG_HOME", dir / "config");
        env.Set("XDG_DATA_HOME", c.dataHome);
        env.Set("XDG_DESKTOP_DIR", c.desktopVariable);
        if (c.withoutXdgUserDir) env.Set("PATH", dir / "no-programs");
        std::filesystem::remove(dir / "config/user-dirs.dirs");
        if (c.userDirs) WriteFile(dir / "config/user-dirs.dirs", *c.userDirs);
        LauncherFolders system;
        EXPECT_EQ(system.DesktopFolder(), c.desktop);
        EXPECT_EQ(system.ApplicationsFolder(), c.applications);
    }
}

// The whole first run on the system's folders of a fresh account: the applications
// folder is made, both launchers pass desktop-file-validate.
TEST(Launchers, FreshAccount) {
    TempDir dir;
    const std::string home = dir / "home";
    fs::create_directories(home + "/Desktop");
    fs::create_directories(dir / "config");
    Environment env;
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", dir / "config");
    env.Set("XDG_DATA_HOME", std::nullopt);
    env.Set("XDG_DESKTOP_DIR", std::nullopt);
    CapturedMessages messages;
    DesktopShortcuts maker(messages, kAppFolder);
    maker.CheckShortcutFolders();
    maker.CreateShortcut(kProgram);
    maker.CreateShortcut(kProgram);
    EXPECT_EQ(messages.Texts(), Names{});
    for (const std::string& file : {home + "/Desktop/Lyrimo.desktop", home + "/.local/share/applications/Lyrimo.desktop"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(SplitExec(ReadLauncher(ReadFile(file)).at("Exec")).front(), kProgram);
        const Validation v = Validate(file);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.output, "");
    }
}

// What a launcher started when GIO launched it: the program's arguments and the folder
// it started in (reported by the probe that stands in for Lyrimo). `loaded` is false when
// GIO drops the entry, which GNOME then never shows; `error` is GIO's launch failure.
struct Launched {
    bool loaded = false;
    std::string error;
    Names argv;
    std::string folder;
};

Launched LaunchThroughGio(const std::string& launcher, const std::string& report) {
    fs::remove(report);
    Launched result;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(launcher.c_str());
    if (!info) return result;
    result.loaded = true;
    GAppLaunchContext* context = g_app_launch_context_new();
    g_app_launch_context_setenv(context, "LYRIMO_LAUNCH_REPORT", report.c_str());
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info), nullptr, context, &error)) {
        result.error = error ? error->message : "failed";
        g_clear_error(&error);
    } else {
        for (int i = 0; i < 2000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = fs::exists(report) ? ReadFile(report) : std::string();
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\0', start);
            result.argv.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (!result.argv.empty()) {
            result.folder = result.argv.back();
            result.argv.pop_back();
        } else {
            result.error = "the program never reported";
        }
    }
    g_object_unref(context);
    g_object_unref(info);
    return result;
}

std::string CurrentFolder() {
    char* folder = ::getcwd(nullptr, 0);
    const std::string text = folder ? folder : "";
    std::free(folder);
    return text;
}

// A first run started from a folder of every awkward name, the program in that folder:
// GIO loads each launcher made and starts exactly the program with exactly that folder
// on its command line, in no working folder of its own. What no desktop entry can carry
// is refused with its message and never written.
TEST(Launchers, GioStartsExactlyTheProgramFromFoldersOfEveryName) {
    struct Case {
        std::string name;
        bool inside = true; // the program lies in the folder (else in "bin" beside it)
        bool desktopMade = true, menuMade = true;
    };
    const Case cases[] = {
        {"Lyrimo"},
        {"My Songs  2"},
        {"\"quoted\" and 'single'"},
        {"back\\slash\\\\ \\n \\s \\"},
        {"$HOME ${PATH} $(id) $"},
        {"`id` backquotes"},
        {"100% %f %U %% %"},
        {"KARAOKE %F %U %K"},
        {"line\nfeed\n"},
        {"tab\tand\rreturn"},
        {" leading and trailing "},
        {"#;~|&<>*?()[]{}!^"},
        {"J\xc3\xbcrgen \xe6\xad\x8c \xf0\x9f\x8e\xa4"},
        {"\xe9t\xe9 in Latin-1", true, false, false},
        {"\xe9t\xe9 in Latin-1, the program elsewhere", false, false, false},
    };
    TempDir dir;
    Environment env;
    // No session bus: GIO would otherwise try to start one to announce each launch.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "no-bus");
    const std::string here = CurrentFolder();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = dir / ("run" + std::to_string(++n));
        const std::string folder = root + "/" + c.name;
        const std::string program = (c.inside ? folder : root + "/bin") + "/lyrimo";
        fs::create_directories(folder);
        fs::create_directories(fs::path(program).parent_path());
        fs::copy_file(LYRIMO_LAUNCH_PROBE, program);
        fs::permissions(program, fs::perms(0755));
        fs::create_directories(root + "/Desktop");
        TestFolders folders;
        folders.desktop = root + "/Desktop";
        folders.applications = root + "/apps";

        CapturedMessages messages;
        DesktopShortcuts maker(messages, folder, folders);
        maker.CheckShortcutFolders();
        maker.CreateShortcut(program);
        maker.CreateShortcut(program);
        EXPECT_EQ(messages.Texts().size(), (c.desktopMade ? 0u : 1u) + (c.menuMade ? 0u : 1u));

        const std::string desktop = root + "/Desktop/Lyrimo.desktop";
        ASSERT_EQ(fs::exists(desktop), c.desktopMade);
        if (c.desktopMade) {
            const Launched l = LaunchThroughGio(desktop, root + "/report");
            EXPECT_TRUE(l.loaded) << "GIO drops the desktop's launcher";
            EXPECT_EQ(l.error, "");
            EXPECT_EQ(l.argv, (Names{program, "--folder=" + folder}));
            EXPECT_EQ(l.folder, here);
        }
        const std::string menu = root + "/apps/Lyrimo.desktop";
        ASSERT_EQ(fs::exists(menu), c.menuMade);
        if (c.menuMade) {
            const Launched l = LaunchThroughGio(menu, root + "/report");
            EXPECT_TRUE(l.loaded) << "GIO drops the menu's launcher";
            EXPECT_EQ(l.error, "");
            EXPECT_EQ(l.argv, (Names{program, "--folder=" + folder}));
            EXPECT_EQ(l.folder, here);
        }
    }
}

// Neither launcher depends on the folder of the first run still being there: GIO starts
// Lyrimo with the folder on its command line (Lyrimo makes it again), where a working
// folder (Path) would make GIO refuse the launch.
TEST(Launchers, LaunchersOutliveTheFirstRunsFolder) {
    TempDir dir;
    Environment env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "no-bus");
    const std::string program = dir / "bin/lyrimo";
    fs::create_directories(dir / "bin");
    fs::copy_file(LYRIMO_LAUNCH_PROBE, program);
    fs::permissions(program, fs::perms(0755));
    const std::string folder = dir / "home/Karaoke";
    fs::create_directories(folder);
    fs::create_directories(dir / "Desktop");
    TestFolders folders;
    folders.desktop = dir / "Desktop";
    folders.applications = dir / "apps";
    CapturedMessages messages;
    DesktopShortcuts maker(messages, folder, folders);
    maker.CreateShortcut(program);
    maker.CreateShortcut(program);
    fs::remove_all(folder);

    for (const std::string& launcher : {dir / "apps/Lyrimo.desktop", dir / "Desktop/Lyrimo.desktop"}) {
        SCOPED_TRACE(launcher);
        const Launched l = LaunchThroughGio(launcher, dir / "report");
        EXPECT_EQ(l.error, "");
        EXPECT_EQ(l.argv, (Names{program, "--folder=" + folder}));
    }
}

} // namespace
} // namespace lyrimo::test
