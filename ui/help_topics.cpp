// The help topics' titles and texts.

#include "ui/help_topics.h"

#include <stdexcept>

#ifndef LYRIMO_CONTACT_ADDRESS
#error "LYRIMO_CONTACT_ADDRESS is set by the build"
#endif

namespace lyrimo::help {
namespace {

// Line feeds inside a text start new lines in the box; blanks at either end are kept.
constexpr Topic kTopics[kTopicCount] = {
    {"Overview",
         "   Lyrimo was written for a professional singer who uses karaoke tracks as backing "
         "music.  It is intended to be used as an on-stage performance tool and for practice.  It "
         "features per-song independent volume control, begin and end cue points, performance "
         "recording, search, automatic timed play of song sets, manual start and stop with a "
         "touch of the space bar, song search, song enqueing from Windows Explorer or Search, "
         "plays MP3+CDG files zipped or not. \n\n Lyrimo has two modes.  The default mode is "
         "\"setup\" which has two large gray boxes covering the screen. The second mode is "
         "\"performance\" which is identified by a small blue box at the bottom of the screen and "
         "the karaoke lyrics displayed above.  Press the 'p' key on the keybaord to toggle in and "
         "out of performance mode.  See the \"Getting Started\" section of the help menu for "
         "specific information."},
    {"Create A DataBase",
         "  Assuming that you already have your karaoke songs ripped onto you computer's hard "
         "drive in mp3 or zipped mp3 format, the first thing you will need to do is create a "
         "database of your songs.  To do that...\n 1. Select the drive where your song files are "
         "located in the upper left corner of the big gray box behind the this help box.\n2. "
         "Select the main directory where your songs are located in the file selection box below "
         "the drive box.  Be sure to DOUBLE CLICK the directory name to select it. \n3. If your "
         "files are contained in sub-directories check the \"Include Sub-Directories\" check box.\n "
         "4. If your files are zipped, be sure to check the \"Zip?\" check box.\n 5. Click the "
         "\"Create File List\" button and wait.  If you have a huge number of files or your "
         "computer is an older model this could take a while."},
    {"Playing A Song",
         "With your database showing in the big white box on the extreme right, the easiest way "
         "to play a song is to click on the title, and click play.  The song should start.  To "
         "get those nasty gray boxes out of the way press the 'd' key on the keyboard.  The "
         "lyrics should be playing full screen.  Press the 'd' key again to get the boxes back."},
    {"Using Sets",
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
    {"Performance Mode",
         "Use \"Performance Mode\" if you should need access to the controls while the performance "
         "in is progress.  Press the 'p' key on the keyboard to toggle in and out of this mode.  "
         "In performance mode the gray boxes disappear and are replaced by a smaller blue box at "
         "the bottom of the screen where most of the controles are duplicated.  In addition there "
         "are controls for recording and searching the database, which are not found in the Setup "
         "mode.  While playing the in this mode the lyrics are displayed above the blue box."},
    {"Volume and Cue Points",
         "The point in the file were playback begins can be set in advance using the \"Cue Points\" "
         "feature.  In the gray box to the left under the Help button you will find the cue point "
         "adjustment.  To set the cue points...\n\n1. Select a song from the far right white box, "
         "the one with all the file names in it. \n2. Click the play button at bottom left of "
         "screen.  When the song reaches the desired point click the \"Set Start\" button to mark "
         "the new starting point. \n3. Click the \"Set End\" button as the point is reached when you "
         "want the song to end. \n4. Click \"Play\" to replay the song and check that the start and "
         "stop points are correct. \n5. The Volume may be adjusted with the slider in the middle "
         "of the gray box. \n6. When things are satisfactory click \"Save.\" \n7. To erase the "
         "changes and start over click \"Clear.\" \nSaved changes begin and end at the cue points "
         "every time you play the song. "},
    {"Song Search",
         "You may search for songs using a text-based search (meaning that it searches for "
         "whatever you type in) only from performance mode.  Press 'p' on the keyboard to enter "
         "performance mode if you are not already there.  Click the small white box that says "
         "\"Search\" and  type something in.  For example, if you are looking for songs by Orlavey "
         "you might type in \"Orlavey.\"  Double click the search box and a list of all file names "
         "in your data base that contain the word \"Orlavey\" in them will appear in the box to the "
         "right. \n\nAbove the Search box there is a small gray box with two white circles in it.  "
         "The lower circle is checked by default and with this setting the song you select will "
         "be played next in the song rotation just in case you have an odd request in the middle "
         "of a set.  Checking the upper circle in the small gray box and then selecting the song "
         "name will add it to the current set list. "},
    {"Recording",
         "The recording feature in Lyrimo is simple and rather primitive.  The good new is that "
         "it is very easy to use.  Put Lyrimo in performace mode. Simply plug the tape or aux "
         "output from your mixer into the line-in of you sound card.  Cue up the desired song and "
         "instead of clicking \"Play,\" click the green circle with the\"R\" in it.  When the circle "
         "turns red you are recording and the song should be playing.  Stop the recoding by "
         "pushing the circle again or it will stop automatically when the song ends."},
    {"Playing Recorded Songs",
         "The songs you record are saved to the \"Recorded Songs\" sub-directory.  To list, play "
         "and stop the recorded songs, right click on the green 'R\" recording button (in "
         "performance mode)and select from the pop-up menu. Songs are recorded in CD quality WAVE "
         "format.  As this is a large format you may wish to covert the WAVE files to something "
         "smaller or store them on a CD.  Lyrimo does not contain a conversion tool."},
    {"Enqueue",
         "Enqueuing (selecting songs in Windows Explorer or Search ) is performed by selecting "
         "files from an open Explorer window, right clicking and selecting \"Copy\" or pressing the "
         "Ctrl + 'c' keys on the keybard, and then clicking the Enqueue button in the large Setup "
         "Box or the blue ENQ button in the Performance box.  These songs act as their own set "
         "and play independently of the other sets.  Cancel the enqueued set by selecting one of "
         "the other sets buttons.  Why anyone would want to enqueue I don't know but just in case "
         "you have the urge...."},
    {"Arranging Sets",
         "You may change the arrangement of songs within a set, delete songs, or clear the entire "
         "set by right clicking on the Set Box in Setup mode.  To clear all songs in the set, "
         "select \"Clear.\" To delete one song select \"Delete\" and then the song to be deleted.  To "
         "change the order of the songs in the set, select \"Arrange\" (the box will turn yellow) "
         "and then drag and drop the songs where you want them. Stop arranging by clicking "
         "\"Arrange\" again."},
    {"Keyboard Commands",
         "The \"Esq\" quits the program. 'c' toggles the big gray box out of the way. 'd' toggles "
         "both gray boxes. 'p' toggles in and out of performance mode.  The space bar stops and "
         "starts and advances songs if the gray boxes are toggled out of the way.  That's it!"},
    {"Questions/Complaints",
         "Need to contact me?  Feel free.  No really. I'm just an old guy sitting around writing "
         "computer code and I don't have anything better to do than answer your e-mail. No, you "
         "can't call me on the phone because I move around a lot hiding from bill collectors. But "
         "you can e-mail me at "},
};

// Joined straight onto the contact address, so the blank it starts with is what separates the two.
// The text of the last topic ends in a blank after "e-mail me at" for the same reason on the other
// side. It stands outside the table because the address has to come between that text and this
// one, and a table entry is one unbroken view.
constexpr std::string_view kContactClose = " so go for it if you have the urge.";

} // namespace

// Titles are complete here, but the text of the last topic still breaks off where the address
// belongs, so text meant for the box has to come from TopicText. The reference points into the
// constant table, and its views point at string literals, so both stay valid for the whole run and
// ShowHelpTopic can hold on to the topic while it fills the box. ShowHelpTopic calls this before
// it clears the box, so a bad number leaves the old help text standing. The table's order has to
// match the action list in HelpItemClick, since the number is the one link between a menu item and
// its text.
const Topic& TopicAt(int n) {
    // Both ends need the test because n is signed and counts from 1: 0 would read the element
    // before the table, and 14 the one after its end. The number goes into the message, so a
    // failed call for 14 reads "no help topic 14".
    if (n < 1 || n > kTopicCount) throw std::out_of_range("no help topic " + std::to_string(n));
    // Topic 1 is element 0, "Overview", and topic 13 is element 12, "Questions/Complaints". The
    // array takes its size from kTopicCount, so one entry too many does not compile, while one too
    // few does compile and leaves the last topic with an empty title and text. Change the count
    // and the table together.
    return kTopics[n - 1];
}

// Builds a new string on each call, so the result belongs to the caller and keeps no view of
// contactAddress, which has to stay valid just for the duration of the call. The address comes in
// as an argument instead of being fetched from ContactAddress here, so the text can be made with
// any address. For topics 1 to 12 the argument is ignored. A number out of range ends in the
// std::out_of_range of TopicAt.
std::string TopicText(int n, std::string_view contactAddress) {
    // A copy, because the table is constant and the last topic has to grow. The view's length
    // decides what is copied, so blanks at the end survive, among them the one the address is
    // joined to. TopicAt has checked n by the time the comparison below runs.
    std::string text(TopicAt(n).text);
    // Picked by position, not by title: a topic added after the present last one, with the count
    // raised to 14, would receive the address in its place.
    if (n == kTopicCount) {
        // The order of the two appends makes the sentence. With "the box office" as the address,
        // the end reads "you can e-mail me at the box office so go for it if you have the urge."
        text += contactAddress;
        text += kContactClose;
    }
    return text;
}

// The view does not own its characters, so the build has to define the macro as a string literal,
// which lives as long as the program; a temporary std::string in its place would leave the view
// dangling on return. Going through a function keeps the macro out of the header: callers such as
// ShowHelpTopic compile without it, and the #error above stops the build of this code when it is
// not defined.
std::string_view ContactAddress() { return LYRIMO_CONTACT_ADDRESS; }

} // namespace lyrimo::help
