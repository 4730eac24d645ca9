// The clipboard's file lists read into local paths.

#include <gtest/gtest.h>

#include "platform/uri_list.h"

namespace lyrimo {
namespace {

// Converts single URIs first, then gives two readers a whole clipboard text each and checks the
// CopiedFiles they fill: paths in input order, and skipped items paired with their reasons. The
// reasons expected from the readers are worded as in the single-URI table, so rewording one means
// changing it in both places. Every call gets its own result object, so nothing carries over from
// one input to the next.
TEST(UriList, OneUriToALocalPathOrAReason) {
    struct Case {
        const char* uri;
        const char* path;   // null: skipped
        const char* reason; // when skipped
    };
    // Escapes are decoded once and to raw bytes: "100%25%20sure.zip" becomes "100% sure.zip", and
    // %E9 becomes the one byte E9 without conversion to UTF-8. The scheme and "localhost" match in
    // either letter case.
    const Case cases[] = {
        {"file:///home/me/a1.mp3", "/home/me/a1.mp3", nullptr},
        {"file://localhost/home/me/a1.mp3", "/home/me/a1.mp3", nullptr},
        {"FILE://LocalHost/x.mp3", "/x.mp3", nullptr},
        {"file:/home/me/a1.mp3", "/home/me/a1.mp3", nullptr},
        {"file:///songs/My%20Song.mp3", "/songs/My Song.mp3", nullptr},
        {"file:///songs/100%25%20sure.zip", "/songs/100% sure.zip", nullptr},
        {"file:///songs/%23%3F1.mp3", "/songs/#?1.mp3", nullptr},
        {"file:///songs/caf%E9.mp3", "/songs/caf\xE9.mp3", nullptr},       // Latin-1 name: the byte itself
        {"file:///songs/caf%c3%a9.mp3", "/songs/caf\xC3\xA9.mp3", nullptr}, // UTF-8 name, lower-case hex
        {"file:///songs/a%2Fb", "/songs/a/b", nullptr},
        {"http://example.com/a1.mp3", nullptr, "not a local file (http)"},
        {"sftp://me@host/home/me/a1.mp3", nullptr, "not a local file (sftp)"},
        {"smb://server/share/a1.mp3", nullptr, "not a local file (smb)"},
        {"file://otherhost/home/a1.mp3", nullptr, "a file on another computer (otherhost)"},
        {"file:a1.mp3", nullptr, "no full path"},
        {"file://", nullptr, "no full path"},
        {"file:///a1%2.mp3", nullptr, "a broken %-escape"},
        {"file:///a1%", nullptr, "a broken %-escape"},
        {"file:///a1%zz.mp3", nullptr, "a broken %-escape"},
        {"file:///a1%00.mp3", nullptr, "a NUL byte in the name"},
        {"file:///a1.mp3#t=10", nullptr, "a fragment (#) in a file URI"},
        {"/home/me/a1.mp3", nullptr, "not a URI"},
        {"some copied text", nullptr, "not a URI"},
        {"", nullptr, "not a URI"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a reason left by an earlier row can't satisfy a later
        // one.
        std::string reason;
        const auto path = LocalPathFromUri(c.uri, reason);
        if (c.path) {
            EXPECT_EQ(path, std::optional<std::string>(c.path)) << c.uri;
        } else {
            EXPECT_EQ(path, std::nullopt) << c.uri;
            // A row with a null path has to give a reason, since comparing a std::string with a
            // null pointer is undefined.
            EXPECT_EQ(reason, c.reason) << c.uri;
        }
    }
}

TEST(UriList, UriListKeepsClipboardOrderAndNamesWhatItSkips) {
    CopiedFiles files;
    // The # line and the empty line must end up in neither list, and the blanks around the last
    // URI must be trimmed off before it is read.
    ReadUriList("# copied by a file manager\r\n"
                "file:///m/a1.mp3\r\n"
                "\r\n"
                "http://example.com/x.mp3\r\n"
                "file:///m/a%202.mp3\r\n"
                "  file:///m/a3.zip  \r\n",
                files);
    EXPECT_TRUE(files.isFileList);
    EXPECT_EQ(files.paths, (std::vector<std::string>{"/m/a1.mp3", "/m/a 2.mp3", "/m/a3.zip"}));
    EXPECT_EQ(files.skipped, (std::vector<SkippedItem>{{"http://example.com/x.mp3", "not a local file (http)"}}));

    CopiedFiles bare; // lines ended by LF alone, no line end after the last
    ReadUriList("file:///m/b1.mp3\nfile:///m/b2.mp3", bare);
    EXPECT_EQ(bare.paths, (std::vector<std::string>{"/m/b1.mp3", "/m/b2.mp3"}));

    CopiedFiles empty;
    ReadUriList("", empty);
    EXPECT_TRUE(empty.isFileList) << "an empty list is still a file list";
    EXPECT_TRUE(empty.paths.empty());
}

TEST(UriList, GnomeCopiedFilesDropsTheCopyOrCutLine) {
    for (const char* action : {"copy", "cut"}) {
        CopiedFiles files;
        // The sftp item stands in the middle to show that a skipped line doesn't end the reading:
        // a3.mp3 still follows a1.mp3.
        ReadGnomeCopiedFiles(std::string(action) + "\nfile:///m/a1.mp3\nsftp://h/a2.mp3\nfile:///m/a3.mp3", files);
        EXPECT_TRUE(files.isFileList);
        EXPECT_EQ(files.paths, (std::vector<std::string>{"/m/a1.mp3", "/m/a3.mp3"})) << action;
        EXPECT_EQ(files.skipped, (std::vector<SkippedItem>{{"sftp://h/a2.mp3", "not a local file (sftp)"}})) << action;
    }
    // Without the action line every line is an item; a "copy" further down is not one.
    CopiedFiles files;
    // The line feed after "copy" must not add an empty item to the skipped list.
    ReadGnomeCopiedFiles("file:///m/a1.mp3\ncopy\n", files);
    EXPECT_EQ(files.paths, (std::vector<std::string>{"/m/a1.mp3"}));
    EXPECT_EQ(files.skipped, (std::vector<SkippedItem>{{"copy", "not a URI"}}));
}

} // namespace
} // namespace lyrimo
