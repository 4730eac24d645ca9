// The launchers' text: exact for a plain folder, the installed menu entry's keys; for
// folders with hostile names, valid by desktop-file-validate and read back by the Desktop
// Entry rules to exactly the program, and to the option that Lyrimo's own command line
// reading turns into exactly the folder given. (shortcuts_test launches them through GIO,
// as GNOME does.)

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_entry.h"
#include "platform/start_folder.h"
#include "shortcuts/launcher_reader.h"
#include "support/temp_dir.h"


namespace lyrimo::test {
namespace {

using desktop_entry::EntryText;

// The folder Lyrimo takes from a launcher's command line.
std::optional<std::string> FolderOf(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const std::string& arg : argv) args.push_back(arg.c_str());
    return FolderOnCommandLine(int(args.size()), args.data());
}

TEST(DesktopEntry, PlainFolder) {
    const std::string shared = "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Lyrimo\n"
                               "GenericName=Karaoke Player\n"
                               "Comment=Play MP3+CDG karaoke songs with their lyrics, from sets\n"
                               "Icon=lyrimo\n"
                               "Terminal=false\n"
                               "Categories=AudioVideo;Audio;Player;\n"
                               "Keywords=karaoke;CD+G;CDG;lyrics;singing;\n";
    const desktop_entry::Written launcher = EntryText("/home/sam/Lyrimo/lyrimo", "/home/sam/Karaoke");
    ASSERT_TRUE(launcher.ok) << launcher.problem;
    EXPECT_EQ(launcher.text, shared + "Exec=\"/home/sam/Lyrimo/lyrimo\" \"--folder=/home/sam/Karaoke\"\n");
}

// The user's copies say what the installed menu entry says, key for key, so a search for
// "karaoke" finds them and they validate without a remark; only how Lyrimo is started
// differs.
TEST(DesktopEntry, LaunchersCarryTheInstalledEntrysKeys) {
    std::map<std::string, std::string> package = ReadLauncher(ReadFile(LYRIMO_PACKAGE_ENTRY));
    ASSERT_EQ(package.at("Exec"), "lyrimo --from-menu");
    package.erase("Exec");
    std::map<std::string, std::string> launcher = ReadLauncher(EntryText("/opt/lyrimo/lyrimo", "/srv/songs").text);
    EXPECT_EQ(SplitExec(launcher.at("Exec")), (std::vector<std::string>{"/opt/lyrimo/lyrimo", "--folder=/srv/songs"}));
    launcher.erase("Exec");
    EXPECT_EQ(launcher, package) << "a launcher has no working folder (Path) of its own";
}

// Every character with a meaning to the quoting, the escapes or the field codes at once.
TEST(DesktopEntry, QuotingOfEveryReservedCharacter) {
    const desktop_entry::Written e = EntryText("/a \"b\" $c `d` \\e %f\n/lyrimo", "/ a \"b\" \\e\t%f\n ");
    ASSERT_TRUE(e.ok) << e.problem;
    EXPECT_EQ(e.text.substr(e.text.find("Exec=")),
              "Exec=/usr/bin/env \"/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` \\\\\\\\e %%f\\n/lyrimo\" "
              "\"--folder=/ a \\\\\"b\\\\\" \\\\\\\\e\\t%%f\\n \"\n");
    // A reader drops blanks at either end of a value: they are written as \s.
    EXPECT_EQ(desktop_entry::StringValue("  x  ").text, "\\s x \\s");
}

TEST(DesktopEntry, HostileFolderNamesRunExactlyTheProgram) {
    const std::vector<std::string> folders = {
        "/opt/lyrimo",
        "/home/sam/My Songs/Lyrimo  2",
        "/home/sam/\"quoted\" and 'single'",
        "/home/sam/$HOME ${PATH} $(id)",
        "/home/sam/`id` backquotes",
        "/home/sam/100% %f %U %% %",
        "/home/sam/KARAOKE %F %U %K",
        "/home/sam/back\\slash\\\\ \\n \\s",
        "/home/sam/line\nfeed\n",
        "/home/sam/tab\tand\rreturn",
        "/home/sam/ leading and trailing ",
        "/home/sam/#;~|&<>*?()[]{}!^",
        "/home/sam/J\xc3\xbcrgen \xe6\xad\x8c \xf0\x9f\x8e\xa4",
        "/",
    };
    TempDir dir;
    int n = 0;
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string program = (folder == "/" ? "" : folder) + "/lyrimo";
        // The program in one folder, the application folder in another.
        for (const std::string& appFolder : {folder, std::string("/home/sam/Karaoke")}) {
            const desktop_entry::Written e = EntryText(program, appFolder);
            ASSERT_TRUE(e.ok) << e.problem;
            const std::string file = dir / ("entry" + std::to_string(++n) + ".desktop");
            WriteFile(file, e.text);
            const Validation v = Validate(file);
            EXPECT_EQ(v.status, 0);
            EXPECT_EQ(v.output, "");

            // The Desktop Entry rules: quoting first, then "%%" undone. A path with a "%"
            // is run through env (GLib looks the first word up before undoing "%%").
            std::vector<std::string> argv = {program, "--folder=" + appFolder};
            if (program.find('%') != std::string::npos) argv.insert(argv.begin(), "/usr/bin/env");
            const std::map<std::string, std::string> keys = ReadLauncher(e.text);
            EXPECT_EQ(keys.count("Path"), 0u);
            const std::vector<std::string> read = SplitExec(keys.at("Exec"));
            EXPECT_EQ(read, argv);
            EXPECT_EQ(FolderOf(read), appFolder);
        }
    }
}

