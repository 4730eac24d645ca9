// The launchers' text: exact for a plain folder; for folders with hostile names, valid
// by desktop-file-validate and read back (by our reader and by GLib's, which GNOME
// launches with) to exactly the program and folder given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop_entry.h"
#include "shortcuts/launcher_reader.h"
#include "support/temp_dir.h"

#ifdef LYRIMO_HAVE_GLIB
#include <glib.h>
#endif

namespace lyrimo::test {
namespace {

using desktop_entry::EntryText;

TEST(DesktopEntry, PlainFolder) {
    const desktop_entry::Written e = EntryText("/home/sam/Lyrimo/lyrimo", "/home/sam/Lyrimo");
    ASSERT_TRUE(e.ok) << e.problem;
    EXPECT_EQ(e.text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Lyrimo\n"
              "Comment=Lyrimo\n"
              "Icon=lyrimo\n"
              "Exec=\"/home/sam/Lyrimo/lyrimo\"\n"
              "Path=/home/sam/Lyrimo\n");
}

// Every character with a meaning to the quoting, the escapes or the field codes at once.
TEST(DesktopEntry, QuotingOfEveryReservedCharacter) {
    const desktop_entry::Written e = EntryText("/a \"b\" $c `d` \\e %f\n/lyrimo", "/ a \"b\" \\e\t%f\n ");
    ASSERT_TRUE(e.ok) << e.problem;
    EXPECT_EQ(e.text.substr(e.text.find("Exec=")),
              "Exec=\"/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` \\\\\\\\e %%f\\n/lyrimo\"\n"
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
        const std::string file = dir / ("entry" + std::to_string(++n) + ".desktop");
        WriteFile(file, e.text);

        if (const std::optional<Validation> v = Validate(file)) {
            EXPECT_EQ(v->status, 0);
            EXPECT_EQ(v->output, "");
        }

        const std::map<std::string, std::string> keys = ReadLauncher(e.text);
        EXPECT_EQ(keys.at("Type"), "Application");
        EXPECT_EQ(keys.at("Name"), "Lyrimo");
        EXPECT_EQ(keys.at("Comment"), "Lyrimo");
        EXPECT_EQ(keys.at("Icon"), "lyrimo");
        EXPECT_EQ(SplitExec(keys.at("Exec")), std::vector<std::string>{program});
        EXPECT_EQ(keys.at("Path"), folder);
        EXPECT_EQ(keys.size(), 6u);

#ifdef LYRIMO_HAVE_GLIB
        // GLib expands the field codes before it splits the line like a shell would.
        GKeyFile* kf = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
        gchar* path = g_key_file_get_string(kf, "Desktop Entry", "Path", nullptr);
        ASSERT_TRUE(exec && path);
        std::string expanded;
        for (const char* c = exec; *c; ++c) {
            if (*c == '%' && c[1] == '%') ++c;
            expanded += *c;
        }
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr));
        EXPECT_EQ(g_strv_length(argv), 1u);
        EXPECT_EQ(std::string(argv[0]), program);
        EXPECT_EQ(std::string(path), folder);
        g_strfreev(argv);
        g_free(exec);
        g_free(path);
        g_key_file_free(kf);
#endif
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
