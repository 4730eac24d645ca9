// The song's key: '+' and '-' move it a semitone, Save keeps it in "keys.dat" beside
// the song entries, and choosing a song brings its kept key back.

#include "app/tform1.h"
#include "library/list_file.h"

#include <algorithm>

namespace lyrimo {

void TForm1::ChangeSongKey(int step) {
    // While no song plays, the key pressed is the chosen song's own, not one still
    // waiting from when it was chosen.
    if (!S.IsPlaying) chosenKey_.reset();
    SetSongKey(Stage.keySemitones + step);
}

void TForm1::SetSongKey(int semitones) {
    // Returns at once: a held key only moves the wanted key, the player catches up.
    Stage.keySemitones = std::clamp(semitones, kMinKey, kMaxKey);
    MediaPlayer1->SetKey(Stage.keySemitones);
    ShowStageStatus();
}

void TForm1::ReadSongKeysOnce() {
    if (songKeysRead_) return;
    songKeysRead_ = true;
    StringList lines;
    if (!LoadListFile(S.AppDir + kSongKeysFile, lines).ok) return; // none yet: no keys
    // Lines of songs that are not there now (a drive not mounted) are kept: they are
    // written back at the next Save and come back with the drive.
    SongKeysRead read = ReadSongKeys(lines);
    songKeys_ = std::move(read.keys);
    for (const std::string& line : read.ignored) S.PlayLog.push_back(line);
}

void TForm1::ApplySavedKey() {
    ReadSongKeysOnce();
    // The key is kept under the path the song was chosen by: for a zipped song the
    // archive, not the files extracted from it.
    songKeyPath_ = S.SongPath;
    ChooseLevelSong(S.SongPath); // kept under the same path: measured first when it needs it
    const auto found = songKeys_.find(songKeyPath_);
    chosenKey_ = found == songKeys_.end() ? 0 : found->second;
    if (!S.IsPlaying) ApplyChosenKey(); // else when the chosen song is opened
}

void TForm1::ApplyChosenKey() {
    if (!chosenKey_) return;
    SetSongKey(*chosenKey_);
    chosenKey_.reset();
}

void TForm1::SaveSongKey() {
    ReadSongKeysOnce();
    if (songKeyPath_.empty()) return;
    // A key still waiting for the chosen song to be opened is that song's; the key
    // playing now belongs to another song or a recording.
    const int key = chosenKey_.value_or(Stage.keySemitones);
    SongKeys keys = songKeys_;
    if (key != 0)
        keys[songKeyPath_] = key;
    else
        keys.erase(songKeyPath_);
    if (keys == songKeys_) return; // unchanged: the file stays as it is
    SaveList(S.AppDir + kSongKeysFile, SongKeyLines(keys));
    songKeys_ = std::move(keys);
}

void TForm1::PlayRecordingInItsOwnKey() {
    // A recording is heard as it was sung. The song's key waits for the song to be opened
    // again (and is still the one Save keeps).
    if (!chosenKey_) chosenKey_ = Stage.keySemitones;
    SetSongKey(0);
}

void TForm1::SongKeyFailed(const std::string& reason) {
    S.PlayLog.push_back("Key change failed (" + reason + "): the song plays on in its own key");
    Stage.keySemitones = 0;
    ShowStageStatus();
}

} // namespace lyrimo
