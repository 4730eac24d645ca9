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
    for (const auto& c : cases) {
        EXPECT_EQ(SearchLibrary(kLibrary, c.text), c.found) << c.text;
        StringList byIndex;
        for (const std::size_t i : SearchLibraryIndexes(kLibrary, c.text)) byIndex.push_back(kLibrary[i]);
        EXPECT_EQ(byIndex, c.found) << c.text;
    }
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

// Every start position and length, in entries shorter and longer than the 16-byte steps
// of the scan, against a plain reference: fold both, find.
TEST(SongSearch, AgreesWithPlainSearchAtEveryPosition) {
    const auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        return s;
    };
    const std::string whole = "aBcDeFgHiJkLmNoPqRsTuVwXyZ\xc3\xa9~0123456789~zZ-'~aAbB~\xff~end";
    for (const std::size_t size : {std::size_t(15), std::size_t(17), std::size_t(18), std::size_t(33), whole.size()}) {
        const std::string entry = whole.substr(0, size);
        for (std::size_t length = 1; length <= 6; ++length) {
            for (std::size_t at = 0; at + length <= entry.size(); ++at) {
                for (const std::string& text : {entry.substr(at, length), fold(entry.substr(at, length)) + "q"}) {
                    const bool expected = fold(entry).find(fold(text)) != std::string::npos;
                    EXPECT_EQ(SearchLibrary({entry}, text).size(), expected ? 1u : 0u) << size << " " << text;
                }
            }
        }
        // The whole entry, and a text one byte longer.
        EXPECT_EQ(SearchLibrary({entry}, fold(entry)).size(), 1u);
        EXPECT_TRUE(SearchLibrary({entry}, entry + "x").empty());
    }
}
