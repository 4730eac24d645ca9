#include "library/text_list.h"

#include <gtest/gtest.h>

#include "library/list_file.h"
#include "support/temp_dir.h"

using namespace lyrimo;
using lyrimo::test::TempDir;
using lyrimo::test::WriteFile;

// The library is loaded as one block of text; its lines must be those of the list rules.
TEST(TextList, LoadsTheSameLinesAsTheListRules) {
    TempDir dir;
    std::string big; // over 1 MB: the block takes the huge-page path
    for (int i = 0; i < 30000; ++i) big += "/karaoke/Disc " + std::to_string(i / 20) + "/Song " + std::to_string(i) + ".mp3\r\n";
    const std::string texts[] = {
        "",
        "a\r\nb\r\n",
        "a\nb",
        "a\rb\nc\r\nd",
        "\r\n\r\nx\r\n",
        "a\n\rb",
        std::string("a\r\nb\0c\r\nd", 9),
        std::string("\0abc", 4),
        "caf\xe9\xff\r\n\x80",
        big,
        big + "no break at the end",
    };
    for (const std::string& text : texts) {
        WriteFile(dir / "alias.dat", text);
        TextList lines{"stale"};
        ASSERT_TRUE(LoadListFile(dir / "alias.dat", lines).ok);
        EXPECT_EQ(lines.ToStrings(), SplitListText(text)) << text.substr(0, 40);
    }

    TextList kept{"keep"};
    const ListFileResult r = LoadListFile(dir / "missing.dat", kept);
    EXPECT_EQ(r.error, "Cannot open file " + (dir / "missing.dat"));
    EXPECT_EQ(kept, TextList{"keep"}) << "a failed load leaves the list alone";
}

// Copies share the text; a change to one copy never shows in another.
TEST(TextList, CopiesAreIndependent) {
    const StringList source{"a~0~0~0~0", "b~1~0~0~0", "c~2~0~0~0"};
    const TextList library = source;
    ASSERT_EQ(library, source);

    struct Case {
        const char* name;
        void (*change)(TextList&);
        StringList after;
    };
    const Case cases[] = {
        {"Set", [](TextList& l) { l.Set(1, "saved~1~1500~0~128"); }, {"a~0~0~0~0", "saved~1~1500~0~128", "c~2~0~0~0"}},
        {"push_back", [](TextList& l) { l.push_back("d"); }, {"a~0~0~0~0", "b~1~0~0~0", "c~2~0~0~0", "d"}},
        {"insert", [](TextList& l) { l.insert(0, "z"); }, {"z", "a~0~0~0~0", "b~1~0~0~0", "c~2~0~0~0"}},
        {"erase", [](TextList& l) { l.erase(2); }, {"a~0~0~0~0", "b~1~0~0~0"}},
        {"clear", [](TextList& l) { l.clear(); }, {}},
    };
    for (const Case& c : cases) {
        TextList copy = library;
        TextList twin = copy;
        const std::string_view before = library[1];
        c.change(copy);
        EXPECT_EQ(copy.ToStrings(), c.after) << c.name;
        EXPECT_EQ(twin, source) << c.name;
        EXPECT_EQ(library, source) << c.name;
        EXPECT_EQ(before, "b~1~0~0~0") << c.name << ": the other copies' text stays where it was";
    }

    // A line added to a copy lives as long as that copy, whatever happens to the source.
    TextList survivor;
    {
        TextList temporary = library;
        temporary.Set(0, std::string(100, 'x'));
        survivor = temporary;
    }
    EXPECT_EQ(survivor[0], std::string(100, 'x'));
}
