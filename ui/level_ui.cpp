// Levelling: 'n' turns it on and off. While it is on, a worker measures the songs in
// the background (player/loudness_worker.h) and each song opens with the one gain that
// brings it to the target loudness (library/levelling.h). With levelling off no worker
// runs and every song plays exactly as recorded.

#include "app/tform1.h"
#include "library/levelling.h"
#include "library/song_entry.h"
#include "player/loudness_worker.h"
#include "ui/stage_settings.h"

namespace lyrimo {

void TForm1::ToggleLevelling() {
    Stage.levelling = !Stage.levelling;
    SaveLevelling(Stage.levelling);
    if (Stage.levelling)
        StartLevelWorker();
    else
        levelWorker_.reset(); // returns at once: a song half measured is given up
    ShowStageStatus();
}

void TForm1::StartLevelWorker() {
    if (levelWorker_) return;
    LoudnessWorker::Options options;
    options.appDir = S.AppDir;
    if (!options.appDir.empty() && options.appDir.back() != '/') options.appDir += '/';
    if (LevelDecoderOpener) options.openDecoder = LevelDecoderOpener;
    levelWorker_ = std::make_unique<LoudnessWorker>(std::move(options));
    for (const std::string& line : levelWorker_->ReadLog()) S.PlayLog.push_back(line);
    levelBusy_ = S.IsPlaying;
    levelWorker_->SetBusy(levelBusy_);
    if (!levelSongPath_.empty()) levelWorker_->Choose(levelSongPath_);
    for (int n = 1; n <= 10; ++n) levelListedSeen_[n] = S.SetList[n];
    levelListedSeen_[0] = S.EnqueueList;
    levelWorker_->SetListed(ListedSongs());
    levelWorker_->SetLibrary(S.PathList.ToStrings());
}

std::vector<std::string> TForm1::ListedSongs() const {
    std::vector<std::string> paths;
    for (int n = 1; n <= 10; ++n)
        for (const std::string& line : S.SetList[n]) {
            const auto field = IndexField(line);
            const auto index = field ? ParseWholeNumber(*field) : std::nullopt;
            if (index && *index >= 0 && static_cast<std::size_t>(*index) < S.PathList.size())
                paths.emplace_back(S.PathList[static_cast<std::size_t>(*index)]);
        }
    paths.insert(paths.end(), S.EnqueueList.begin(), S.EnqueueList.end());
    return paths;
}

void TForm1::ChooseLevelSong(const std::string& path) {
    levelSongPath_ = path;
    if (levelWorker_) levelWorker_->Choose(path);
}

void TForm1::ApplyLevelGain(bool song) {
    float gain = 1.0f;
    if (levelWorker_) {
        // The show needs the CPU from here on; the handler's end confirms it.
        levelBusy_ = true;
        levelWorker_->SetBusy(true);
        if (song && !levelSongPath_.empty()) {
            // A song not measured yet plays as recorded; it was chosen, so it is
            // measured as soon as the show is idle.
            if (const auto measured = levelWorker_->Find(levelSongPath_))
                gain = LinearGain(LevelGainDb(*measured, Stage.levelTargetLufs));
        }
    }
    MediaPlayer1->SetGain(gain);
}

void TForm1::FollowShowForLevel() {
    if (!levelWorker_) return;
    if (levelBusy_ != S.IsPlaying) {
        levelBusy_ = S.IsPlaying;
        levelWorker_->SetBusy(levelBusy_);
    }
    // Changed sets and list are looked for while no song plays (no measuring happens
    // then anyway), so the ticks of a playing song pay nothing for it.
    if (S.IsPlaying) return;
    bool changed = levelListedSeen_[0] != S.EnqueueList;
    for (int n = 1; n <= 10 && !changed; ++n) changed = levelListedSeen_[n] != S.SetList[n];
    if (!changed) return;
    for (int n = 1; n <= 10; ++n) levelListedSeen_[n] = S.SetList[n];
    levelListedSeen_[0] = S.EnqueueList;
    levelWorker_->SetListed(ListedSongs());
}

void TForm1::LevelLibraryChanged() {
    if (!levelWorker_) return;
    levelWorker_->SetLibrary(S.PathList.ToStrings());
    levelWorker_->SetListed(ListedSongs()); // the sets' entries name songs by their line
}

} // namespace lyrimo
