// Timed play handlers of the main window: the timer and the two "Timer" boxes, and the
// two steps that start the next song of the sets or of the enqueued list.

#include "app/tform1.h"
#include "library/dir_search.h"
#include "library/song_entry.h"
#include "platform/messages.h"
#include "player/media_error.h"
#include "sets/timed_play.h"

namespace lyrimo {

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
    ExtractIfZipped();
    // Enqueued files have no saved cue points or volume.
    S.SongIndex = 0;
    S.StartCue = 0;
    S.EndCue = 0;
    S.SongVolume = 0;
    PlayButton->click();
}

// Runs 5 s after the end of a song while "Timer" is checked (the end notification starts
// Timer2); starts the next song. Timer2 is used one-shot: every tick switches it off.
void TForm1::Timer2Timer() {
    if (!CheckBox2->isChecked()) {
        Timer2->stop(); // unchecked during the gap
        return;
    }
    if (S.EnqueueActive) {
        PlayNextEnqueued();
        Timer2->stop();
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

    const int n = S.CurrentSet;
    if (S.SetPosition >= 0 && static_cast<std::size_t>(S.SetPosition) < S.SetList[n].size()) {
        ApplySongEntry(SetEntry(n, S.SetPosition));
    } else {
        // The set is used up: on with the next set that has songs, from its start. When
        // no set has any, the song chosen last is played again.
        NextNonEmptySet();
        S.SetPosition = 0;
        if (!S.SetList[S.CurrentSet].empty()) ApplySongEntry(SetEntry(S.CurrentSet, 0));
    }

    ExtractIfZipped();
    PlayButton->click(); // Play moves SetPosition on to the following entry
    Timer2->stop();
}

// The two boxes always show the same state; each handler runs only when its box
// changes, so the pair settles after one exchange.
void TForm1::CheckBox2Click() { CheckBox3->setChecked(CheckBox2->isChecked()); }

void TForm1::CheckBox3Click() {
    CheckBox2->setChecked(CheckBox3->isChecked());
    // In performance mode the focus goes to "Park", off the box, where the space bar
    // does no harm; that also selects "Park".
    if (!Panel3->isHidden()) RadioButton[22]->TakeFocus();
}

} // namespace lyrimo
