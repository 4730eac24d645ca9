#include "library/song_search.h"

#include <gtest/gtest.h>

using namespace lyrimo;

namespace {

const StringList kLibrary = {
    "Moon River.mp3~12~0~0~0",
    "River Deep.mp3~3~0~0~0",
    "river river.mp3~5~1500~201000~190",
    "Caf\xc3\xa9 Blue.mp3~7~0~0~0",
    "CAF\xc3\x89 NOIR.mp3~8~0~0~0",
    "x~1~0~0~0",
};

} // namespace

TEST(SongSearch, Table) {
    const struct {
        std::string text;
        StringList found;
    } cases[] = {
        // Any case of a to z; each entry once, in library order, as stored.
        {"river", {kLibrary[0], kLibrary[1], kLibrary[2]}},
        {"RiVeR dEEp", {kLibrary[1]}},
        // The fields are searched too.
        {"~3~", {kLibrary[1]}},
        {"~12~", {kLibrary[0]}},
        {"201000~190", {kLibrary[2]}},
        // Only a to z are folded: an accented letter matches itself in the same case.
        {"caf\xc3\xa9", {kLibrary[3]}},
        {"CAF\xc3\x89", {kLibrary[4]}},
        {"caf", {kLibrary[3], kLibrary[4]}},
        // Nothing found; the empty text finds nothing; longer than an entry never matches.
        {"Waterloo", {}},
        {"", {}},
        {"x~1~0~0~0~", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SearchLibrary(kLibrary, c.text), c.found) << c.text;
}

TEST(SongSearch, TextIsCutTo99Characters) {
    const std::string name(120, 'a');
    const StringList library = {name + ".mp3~0~0~0~0", std::string(99, 'A') + "~1~0~0~0"};
    // Only the first 99 characters of the text count: the rest may differ from the entry.
    const std::string text = std::string(99, 'a') + "zzz";
    EXPECT_EQ(SearchText(text), std::string(99, 'A'));
    EXPECT_EQ(SearchLibrary(library, text), library);

    // A cut through a UTF-8 character drops that character's first bytes too.
    EXPECT_EQ(SearchText(std::string(98, 'a') + "\xc3\xa9"), std::string(98, 'A'));
    EXPECT_EQ(SearchText(std::string(97, 'a') + "\xe2\x80\x99"), std::string(97, 'A'));
    EXPECT_EQ(SearchText(std::string(97, 'a') + "\xc3\xa9"), std::string(97, 'A') + "\xc3\xa9");
    EXPECT_EQ(SearchText("song \xff"), "SONG \xff");
}