// What no desktop entry can carry is refused with the reason, never written.
TEST(DesktopEntry, WhatCannotBeWrittenIsRefused) {
    struct Case {
        std::string program, folder, problem;
    };
    const Case cases[] = {
        {"/a/\xff/lyrimo", "/a", "the program's path cannot be written in a desktop entry (it holds bytes that are not UTF-8 text)"},
        {"/a/\xc0\xafx/lyrimo", "/a", "the program's path cannot be written in a desktop entry (it holds bytes that are not UTF-8 text)"},
        {"/a/\x01/lyrimo", "/a", "the program's path cannot be written in a desktop entry (it holds a control character)"},
        {"/a/\x7f/lyrimo", "/a", "the program's path cannot be written in a desktop entry (it holds a control character)"},
        {"/a=b/lyrimo", "/a=b", "the program's path cannot be written in a desktop entry (it holds an equals sign)"},
        {"lyrimo", "/a", "the program's path cannot be written in a desktop entry (it is not a full path)"},
        {"", "/a", "the program's path cannot be written in a desktop entry (it is not a full path)"},
        {"/a/lyrimo", "/a/\x1b[31m", "the application folder cannot be written in a desktop entry (it holds a control character)"},
        {"/a/lyrimo", "/a/\xed\xa0\x80", "the application folder cannot be written in a desktop entry (it holds bytes that are not UTF-8 text)"},
        {"/a/lyrimo", "a", "the application folder cannot be written in a desktop entry (it is not a full path)"},
    };
    for (const Case& c : cases) {
        const desktop_entry::Written e = EntryText(c.program, c.folder);
        EXPECT_FALSE(e.ok) << c.program << " " << c.folder;
        EXPECT_EQ(e.text, "");
        EXPECT_EQ(e.problem, c.problem);
    }
    // An equals sign is fine in the folder, which is an argument and no program.
    const desktop_entry::Written e = EntryText("/a/lyrimo", "/a=b --folder=/c");
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(FolderOf(SplitExec(ReadLauncher(e.text).at("Exec"))), "/a=b --folder=/c");
}

} // namespace
} // namespace lyrimo::test
