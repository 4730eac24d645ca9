#include "library/song_sort.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace lyrimo;

namespace {

// Library entries in the order the sort must give. Punctuation and spaces are passed
// over first ("A-ha" beside "Aha", "co-op" beside "coop", "Don't" beside "Dont", and so
// "Lovely" before "Love Me Do" and "Songbird" before "Song.mp3"), then weigh on a tie;
// case does not count ("abba" and "ABBA" tie until the index); accents count after the
// letters; what still ties is ordered by bytes.
const StringList kOrdered = {
    "ABBA - Waterloo.mp3~3~0~0~0",
    "abba - Waterloo.mp3~4~0~0~0",
    "Ab.mp3~16~0~0~0",
    "A-ha.mp3~14~0~0~0",
    "Aha.mp3~15~0~0~0",
    "co-op.mp3~6~0~0~0",
    "Coop.mp3~6~0~0~0", // equal but for case: byte order decides
    "coop.mp3~6~0~0~0",
    "coop.mp3~7~0~0~0",
    "Dont Stop.mp3~10~0~0~0", // the whole entry counts: "~10" before "~9"
    "Don't Stop.mp3~9~0~0~0",
    "Don\xe2\x80\x99t Stop.mp3~9~0~0~0", // typographic apostrophe
    "Dont Stop.mp3~9~0~0~0",
    "eclair.mp3~11~0~0~0",
    "\xc3\x89" "clair.mp3~11~0~0~0", // accent weighs after the letters
    "\xc3\xa9" "clair.mp3~2~0~0~0",  // ... but before the index field
    "Lovely.mp3~5~0~0~0",
    "Love Me Do.mp3~4~0~0~0",
    "Song 2.mp3~3~0~0~0",
    "Songbird.mp3~2~0~0~0",
    "Song.mp3~1~0~0~0",
    "Zebra.mp3~13~0~0~0",
    "\xef\xbf\xbd.mp3~1~0~0~0",  // U+FFFD itself
    "\xfe.mp3~1~0~0~0",           // invalid UTF-8: compared as U+FFFD, then by bytes
    "\xff.mp3~1~0~0~0",
};

void ExpectSortsTo(StringList input, std::string_view locale) {
    SortAliasList(input, locale);
    EXPECT_EQ(input, kOrdered) << "locale " << locale;
}

} // namespace

TEST(SongSort, OrderIndependentOfInputOrder) {
    StringList input = kOrdered;
    std::reverse(input.begin(), input.end());
    ExpectSortsTo(input, "en_US");
    std::rotate(input.begin(), input.begin() + 7, input.end());
    ExpectSortsTo(input, "en_US");
    std::swap(input[0], input[11]);
    ExpectSortsTo(input, "");
}

TEST(SongSort, CLocaleFallsBackToEnglish) {
    StringList input = kOrdered;
    std::reverse(input.begin(), input.end());
    ExpectSortsTo(input, "C");
    ExpectSortsTo(input, "POSIX");

    const std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
    for (const char* c : {"C", "POSIX", "C.UTF-8"}) {
        ::setenv("LC_ALL", c, 1);
        EXPECT_EQ(CollationLocaleName(), "en_US") << c;
        ExpectSortsTo(input, "");
    }
    ::setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
    EXPECT_EQ(CollationLocaleName(), "de_DE");
    if (saved.empty()) ::unsetenv("LC_ALL"); else ::setenv("LC_ALL", saved.c_str(), 1);
}

TEST(SongSort, EmptyAndSingle) {
    StringList none;
    SortAliasList(none);
    EXPECT_TRUE(none.empty());
    StringList one = {"\xff~0~0~0~0"};
    SortAliasList(one);
    EXPECT_EQ(one, StringList{"\xff~0~0~0~0"});
}
