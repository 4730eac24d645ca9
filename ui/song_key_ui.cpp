// The song's key: '+' and '-' move it a semitone, Save keeps it in "keys.dat" beside
// the song entries, and choosing a song brings its kept key back.

#include "app/tform1.h"
#include "library/list_file.h"

#include <algorithm>

namespace lyrimo {

void TForm1::ChangeSongKey(int step) { SetSongKey(Stage.keySemitones + step); }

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
    SongKeysRead read = ReadSongKeys(lines, [](const std::string& path) { return FileExists(path); });
    songKeys_ = std::move(read.keys);
    for (const std::string& line : read.ignored) S.PlayLog.push_back(line);
}

void TForm1::ApplySavedKey() {
    ReadSongKeysOnce();
    const auto found = songKeys_.find(S.SongPath);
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
    SongKeys keys = songKeys_;
    if (Stage.keySemitones != 0)
        keys[S.SongPath] = Stage.keySemitones;
    else
        keys.erase(S.SongPath);
    if (keys == songKeys_) return; // unchanged: the file stays as it is
    SaveList(S.AppDir + kSongKeysFile, SongKeyLines(keys));
    songKeys_ = std::move(keys);
}

void TForm1::SongKeyFailed(const std::string& reason) {
    S.PlayLog.push_back("Key change failed (" + reason + "): the song plays on in its own key");
    Stage.keySemitones = 0;
    ShowStageStatus();
}

} // namespace lyrimo
