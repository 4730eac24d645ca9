// The folder Lyrimo works in: terminal start, menu start, LYRIMO_HOME and a launcher's
// --folder.

#include "platform/current_folder.h"
#include "platform/start_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lyrimo {
namespace {

using test::TempDir;

// Checks which folder the program works in, first as a choice made from given values and then as a
// real move on disk. The choosing and option-reading functions get their arguments and environment
// values passed in, so their tests need no setup. ChooseStartFolder answers with a path, where
// empty means no move, and EnterStartFolder reads an empty path the same way. The current folder
// belongs to the whole process, so the disk tests must put it back.
TEST(StartFolder, ChoiceByKindOfStart) {
    struct Case {
        std::optional<std::string> folder;
        bool fromMenu;
        const char* lyrimoHome;
        const char* home;
        const char* expected;
    };
    const std::nullopt_t none = std::nullopt;
    const Case cases[] = {
        {none, false, nullptr, "/home/ann", ""},               // terminal: the current folder
        {none, true, nullptr, "/home/ann", "/home/ann/Lyrimo"}, // menu: never the home folder itself
        {none, true, nullptr, "/", "/Lyrimo"},
        {none, true, nullptr, "/home/ann/", "/home/ann/Lyrimo"},
        {none, true, "/srv/karaoke", "/home/ann", "/srv/karaoke"}, // LYRIMO_HOME overrides both
        {none, false, "/srv/karaoke", "/home/ann", "/srv/karaoke"},
        {none, false, "", "/home/ann", ""},  // set but empty counts as unset
        {none, true, "", "/home/ann", "/home/ann/Lyrimo"},
        {none, true, nullptr, nullptr, ""},
        // A launcher's folder comes before everything else.
        {"/home/ann/Karaoke", false, nullptr, "/home/ann", "/home/ann/Karaoke"},
        {"/home/ann/Karaoke", true, "/srv/karaoke", "/home/ann", "/home/ann/Karaoke"},
        {"", true, nullptr, "/home/ann", "/home/ann/Lyrimo"}, // names no folder
    };
    // A row has no name of its own, so a failure prints the inputs that tell it apart.
    for (const auto& c : cases)
        EXPECT_EQ(ChooseStartFolder(c.folder, c.fromMenu, c.lyrimoHome, c.home), c.expected)
            << (c.folder ? *c.folder : "(none)") << " " << c.fromMenu << " "
            << (c.lyrimoHome ? c.lyrimoHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

TEST(StartFolder, FolderOptionIsOneArgument) {
    struct Case {
        std::vector<const char*> argv;
        // nullopt means the option was not given, "" that it was given with nothing after the
        // equals sign. ChooseStartFolder treats both as no folder.
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {{"lyrimo"}, std::nullopt},
        {{"lyrimo", "--folder=/home/ann/My Songs"}, "/home/ann/My Songs"},
        {{"lyrimo", "-platform", "xcb", "--folder=/a=b --folder=c \"d\" $e %f\n"}, "/a=b --folder=c \"d\" $e %f\n"},
        {{"lyrimo", "--folder=/one", "--folder=/two"}, "/two"}, // the last one, as options go
        {{"lyrimo", "--folder="}, ""},
        {{"lyrimo", "--folder", "/x"}, std::nullopt},
        {{"lyrimo", "--folders=/x"}, std::nullopt},
        {{"--folder=/x"}, std::nullopt}, // the program's own name is no option
    };
    // Unlike a real argv, the vector has no closing null pointer, so the function must stop at the
    // count.
    for (const auto& c : cases)
        EXPECT_EQ(FolderOnCommandLine(int(c.argv.size()), c.argv.data()), c.folder) << c.argv.back();
}

TEST(StartFolder, MenuOptionAnywhereOnTheCommandLine) {
    const char* none[] = {"lyrimo"};
    const char* menu[] = {"lyrimo", "-platform", "xcb", "--from-menu"};
    // Only the whole word counts: one letter more and it is another option.
    const char* other[] = {"lyrimo", "--from-menus"};
    EXPECT_FALSE(StartedFromMenu(1, none));
    EXPECT_TRUE(StartedFromMenu(4, menu));
    EXPECT_FALSE(StartedFromMenu(2, other));
}

class EnterFolder : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test early, and before dir_ is destroyed, so the process
    // is no longer inside that folder by then.
    void TearDown() override { current_folder::change(before_); }
    TempDir dir_;
    // Read while the fixture is built, before the test body can change folders.
    std::string before_ = current_folder::get();
};

TEST_F(EnterFolder, MakesTheMissingFoldersAndGoesIn) {
    const std::string folder = dir_ / "home/ann/Lyrimo";
    std::string error;
    ASSERT_TRUE(EnterStartFolder(folder, error)) << error;
    EXPECT_EQ(current_folder::get(), folder);
    // A second start finds it and keeps what is in it.
    test::WriteFile(folder + "/set1.dat", "Song~0~0~0~100\r\n");
    // Leaves first; otherwise the check below would pass even if the second call did nothing.
    current_folder::change(before_);
    ASSERT_TRUE(EnterStartFolder(folder, error)) << error;
    EXPECT_EQ(current_folder::get(), folder);
    EXPECT_EQ(test::ReadFile(folder + "/set1.dat"), "Song~0~0~0~100\r\n");
}

TEST_F(EnterFolder, EmptyMeansStayInTheCurrentFolder) {
    current_folder::change(dir_.path());
    std::string error;
    EXPECT_TRUE(EnterStartFolder("", error));
    EXPECT_EQ(current_folder::get(), dir_.path());
}

TEST_F(EnterFolder, AFileInTheWayIsReported) {
    test::WriteFile(dir_ / "Lyrimo", "not a folder");
    current_folder::change(dir_.path());
    std::string error;
    EXPECT_FALSE(EnterStartFolder(dir_ / "Lyrimo", error));
    EXPECT_EQ(error, "Not a directory");
    // Here the file stands in the middle of the path, not at its end, and gives the same error.
    EXPECT_FALSE(EnterStartFolder(dir_ / "Lyrimo/inside", error));
    EXPECT_EQ(error, "Not a directory");
    // Neither failed call may leave the process in another folder.
    EXPECT_EQ(current_folder::get(), dir_.path());
}

} // namespace
} // namespace lyrimo
