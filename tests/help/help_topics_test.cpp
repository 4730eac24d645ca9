// The help topics' titles and texts, word for word. The expected texts mark each line
// feed with ⏎, so that a line feed lost or added in the program shows here.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ui/help_topics.h"

namespace lyrimo::help {
namespace {

// Holds the help topics to a full copy of their titles and texts, then to a second, smaller table
// of counts and phrases, and last to the contact address set by the build. This helper turns the
// visible marks of the first table into real line feeds before the comparison; the second table
// uses "\n" directly and doesn't need it. Topics are numbered from 1, and the last one is special:
// its text is completed with an address that the caller passes in. A wording change in a topic
// therefore has to be made in the first table, and in the second if it touches a phrase or count
// there.
std::string LineFeeds(std::string text) {
    // The mark takes several bytes in UTF-8, so its length comes from mark.size() below and not
    // from a count of one character.
    const std::string mark = "⏎";
    // The search resumes at the position just replaced. That finds the second of two adjacent
    // marks, and the loop still ends because the line feed put there can't match the mark again.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), "\n");
    return text;
}

// One topic as the program should return it, except that the last topic's text stops where the
// address begins.
struct Expected {
    // The number handed to TopicAt and TopicText, counted from 1 and not an index into the table.
    int n;
    const char* title;
    const char* text;
};

// Adjacent string pieces are joined with nothing between them, so a blank at the end of a piece is
// part of the expected text, and rewrapping must keep it. Misspellings such as "keybaord" and
// "controles" are expected too: correcting them here alone makes the test fail.
const Expected kExpected[] = {
    {1, "Overview",
         "   Lyrimo was written for a professional singer who uses karaoke tracks as backing "
         "music.  It is intended to be used as an on-stage performance tool and for practice.  It "
         "features per-song independent volume control, begin and end cue points, performance "
         "recording, search, automatic timed play of song sets, manual start and stop with a "
         "touch of the space bar, song search, song enqueing from Windows Explorer or Search, "
         "plays MP3+CDG files zipped or not. ⏎⏎ Lyrimo has two modes.  The default mode is "
         "\"setup\" which has two large gray boxes covering the screen. The second mode is "
         "\"performance\" which is identified by a small blue box at the bottom of the screen and "
         "the karaoke lyrics displayed above.  Press the 'p' key on the keybaord to toggle in and "
         "out of performance mode.  See the \"Getting Started\" section of the help menu for "
         "specific information."},
    {2, "Create A DataBase",
         "  Assuming that you already have your karaoke songs ripped onto you computer's hard "
         "drive in mp3 or zipped mp3 format, the first thing you will need to do is create a "
         "database of your songs.  To do that...⏎ 1. Select the drive where your song files are "
         "located in the upper left corner of the big gray box behind the this help box.⏎2. "
         "Select the main directory where your songs are located in the file selection box below "
         "the drive box.  Be sure to DOUBLE CLICK the directory name to select it. ⏎3. If your "
         "files are contained in sub-directories check the \"Include Sub-Directories\" check box.⏎ "
         "4. If your files are zipped, be sure to check the \"Zip?\" check box.⏎ 5. Click the "
         "\"Create File List\" button and wait.  If you have a huge number of files or your "
         "computer is an older model this could take a while."},
    {3, "Playing A Song",
         "With your database showing in the big white box on the extreme right, the easiest way "
         "to play a song is to click on the title, and click play.  The song should start.  To "
         "get those nasty gray boxes out of the way press the 'd' key on the keyboard.  The "
         "lyrics should be playing full screen.  Press the 'd' key again to get the boxes back."},
    {4, "Using Sets",
         "A \"Set\" is a group of songs which are played one after another.  To build a set, click "
         "one of the small white circles left of your database list.  Circle 1 is set 1, circle 2 "
         "is... you get the idea. Click circle 1 and then select songs from you database box on "
         "the right in the order you want to sing them.  The songs will appear in the white box "
         "at the lower left of the big gray box.  This is your set list.  Any song in the set may "
         "be played at any time by clicking it in this set list box.  Select a song in the set "
         "list box by clicking it and then click the \"Play\" button.  Toggle the setup boxes out "
         "of the way by pressing the 'd' key.  Press the space bar to stop playback, press it "
         "again to start the next song.  If you want to play all the songs back to back press the "
         "'t' key to enable the timer.  There is a five second delay between songs (a little "
         "longer if your files are zipped). "},
    {5, "Performance Mode",
         "Use \"Performance Mode\" if you should need access to the controls while the performance "
         "in is progress.  Press the 'p' key on the keyboard to toggle in and out of this mode.  "
         "In performance mode the gray boxes disappear and are replaced by a smaller blue box at "
         "the bottom of the screen where most of the controles are duplicated.  In addition there "
         "are controls for recording and searching the database, which are not found in the Setup "
         "mode.  While playing the in this mode the lyrics are displayed above the blue box."},
    {6, "Volume and Cue Points",
         "The point in the file were playback begins can be set in advance using the \"Cue Points\" "
         "feature.  In the gray box to the left under the Help button you will find the cue point "
         "adjustment.  To set the cue points...⏎⏎1. Select a song from the far right white box, "
         "the one with all the file names in it. ⏎2. Click the play button at bottom left of "
         "screen.  When the song reaches the desired point click the \"Set Start\" button to mark "
         "the new starting point. ⏎3. Click the \"Set End\" button as the point is reached when you "
         "want the song to end. ⏎4. Click \"Play\" to replay the song and check that the start and "
         "stop points are correct. ⏎5. The Volume may be adjusted with the slider in the middle "
         "of the gray box. ⏎6. When things are satisfactory click \"Save.\" ⏎7. To erase the "
         "changes and start over click \"Clear.\" ⏎Saved changes begin and end at the cue points "
         "every time you play the song. "},
    {7, "Song Search",
         "You may search for songs using a text-based search (meaning that it searches for "
         "whatever you type in) only from performance mode.  Press 'p' on the keyboard to enter "
         "performance mode if you are not already there.  Click the small white box that says "
         "\"Search\" and  type something in.  For example, if you are looking for songs by Orlavey "
         "you might type in \"Orlavey.\"  Double click the search box and a list of all file names "
         "in your data base that contain the word \"Orlavey\" in them will appear in the box to the "
         "right. ⏎⏎Above the Search box there is a small gray box with two white circles in it.  "
         "The lower circle is checked by default and with this setting the song you select will "
         "be played next in the song rotation just in case you have an odd request in the middle "
         "of a set.  Checking the upper circle in the small gray box and then selecting the song "
         "name will add it to the current set list. "},
    {8, "Recording",
         "The recording feature in Lyrimo is simple and rather primitive.  The good new is that "
         "it is very easy to use.  Put Lyrimo in performace mode. Simply plug the tape or aux "
         "output from your mixer into the line-in of you sound card.  Cue up the desired song and "
         "instead of clicking \"Play,\" click the green circle with the\"R\" in it.  When the circle "
         "turns red you are recording and the song should be playing.  Stop the recoding by "
         "pushing the circle again or it will stop automatically when the song ends."},
    {9, "Playing Recorded Songs",
         "The songs you record are saved to the \"Recorded Songs\" sub-directory.  To list, play "
         "and stop the recorded songs, right click on the green 'R\" recording button (in "
         "performance mode)and select from the pop-up menu. Songs are recorded in CD quality WAVE "
         "format.  As this is a large format you may wish to covert the WAVE files to something "
         "smaller or store them on a CD.  Lyrimo does not contain a conversion tool."},
    {10, "Enqueue",
         "Enqueuing (selecting songs in Windows Explorer or Search ) is performed by selecting "
         "files from an open Explorer window, right clicking and selecting \"Copy\" or pressing the "
         "Ctrl + 'c' keys on the keybard, and then clicking the Enqueue button in the large Setup "
         "Box or the blue ENQ button in the Performance box.  These songs act as their own set "
         "and play independently of the other sets.  Cancel the enqueued set by selecting one of "
         "the other sets buttons.  Why anyone would want to enqueue I don't know but just in case "
         "you have the urge...."},
    {11, "Arranging Sets",
         "You may change the arrangement of songs within a set, delete songs, or clear the entire "
         "set by right clicking on the Set Box in Setup mode.  To clear all songs in the set, "
         "select \"Clear.\" To delete one song select \"Delete\" and then the song to be deleted.  To "
         "change the order of the songs in the set, select \"Arrange\" (the box will turn yellow) "
         "and then drag and drop the songs where you want them. Stop arranging by clicking "
         "\"Arrange\" again."},
    {12, "Keyboard Commands",
         "The \"Esq\" quits the program. 'c' toggles the big gray box out of the way. 'd' toggles "
         "both gray boxes. 'p' toggles in and out of performance mode.  The space bar stops and "
         "starts and advances songs if the gray boxes are toggled out of the way.  That's it!"},
    {13, "Questions/Complaints",
         "Need to contact me?  Feel free.  No really. I'm just an old guy sitting around writing "
         "computer code and I don't have anything better to do than answer your e-mail. No, you "
         "can't call me on the phone because I move around a lot hiding from bill collectors. But "
         "you can e-mail me at "},
};

TEST(HelpTopics, TitlesAndTextsAreKeptByteForByte) {
    // Stops the test at once when the counts differ, because the loop below relies on kTopicCount
    // to recognise the last row, the one that needs the address added.
    ASSERT_EQ(std::size(kExpected), std::size_t(kTopicCount));
    for (const Expected& e : kExpected) {
        // Names the topic in any failure below, where the message would otherwise show two long
        // texts and no row.
        SCOPED_TRACE(e.title);
        EXPECT_EQ(TopicAt(e.n).title, e.title);
        std::string expected = LineFeeds(e.text);
        // The table's last text ends in "e-mail me at " with its blank, so the address and the
        // closing words join on directly. Only this topic gets them.
        if (e.n == kTopicCount) expected += "someone@example.org so go for it if you have the urge.";
        // The address is passed for every topic, so the comparison also shows that the topics
        // before the last one leave it out of their text.
        EXPECT_EQ(TopicText(e.n, "someone@example.org"), expected);
    }
}

// The blanks at either end, the line feeds and a few of the manual's own spellings,
// counted and typed here independently of the table above.
TEST(HelpTopics, BlanksLineFeedsAndSpellingsSurvive) {
    // What a text must look like without repeating it: blanks before the first other character,
    // blanks after the last, the number of line feeds, and one phrase that must occur.
    struct Shape {
        int n;
        std::size_t leading, trailing, lineFeeds;
        const char* contains;
    };
    // Topic 6 shows how the line feeds add up: two after "cue points...", one before each of steps
    // 2 to 7 and one before "Saved" make 9. The phrases keep odd spots that a tidy-up would lose,
    // such as the double blank in "and  type" and the missing one in "mode)and".
    const Shape shapes[] = {
        {1, 3, 0, 2, "on the keybaord to toggle"},
        {2, 2, 0, 5, "To do that...\n 1. Select"},
        {3, 0, 0, 0, "press the 'd' key"},
        {4, 0, 1, 0, "you get the idea. Click"},
        {5, 0, 0, 0, "the controles are duplicated"},
        {6, 0, 1, 9, "To set the cue points...\n\n1. Select"},
        {7, 0, 1, 2, "says \"Search\" and  type"},
        {8, 0, 0, 0, "with the\"R\" in it"},
        {9, 0, 0, 0, "green 'R\" recording button (in performance mode)and"},
        {10, 0, 0, 0, "Explorer or Search ) is"},
        {11, 0, 0, 0, "select \"Clear.\" To delete"},
        {12, 0, 0, 0, "The \"Esq\" quits the program."},
        {13, 0, 0, 0, "e-mail me at x@y.z so go for it if you have the urge."},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.n);
        // Any address without blanks at its ends or line feeds would give the same counts, since
        // the last topic has its own words on both sides of it.
        const std::string text = TopicText(s.n, "x@y.z");
        // The index of the first character that isn't a blank equals the number of blanks before
        // it. An empty or all-blank text gives npos, which matches no row.
        EXPECT_EQ(text.find_first_not_of(' '), s.leading);
        // Distance from the last non-blank character to the end: with 10 characters and the last
        // non-blank at index 8, 10 - 1 - 8 leaves 1 trailing blank.
        EXPECT_EQ(text.size() - 1 - text.find_last_not_of(' '), s.trailing);
        // std::count returns a signed number, so it is cast to compare with the unsigned field.
        EXPECT_EQ(std::size_t(std::count(text.begin(), text.end(), '\n')), s.lineFeeds);
        EXPECT_NE(text.find(s.contains), std::string::npos);
        // Lines end in a line feed alone. A carriage return would escape the count above, so it is
        // ruled out separately.
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    // This title is shorter than the label of the menu item that opens the topic, "Setting Volume
    // and Cue Points". The two are meant to differ.
    EXPECT_EQ(TopicAt(6).title, "Volume and Cue Points");
    EXPECT_EQ(TopicAt(11).title, "Arranging Sets");
    EXPECT_EQ(kHint, "Click anywhere in this box to close help.");
    // The numbers just outside 1 to 13 must throw and not wrap or clamp to a neighbouring topic.
    // The 14 is written out, so adding a topic means raising it.
    EXPECT_THROW(TopicAt(0), std::out_of_range);
    EXPECT_THROW(TopicAt(14), std::out_of_range);
}

// The address is the build's setting: that of whoever built this copy.
TEST(HelpTopics, TheLastTopicGivesTheBuildsContactAddress) {
    // The expected address is a macro that has to be defined when this test is compiled, and it
    // must agree with the setting the program is built with.
    EXPECT_EQ(ContactAddress(), LYRIMO_EXPECTED_CONTACT_ADDRESS);
    // Looks for the address together with the words on both sides, so a missing blank or a doubled
    // address fails as well. Starting from a std::string makes + join text, which two string
    // literals can't do.
    EXPECT_NE(TopicText(13, ContactAddress()).find(std::string("me at ") + LYRIMO_EXPECTED_CONTACT_ADDRESS + " so go"),
              std::string::npos);
}

} // namespace
} // namespace lyrimo::help
