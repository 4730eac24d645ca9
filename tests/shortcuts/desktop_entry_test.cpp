// The launchers' text: exact for a plain folder, the installed menu entry's keys in both;
// for folders with hostile names, valid by desktop-file-validate and read back by the
// Desktop Entry rules to exactly the program and folder given. (shortcuts_test launches
// them through GIO, as GNOME does.)

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/desktop_entry.h"
#include "shortcuts/launcher_reader.h"
#include "support/temp_dir.h"


namespace lyrimo::test {
namespace {

using desktop_entry::EntryText;

using desktop_entry::MenuEntryText;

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
    const desktop_entry::Written desktop = EntryText("/home/sam/Lyrimo/lyrimo", "/home/sam/Lyrimo");
    ASSERT_TRUE(desktop.ok) << desktop.problem;
    EXPECT_EQ(desktop.text, shared + "Exec=\"/home/sam/Lyrimo/lyrimo\"\nPath=/home/sam/Lyrimo\n");
    const desktop_entry::Written menu = MenuEntryText("/home/sam/Lyrimo/lyrimo");
    ASSERT_TRUE(menu.ok) << menu.problem;
    EXPECT_EQ(menu.text, shared + "Exec=\"/home/sam/Lyrimo/lyrimo\" --from-menu\n");
}

// The user's copies say what the installed menu entry says, key for key, so a search for
// "karaoke" finds them and they validate without a remark; only how Lyrimo is started
// differs.
TEST(DesktopEntry, LaunchersCarryTheInstalledEntrysKeys) {
    std::map<std::string, std::string> package = ReadLauncher(ReadFile(LYRIMO_PACKAGE_ENTRY));
    ASSERT_EQ(package.at("Exec"), "lyrimo --from-menu");
    package.erase("Exec");
    std::map<std::string, std::string> desktop = ReadLauncher(EntryText("/opt/lyrimo/lyrimo", "/srv/songs").text);
    EXPECT_EQ(desktop.at("Path"), "/srv/songs");
    desktop.erase("Exec");
    desktop.erase("Path");
    EXPECT_EQ(desktop, package);
    std::map<std::string, std::string> menu = ReadLauncher(MenuEntryText("/opt/lyrimo/lyrimo").text);
    EXPECT_EQ(SplitExec(menu.at("Exec")), (std::vector<std::string>{"/opt/lyrimo/lyrimo", "--from-menu"}));
    menu.erase("Exec");
    EXPECT_EQ(menu, package) << "the menu's launcher has no working folder of its own";
}

// Every character with a meaning to the quoting, the escapes or the field codes at once.
TEST(DesktopEntry, QuotingOfEveryReservedCharacter) {
    const desktop_entry::Written e = EntryText("/a \"b\" $c `d` \\e %f\n/lyrimo", "/ a \"b\" \\e\t%f\n ");
    ASSERT_TRUE(e.ok) << e.problem;
    EXPECT_EQ(e.text.substr(e.text.find("Exec=")),
              "Exec=/usr/bin/env \"/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` \\\\\\\\e %%f\\n/lyrimo\"\n"
              "Path=/ a \"b\" \\\\e\\t%f\\n\\s\n");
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
        const desktop_entry::Written e = EntryText(program, folder);
        ASSERT_TRUE(e.ok) << e.problem;
        const desktop_entry::Written menu = MenuEntryText(program);
        ASSERT_TRUE(menu.ok) << menu.problem;
        for (const std::string& text : {e.text, menu.text}) {
            const std::string file = dir / ("entry" + std::to_string(++n) + ".desktop");
            WriteFile(file, text);
            const Validation v = Validate(file);
            EXPECT_EQ(v.status, 0);
            EXPECT_EQ(v.output, "");
        }

        // The Desktop Entry rules: quoting first, then "%%" undone. A path with a "%"
        // is run through env (GLib looks the first word up before undoing "%%").
        const bool throughEnv = program.find('%') != std::string::npos;
        std::vector<std::string> argv = {program};
        if (throughEnv) argv.insert(argv.begin(), "/usr/bin/env");
        const std::map<std::string, std::string> keys = ReadLauncher(e.text);
        EXPECT_EQ(SplitExec(keys.at("Exec")), argv);
        EXPECT_EQ(keys.at("Path"), folder);
        argv.push_back("--from-menu");
        EXPECT_EQ(SplitExec(ReadLauncher(menu.text).at("Exec")), argv);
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
    // An equals sign is fine in the working folder, which is no command.
    EXPECT_TRUE(EntryText("/a/lyrimo", "/a=b").ok);
}

} // namespace
} // namespace lyrimo::test
