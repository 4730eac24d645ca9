// Recording handlers of the main window: the "R" circle, its pop-up menu and the
// recorder's own notification.
//
// MediaPlayer2 records the default capture device into "RecordedSongs/<song>.wav"
// while MediaPlayer1 plays the song; each player has sound streams of its own.

#include <cstdio>
#include <unistd.h>

#include "app/tform1.h"
#include "library/dir_search.h"
#include "library/list_file.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "player/wave_recorder.h"

namespace lyrimo {
namespace {

const QColor kIdle(0, 128, 0);     // green
const QColor kRecording(255, 0, 0); // red

} // namespace

std::string TForm1::CreateRecordingFile(const std::string& name) {
    const std::string path = S.AppDir + files::kRecordings + "/" + RecordingName(name);
    ::unlink(path.c_str()); // an earlier recording of the song goes first
    const std::string header = WaveHeader(0);
    bool written = false;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        written = std::fwrite(header.data(), 1, header.size(), f) == header.size();
        written = std::fclose(f) == 0 && written;
        if (!written) ::unlink(path.c_str());
    }
    if (!written) {
        Svc.Messages->ShowMessage("Error.  Recording feature will be disabled.");
        return "Error";
    }
    return path;
}

void TForm1::Label6Click() {
    if (S.RecordedListShown) return; // the circle is inert while the recordings are listed
    if (S.IsRecording) {
        StopRecording();
        return;
    }
    // A recording that cannot start goes back to idle: green circle, flag cleared.
    auto backToIdle = [this] {
        S.IsRecording = false;
        SetBackground(Label6, kIdle);
        Shape4->SetBrush(kIdle);
        MediaPlayer2->Close();
    };
    S.IsRecording = true;
    try {
        // Without a selected row in the set list the current song is recorded.
        if (!S.EnqueueActive && ListBox2->ItemIndex() >= 0) ApplySongEntry(ListBox2->Item(ListBox2->ItemIndex()));
        if (S.SongPath.empty()) {
            // No song has been chosen since start-up: nothing to play, nothing to name
            // the recording after.
            backToIdle();
            return;
        }
        MediaPlayer1->Wait = true;
        MediaPlayer2->Wait = true;
        SetBackground(Label6, kRecording);
        Shape4->SetBrush(kRecording);
        PlayButton->click(); // a song that already plays goes on
        S.IsPlaying = true;
        const std::string path = CreateRecordingFile(FileNamePart(S.SongPath));
        if (path == "Error") {
            backToIdle(); // the song plays on
            return;
        }
        MediaPlayer2->FileName = path;
        MediaPlayer2->Open();
        MediaPlayer2->StartRecording();
    } catch (const MediaError& e) {
        S.ErrorText = "OOPS!!! " + std::string(e.what());
        Svc.Messages->ShowOk(S.ErrorText);
        backToIdle();
    } catch (...) {
        backToIdle();
        throw;
    }
}

void TForm1::StopRecording() {
    S.IsRecording = false;
    SetBackground(Label6, kIdle);
    Shape4->SetBrush(kIdle);
    MediaPlayer1->Wait = true;
    MediaPlayer2->Wait = true;
    if (S.IsPlaying) {
        // The song's notification follows through the event loop and ends it as usual.
        MediaPlayer1->Stop();
        MediaPlayer1->Close();
    }
    ClearZipFolder();
    S.IsPlaying = false;
    MediaPlayer2->Stop();
    MediaPlayer2->Save();
    MediaPlayer2->Close();
}

void TForm1::MediaPlayer2Notify() {
    // The recorder notifies only when a recording ended by itself: a write failed. The
    // file keeps what was written before; the song plays on.
    const std::string failure = MediaPlayer2->RecordingError();
    if (failure.empty()) return;
    if (S.IsRecording) {
        S.IsRecording = false;
        SetBackground(Label6, kIdle);
        Shape4->SetBrush(kIdle);
        MediaPlayer2->Close();
    }
    S.ErrorText = "OOPS!!! " + failure;
    Svc.Messages->ShowOk(S.ErrorText);
}

void TForm1::Label6ContextPopup(QPoint) {
    // Under the panel's top edge, at the left edge of its set list box.
    PopupMenu4->popup(mapToGlobal(QPoint(Panel3->x() + ListBox3->x(), Panel3->y())));
}

void TForm1::ListRecordedSongs1Click() {
    S.RecordedListShown = true;
    // The names are relative: the recordings folder stays the current folder, so that a
    // click on a row names the file for "Play Recorded Song".
    current_folder::change(S.AppDir);
    current_folder::change(files::kRecordings);
    ItemList names;
    for (const std::string& name : FindFiles(S.AppDir + files::kRecordings, "*.*")) names.push_back(name);
    ListBox3->SetItems(std::move(names));
}

void TForm1::PlayRecordedSong1Click() {
    const std::string name = MediaPlayer1->FileName;
    if (!FileExists(name)) {
        Svc.Messages->ShowMessage("Can't find " + name);
        return;
    }
    PlayRecordingInItsOwnKey();
    try {
        ApplyLevelGain(false);
        MediaPlayer1->Open();
    } catch (const MediaError& e) {
        S.ErrorText = "OOPS!!! " + std::string(e.what());
        Svc.Messages->ShowOk(S.ErrorText);
        return;
    }
    S.PlayerOpen = true;
    S.PositionScale = static_cast<int>(MediaPlayer1->TrackLength(1) / 255);
    MediaPlayer1->Play();
    S.IsPlaying = true;
}

void TForm1::StopRecordedSong1Click() {
    if (!S.RecordedListShown || !S.IsPlaying) return;
    MediaPlayer1->Stop();
    S.IsPlaying = false;
}

} // namespace lyrimo
