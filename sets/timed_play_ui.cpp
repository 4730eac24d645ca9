// Timed play handlers of the main window: the timer and the two "Timer" boxes, and the
// two steps that start the next song of the sets or of the enqueued list.

#include "app/tform1.h"
#include "library/dir_search.h"
#include "library/song_entry.h"
#include "platform/messages.h"
#include "player/media_error.h"
#include "sets/timed_play.h"

namespace lyrimo {
namespace {

const char* const kNothingPlayableMessage = "Timer stopped: none of the songs could be played.";

} // namespace

// The entry at `position` of set `n`; a position the set does not have fails with the
// list's index error.
const std::string& TForm1::SetEntry(int n, int position) const {
    const StringList& set = S.SetList[n];
    if (position < 0 || static_cast<std::size_t>(position) >= set.size()) Fail(ListIndexMessage(position));
    return set[static_cast<std::size_t>(position)];
}

int TForm1::NextNonEmptySet() {
    S.CurrentSet = lyrimo::NextNonEmptySet(S.SetList, S.CurrentSet);
    return S.CurrentSet;
}

void TForm1::PlayNextEnqueued() {
    if (S.EnqueueList.empty()) return;
    S.SetPosition = NextEnqueuedPosition(S.EnqueueList.size(), S.SetPosition);
    S.SongPath = S.EnqueueList[static_cast<std::size_t>(S.SetPosition)];
    ApplySavedKey(); // its own key (kept under the path it was enqueued by), or 0
    ExtractIfZipped();
    // Enqueued files have no saved cue points or volume, and no library entry: Save
    // writes nothing for them.
    S.SongIndex = 0;
    S.SongIsEnqueued = true;
    S.StartCue = 0;
    S.EndCue = 0;
    S.SongVolume = 0;
    PlayButton->click();
}

// Runs 5 s after the end of a song while "Timer" is checked (the end notification starts
// Timer2); starts the next song unless one already plays. Timer2 is used one-shot: the
// tick switches it off first, so nothing that goes wrong below can bring the tick back
// by itself.
void TForm1::Timer2Timer() {
    Timer2->stop();
    if (!CheckBox2->isChecked()) return; // unchecked during the gap
    // A song started during the gap (Play pressed) plays on; its own end starts the gap
    // again, and the tick after it takes the next song.
    if (S.IsPlaying) return;
    if (S.EnqueueActive) {
        const int taken = NextEnqueuedPosition(S.EnqueueList.size(), S.SetPosition);
        StartTimedSong([this] { PlayNextEnqueued(); }, taken, S.EnqueueList.size());
        return;
    }
    if (S.PlayerOpen) {
        try {
            MediaPlayer1->Close();
            S.PlayLog.push_back("close 40");
            S.CdgFile.close();
            S.PlayerOpen = false;
        } catch (const MediaError&) {
            Svc.Messages->ShowMessage("MediaPlayer failed to close 7");
        }
    }
    ClearZipFolder();

    if (S.SetPosition < 0 || static_cast<std::size_t>(S.SetPosition) >= S.SetList[S.CurrentSet].size()) {
        // The set is used up: on with the next set that has songs, from its start. When
        // no set has any, the song chosen last is played again.
        NextNonEmptySet();
        S.SetPosition = 0;
    }
    StartTimedSong(
        [this] {
            if (static_cast<std::size_t>(S.SetPosition) < S.SetList[S.CurrentSet].size())
                ApplySongEntry(SetEntry(S.CurrentSet, S.SetPosition));
            ExtractIfZipped();
            PlayButton->click(); // Play moves SetPosition on to the following entry
        },
        S.SetPosition, EntryCount(S.SetList));
}

// One tick's start of the song at position `taken` (of the current set, or of the
// enqueued list). A song that does not start has been reported once (by Play's own
// message, or here when its entry cannot be read); the tick passes over it and tries the
// next one after another gap. When a whole round of `round` songs has failed in a row,
// nothing is playable and timed play ends. Play itself ends it when it cannot open a song.
void TForm1::StartTimedSong(const std::function<void()>& start, int taken, std::size_t round) {
    // A search result chosen for "Play Next" goes before the set's entry; if it fails it
    // is dropped, and the entry is still the next one to play.
    const bool searchResult = S.PlayNextPending;
    try {
        start();
    } catch (const std::exception& e) {
        Svc.Messages->ShowError(e.what());
    }
    if (S.IsPlaying) {
        failedTicks_.Reset();
        return;
    }
    if (!searchResult) S.SetPosition = taken + 1;
    if (!CheckBox2->isChecked()) return;
    if (!searchResult && failedTicks_.Failed(round)) {
        CheckBox2->setChecked(false); // CheckBox2Click mirrors it
        Svc.Messages->ShowMessage(kNothingPlayableMessage);
        return;
    }
    Timer2->start();
}

// The two boxes always show the same state; each handler runs only when its box
// changes, so the pair settles after one exchange.
void TForm1::CheckBox2Click() {
    CheckBox3->setChecked(CheckBox2->isChecked());
    failedTicks_.Reset();
}

void TForm1::CheckBox3Click() {
    CheckBox2->setChecked(CheckBox3->isChecked());
    // In performance mode the focus goes to "Park", off the box, where the space bar
    // does no harm; that also selects "Park".
    if (!Panel3->isHidden()) RadioButton[22]->TakeFocus();
}

} // namespace lyrimo
