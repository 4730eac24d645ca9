/*
 * Checks the text form of a song entry: a name followed by fields, each set off by "~". Reading
 * splits off up to four fields and conversion to a number is a separate step, so a malformed field
 * is still returned as text and is refused only when converted. The makers are checked for the
 * exact text they produce, and the two error messages for their wording.
 */
#include "library/song_entry.h"

#include <gtest/gtest.h>

using namespace lyrimo;

TEST(SongEntry, FieldsRead) {
    using F = std::vector<std::string>;
    const std::string pad998(998, 'n');
    struct Case {
        const char* name;
        std::string entry;
        F fields;
    };
    // Positions count from 0, and reading stops after position 999. A tilde at 999 can still end a
    // field but cannot begin one: 998 letters and "~~" put the tildes at 998 and 999 and give one
    // empty field. A field that runs past the limit is dropped whole, not cut, while those before
    // it stay.
    const Case cases[] = {
        {"new entry", "Moon River.mp3~12~0~0~0", {"12", "0", "0", "0"}},
        {"index only", "Moon River.mp3~12", {"12"}},
        {"fifth field ignored", "Moon River.mp3~12~0~0~0~7", {"12", "0", "0", "0"}},
        {"no tilde", "Moon River.mp3", {}},
        {"empty field", "a~~5", {"", "5"}},
        {"trailing tilde gives an empty field", "a~5~", {"5", ""}},
        {"short name with tilde shifts the fields", "MOONRI~1.MP3~12~0~0~0", {"1.MP3", "12", "0", "0"}},
        {"long field kept whole", "a~" + std::string(150, '7') + "~1", {std::string(150, '7'), "1"}},
        {"first tilde at 999", std::string(999, 'n') + "~5", {}},
        {"first tilde past 999", std::string(1200, 'n') + "~5", {}},
        {"field ends at 999", pad998 + "~~", {""}},
        {"field runs past 999", std::string(990, 'n') + "~12345678901", {}},
        {"later field runs past 999", std::string(900, 'n') + "~12~" + std::string(200, '3'), {"12"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadEntryFields(c.entry), c.fields) << c.name;
}

TEST(SongEntry, WholeNumbers) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // Leading spaces and a sign are accepted, but anything after the digits is refused, even a
    // space. Values outside the range of int give no number instead of wrapping round.
    const Case cases[] = {
        {"12", 12},      {"0", 0},           {"-5", -5},         {"+7", 7},
        {"  42", 42},    {"2147483647", 2147483647},             {"-2147483648", -2147483647 - 1},
        {"", {}},        {" ", {}},          {"-", {}},          {"12 ", {}},
        {"1.MP3", {}},   {"2147483648", {}}, {"99999999999999999999", {}}, {"0x10", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseWholeNumber(c.text), c.value) << c.text;
    EXPECT_EQ(NotAnIntegerMessage("1.MP3"), "'1.MP3' is not a valid integer value");
}

TEST(SongEntry, FieldsLongerThan99CharactersAreNoNumber) {
    // Read from an entry and converted: a field of 100 or more characters fails, even
    // when its first 99 characters would make a number of their own.
    struct Case {
        std::string field;
        std::optional<int> value;
    };
    const Case cases[] = {
        {std::string(96, '0') + "123", 123}, // 99 characters
        {std::string(97, '0') + "123", {}},  // the first 99 would read 12
        {std::string(98, '0') + "123", {}},
        {std::string(98, ' ') + "7", 7},
        {std::string(99, ' ') + "7", {}},
        {std::string(200, '0') + "5", {}},
    };
    for (const auto& c : cases) {
        const auto fields = ReadEntryFields("Song.mp3~" + c.field + "~0~0~0");
        // The length limit belongs to the conversion, not to the reading: the long field comes
        // back whole and the three after it keep their places.
        ASSERT_EQ(fields.size(), 4u) << c.field;
        EXPECT_EQ(fields[0], c.field);
        EXPECT_EQ(ParseWholeNumber(fields[0]), c.value) << c.field;
    }
    EXPECT_EQ(ListIndexMessage(12), "List index out of bounds (12)");
}

TEST(SongEntry, Makers) {
    EXPECT_EQ(MakeNewEntry("Moon River.mp3", 12), "Moon River.mp3~12~0~0~0");
    EXPECT_EQ(MakeNewEntry(" Singer - Moon River.zipDISC04-07 -", 12),
              " Singer - Moon River.zipDISC04-07 -~12~0~0~0");
    // A saved entry is made from a full path and keeps just the file name; the new entries above
    // take the name as given.
    EXPECT_EQ(MakeSavedEntry("/music/Pop/Moon River.mp3", 12, 1500, 201000, 190),
              "Moon River.mp3~12~1500~201000~190");
    EXPECT_EQ(MakeSavedEntry("Song.mp3", 0, 0, 0, 128), "Song.mp3~0~0~0~128");
}

TEST(SongEntry, IndexField) {
    EXPECT_EQ(IndexField("a~12~0~0~0"), "12");
    EXPECT_EQ(IndexField("a~12"), "12");
    EXPECT_EQ(IndexField("a~~1"), "");
    // No tilde gives no value, which differs from the empty string that "a~~1" gives for a field
    // that is there but empty.
    EXPECT_EQ(IndexField("plain"), std::nullopt);
}
