// Reading a song entry into the selected song, through the window.

#include <gtest/gtest.h>

#include "support/window_fixture.h"

using namespace lyrimo;
using namespace lyrimo::test;

namespace {

// The parts of the state an entry can set, compared as one value so that a field that should have
// stayed but changed also fails the case.
struct Selected {
    std::string path;
    int index, start, end, volume;
    bool operator==(const Selected&) const = default;
};

// GoogleTest finds this through the namespace of Selected and prints a failed comparison as fields
// instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Selected& s) {
    return o << s.path << "~" << s.index << "~" << s.start << "~" << s.end << "~" << s.volume;
}

} // namespace

TEST(ApplySongEntry, Table) {
    WindowFixture f;
    f.MarkNotFirstRun();
    // Indexes 0 to 19 exist, so 20 is the first one out of bounds.
    for (int i = 0; i < 20; ++i) f.state.PathList.push_back("/songs/" + std::to_string(i) + ".mp3");
    TForm1& w = f.Start();

    struct Case {
        const char* name;
        std::string entry;
        Selected after;     // from a selection of {"/songs/1.mp3", 1, 11, 111, 0}
        std::string error;  // shown in the error box, or empty
    };
    const std::string before = "/songs/1.mp3";
    // Fields are converted and stored one at a time, left to right. In "x~3~250~oops~9" index 3
    // and start 250 are already stored when "oops" fails, so end and volume keep 111 and 0. A
    // tilde inside the name counts as a separator too, which makes "1.MP3" the index of the short
    // name. In the long cases 97 zeros and "123" are 100 characters: cut to 99 they would read as
    // 12, a valid index, and select the wrong song.
    const Case cases[] = {
        {"new entry", "Moon River.mp3~12~0~0~0", {"/songs/12.mp3", 12, 0, 0, 0}, ""},
        {"index only keeps the rest", "Moon River.mp3~12", {"/songs/12.mp3", 12, 11, 111, 0}, ""},
        {"fifth field ignored", "Moon River.mp3~12~0~0~0~7", {"/songs/12.mp3", 12, 0, 0, 0}, ""},
        {"saved entry", "Moon River.mp3~12~1500~201000~0", {"/songs/12.mp3", 12, 1500, 201000, 0}, ""},
        {"short name shifts the fields", "MOONRI~1.MP3~12~0~0~0", {before, 1, 11, 111, 0},
         "'1.MP3' is not a valid integer value"},
        {"index past the list", "x~20~5~5~5", {before, 1, 11, 111, 0}, "List index out of bounds (20)"},
        {"negative index", "x~-1", {before, 1, 11, 111, 0}, "List index out of bounds (-1)"},
        {"fields before a failure stay", "x~3~250~oops~9", {"/songs/3.mp3", 3, 250, 111, 0},
         "'oops' is not a valid integer value"},
        {"empty field fails", "x~4~~0~0", {"/songs/4.mp3", 4, 11, 111, 0}, "'' is not a valid integer value"},
        {"no field at all", "just a name", {before, 1, 11, 111, 0}, ""},
        {"tilde at 999 yields nothing", std::string(999, 'n') + "~5~1~1~1", {before, 1, 11, 111, 0}, ""},
        {"field over 99 characters", "x~" + std::string(120, '9'), {before, 1, 11, 111, 0},
         "'" + std::string(120, '9') + "' is not a valid integer value"},
        {"field over 99 characters is not cut into another number", "x~" + std::string(97, '0') + "123~5",
         {before, 1, 11, 111, 0}, "'" + std::string(97, '0') + "123' is not a valid integer value"},
        {"99 characters still convert", "x~" + std::string(97, '0') + "12~5", {"/songs/12.mp3", 12, 5, 111, 0}, ""},
    };
    for (const auto& c : cases) {
        // All cases share one window and state, so each starts by putting the selection and the
        // recorded messages back.
        f.state.SongPath = before;
        f.state.SongIndex = 1;
        f.state.StartCue = 11;
        f.state.EndCue = 111;
        f.state.SongVolume = 0;
        f.messages.shown.clear();
        w.Guarded([&] { w.ApplySongEntry(c.entry); });
        const Selected got{f.state.SongPath, f.state.SongIndex, f.state.StartCue, f.state.EndCue, f.state.SongVolume};
        EXPECT_EQ(got, c.after) << c.name;
        EXPECT_EQ(f.messages.Texts(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
            << c.name;
    }
}

TEST(ApplySongEntry, VolumeTakesEffect) {
    WindowFixture f;
    f.MarkNotFirstRun();
    f.state.PathList = {"/a.mp3"};
    // Set before Start, since the window remembers the volume it finds then. The two halves
    // differ, unlike a volume set from an entry, so the restored value cannot be mistaken for one.
    waveOutSetVolume(0xABCD1234);
    TForm1& w = f.Start();
    ASSERT_EQ(w.TrackBar1->Position(), 128);

    w.ApplySongEntry("a~0~0~0~128");
    // 128 * 255 = 32640, and multiplying by 65537 (0x10001) repeats that in the upper and lower 16
    // bits, one half per channel.
    EXPECT_EQ(waveOutGetVolume(), 32640u * 65537u) << "both channels 128 x 255";
    EXPECT_EQ(w.TrackBar1->Position(), 128);
    EXPECT_EQ(f.state.SongVolume, 128);

    w.ApplySongEntry("a~0~0~0~255");
    EXPECT_EQ(waveOutGetVolume(), 65025u * 65537u);
    EXPECT_EQ(w.TrackBar1->Position(), 255);

    w.ApplySongEntry("a~0~0~0~0");
    EXPECT_EQ(waveOutGetVolume(), 0xABCD1234u) << "volume 0 restores the volume found at start";
    EXPECT_EQ(w.TrackBar1->Position(), 255) << "and leaves the slider where it is";
    EXPECT_EQ(f.state.SongVolume, 0);

    const std::uint32_t kept = waveOutGetVolume();
    w.ApplySongEntry("a~0~0~0");
    EXPECT_EQ(waveOutGetVolume(), kept) << "no volume field: the volume stays";

    w.ApplySongEntry("a~0~0~0~40");
    w.TrackBar1->SetPosition(90); // the slider's own handler
    // 0x00FF00FF is 255 * 65537, so this is the same rule as above: 90 * 255 in each half.
    EXPECT_EQ(waveOutGetVolume(), 90u * 0x00FF00FFu);
    EXPECT_EQ(f.state.SongVolume, 90);
}
