// Playback handlers of the main window: Play, Stop, the end of a song, cues and volume.

#include <QFileDialog>

#include "app/tform1.h"
#include "library/dir_search.h"
#include "library/song_entry.h"
#include "platform/current_folder.h"
#include "platform/folder_list.h"
#include "platform/messages.h"
#include "platform/wave_volume.h"

namespace lyrimo {
namespace {

std::string WithExtension(const std::string& path, const std::string& extension) {
    const std::string ext = Extension(path);
    return path.substr(0, path.size() - ext.size()) + extension;
}

// A file of the same folder whose name differs from that of `path` in case only (the
// first in the directory search's order), or empty when there is none.
std::string SameNameInOtherCase(const std::string& path) {
    const std::string name = FileNamePart(path);
    const std::string prefix = path.substr(0, path.size() - name.size());
    for (const std::string& found : FindFiles(prefix, "*.cdg"))
        if (SameNameIgnoringCase(found, name)) return prefix + found;
    return {};
}

} // namespace

bool TForm1::OpenCdgFile() {
    // The ".cdg" lies beside the song's ".mp3" under the same name (for a zipped song:
    // in "ziptmp", where the archive was extracted). Collections made on systems that
    // ignore case mix "Song.MP3" with "Song.CDG" or "song.cdg": the exact name is tried
    // first, then the same name in any case.
    const std::string exact = WithExtension(S.SongPath, ".cdg");
    if (S.CdgFile.open(exact)) return true;
    const std::string other = SameNameInOtherCase(exact);
    return !other.empty() && S.CdgFile.open(other);
}

bool TForm1::SongFileOrSetEntry(const char* noFileMessage) {
    // A song whose file is gone gives way to the entry selected in the set list.
    if (!FileExists(S.SongPath) && ListBox2->ItemIndex() >= 0) ApplySongEntry(ListBox2->Item(ListBox2->ItemIndex()));
    if (FileExists(S.SongPath)) return true;
    S.CdgFile.close();
    Svc.Messages->ShowMessage(noFileMessage);
    return false;
}

bool TForm1::OpenPlayer(const char* openLog, const char* failLog, const char* noFileMessage) {
    try {
        ApplyChosenKey();
        ApplyLevelGain();
        MediaPlayer1->Open();
        if (S.SeekPending && S.SongPath.size() > 2) {
            // The position bar was moved: start from where it stands.
            if (!FileExists(S.SongPath)) {
                Svc.Messages->ShowMessage(noFileMessage);
                return false;
            }
            MediaPlayer1->FileName = S.SongPath;
            S.PositionScale = static_cast<int>(MediaPlayer1->TrackLength(1) / 255);
            S.StartCue = S.PositionScale * TrackBar2->Position();
            S.SeekPending = false;
        }
        S.PositionScale = static_cast<int>(MediaPlayer1->TrackLength(1) / 255);
        S.PlayLog.push_back(openLog);
        S.PlayerOpen = true;
        return true;
    } catch (const MediaError& e) {
        S.PlayerOpen = false;
        S.CdgFile.close();
        if (IsVideoSongName(MediaPlayer1->FileName)) {
            // Passed over like a song whose file is missing: timed play goes on.
            S.PlayLog.push_back(failLog);
            RefuseVideoSong(MediaPlayer1->FileName, e.what());
            return false;
        }
        CheckBox2->setChecked(false); // timed play ends
        Timer2->stop();
        S.ErrorText = "OOPS!!! " + std::string(e.what());
        S.PlayLog.push_back(failLog);
        Svc.Messages->ShowOk(S.ErrorText);
        return false;
    }
}

void TForm1::PlayButtonClick() {
    SetCaption(Label5, S.EnqueueActive ? QString("ENC-%1").arg(S.SetPosition + 1)
                                    : QString("%1-%2").arg(S.CurrentSet).arg(S.SetPosition + 1));
    if (!S.IsPlaying) {
        if (S.PlayNextPending) {
            PlayFromSearch();
            return;
        }
        const bool zipped = IsZipName(S.SongPath);
        if (zipped) {
            if (!S.ZipPreloaded) {
                // Extraction is synchronous: the song's files are there (or not) at once.
                UnzipSong(S.SongPath);
            }
            if (!S.EnqueueActive) ++S.SetPosition;
            if (!OpenLyrics()) {
                Svc.Messages->ShowMessage("1");
                return;
            }
            S.PlayLog.push_back(MediaPlayer1->FileName + "30");
            if (!SongFileOrSetEntry("No file has been selected to play.")) return;
            MediaPlayer1->FileName = S.SongPath;
        } else {
            if (!OpenLyrics()) return;
            if (!SongFileOrSetEntry("No file has been selected to play..")) return;
            MediaPlayer1->FileName = S.SongPath;
            S.PlayLog.push_back(MediaPlayer1->FileName + "31");
            ++S.SetPosition;
        }

        MediaPlayer1->SetTimeFormatMilliseconds();
        TextOnWindow(20, 20, FileNamePart(MediaPlayer1->FileName), QColor(255, 255, 0), 20);
        if (S.PlayerOpen) {
            MediaPlayer1->Close();
            S.PlayLog.push_back(" close 32");
            S.PlayerOpen = false;
        }
        if (!OpenPlayer("Open 33", "Open 34 failed", "No file has been selected to play...")) return;
        if (!OpenVideoPicture()) return;
        if (S.StartCue > 0) PreRoll(S.StartCue);
        ShowFirstVideoFrame(MediaPlayer1->Position());
        try {
            MediaPlayer1->Play();
            S.PlayLog.push_back("Play 35");
            S.IsPlaying = true;
        } catch (const MediaError&) {
            Svc.Messages->ShowMessage("Play Failed 2");
            S.IsPlaying = false;
        }
        Timer1->start();
    }

    S.KeysSuspended = false;
    if (Panel2->isVisible()) DirectoryListBox1->setFocus();
    SetCaption(Label3, QString("Set %1 Song# %2").arg(S.CurrentSet).arg(S.SetPosition));
    if (S.EndCue == 0) S.EndCue = static_cast<int>(MediaPlayer1->TrackLength(1));
}

void TForm1::PlayFromSearch() {
    // The chosen result starts like a song from Play: extracted when zipped, its ".cdg"
    // beside its ".mp3", from its start cue. The set's position does not move. The result
    // is taken now, whether or not it starts: one that fails is dropped, and the next
    // press plays on with the set.
    S.PlayNextPending = false;
    ApplySongEntry(ListBox5->Item(ListBox5->ItemIndex()));
    if (IsZipName(S.SongPath)) UnzipSong(S.SongPath);
    if (!OpenLyrics()) return;
    if (!FileExists(S.SongPath)) {
        S.CdgFile.close();
        Svc.Messages->ShowMessage("No file has been selected to play");
        return;
    }
    MediaPlayer1->FileName = S.SongPath;
    MediaPlayer1->SetTimeFormatMilliseconds();
    TextOnWindow(20, 20, FileNamePart(MediaPlayer1->FileName), QColor(255, 255, 0), 20);
    if (S.PlayerOpen) {
        MediaPlayer1->Close();
        S.PlayerOpen = false;
    }
    try {
        ApplyLevelGain();
        MediaPlayer1->Open();
    } catch (const MediaError& e) {
        S.CdgFile.close();
        if (IsVideoSongName(MediaPlayer1->FileName)) {
            RefuseVideoSong(MediaPlayer1->FileName, e.what());
            return;
        }
        S.ErrorText = "OOPS!!! " + std::string(e.what());
        Svc.Messages->ShowOk(S.ErrorText);
        return;
    }
    S.PlayerOpen = true;
    if (!OpenVideoPicture()) return;
    if (S.SeekPending && S.SongPath.size() > 2) {
        S.PositionScale = static_cast<int>(MediaPlayer1->TrackLength(1) / 255);
        S.StartCue = S.PositionScale * TrackBar2->Position();
        S.SeekPending = false;
    }
    S.PositionScale = static_cast<int>(MediaPlayer1->TrackLength(1) / 255);
    if (S.StartCue > 0) PreRoll(S.StartCue);
    ShowFirstVideoFrame(MediaPlayer1->Position());
    MediaPlayer1->Play();
    Timer1->start();
    S.PlayerOpen = true;
    S.IsPlaying = true;
}

void TForm1::StopAndClosePlayer(const char* stopLog, const char* closeLog) {
    MediaPlayer1->Stop();
    S.PlayLog.push_back(stopLog);
    if (S.PlayerOpen) {
        MediaPlayer1->Close(); // closing our player cannot fail
        S.PlayLog.push_back(closeLog);
        S.PlayerOpen = false;
    }
}

void TForm1::StopButtonClick() {
    if (!S.IsPlaying) return;
    Timer1->stop();
    StopAndClosePlayer("Stop 36", "Close 37");
    S.CdgFile.close();
    CloseVideoPicture();
    S.PacketCount = 0;
    S.IsPlaying = false;
    ClearZipFolder();
}

void TForm1::MediaPlayer1Notify() {
    if (S.IsRecording && !S.RecordedListShown) StopRecording(); // a recording ends with its song
    if (S.RecordedListShown) {
        MediaPlayer1->Stop();
        MediaPlayer1->Close();
    }
    if (S.PlayerOpen) {
        MediaPlayer1->Close();
        S.PlayLog.push_back("close 29");
        S.PlayerOpen = false;
    }
    Timer1->stop();
    S.IsPlaying = false;
    S.PlayerOpen = false;
    S.PacketCount = 0;
    S.CdgFile.close();
    CloseVideoPicture();
    FillWindowBlack(QRect(0, 0, Width(), Height()));
    if (CheckBox2->isChecked()) Timer2->start();
    else Timer2->stop();
    TrackBar2->SetPosition(0);
}

void TForm1::Button1Click() {
    MediaPlayer1->SetTimeFormatMilliseconds();
    if (!OpenDialog1) OpenDialog1 = new QFileDialog(this);
    OpenDialog1->exec();
    const QStringList chosen = OpenDialog1->selectedFiles();
    const std::string name = chosen.isEmpty() ? std::string() : QFile::encodeName(chosen.front()).toStdString();
    if (!OpenCdgFile()) return;
    Button1->setVisible(false);
    MediaPlayer1->FileName = (name.size() > 4 ? name.substr(0, name.size() - 4) : std::string()) + ".mp3";
    if (!OpenPlayer("open 23", "open 24 failed", "No file has been selected to play")) return;
    try {
        MediaPlayer1->Play();
        S.IsPlaying = true;
        S.PlayLog.push_back("Play 25");
    } catch (const MediaError&) {
        S.IsPlaying = false;
        S.PlayLog.push_back("Play 1 failed");
        Svc.Messages->ShowMessage("Play Failed 1");
    }
    Timer1->start();
}

void TForm1::Button4Click() { ListBox1->SetItems(S.PlayLog); }

// ---- Cue points and song volume -----------------------------------------------------

void TForm1::SetStartClick() {
    if (!S.PlayerOpen) return; // no song open: no position to mark
    if (S.StartCue != 0) {
        S.StartCue = 0;
        SetStart->setText("Set Start");
    } else {
        S.StartCue = static_cast<int>(MediaPlayer1->Position());
        SetStart->setText(QString::number(S.StartCue));
    }
}

void TForm1::SetEndClick() {
    if (!S.PlayerOpen) return; // no song open: no position to mark
    if (S.EndCue != 0) {
        SetEnd->setText("Set End");
        S.EndCue = 0;
        return;
    }
    Timer1->stop();
    S.EndCue = static_cast<int>(MediaPlayer1->Position());
    StopAndClosePlayer("Stop 38", "Close 39");
    S.CdgFile.close();
    CloseVideoPicture();
    S.IsPlaying = false;
    SetEnd->setText(QString::number(S.EndCue));
    S.PacketCount = 0;
}

void TForm1::ClearButtonClick() {
    S.StartCue = 0;
    S.EndCue = 0;
    SetStart->setText("Set Start");
    SetEnd->setText("SetEnd");
    TrackBar1->SetPosition(128);
}

void TForm1::TrackBar1Change() {
    const int position = TrackBar1->Position();
    waveOutSetVolume(SongVolumeWord(position));
    S.SongVolume = position;
}

void TForm1::SaveButtonClick() {
    // Only the current song's own entries are written: its library row (found by its
    // index, wherever the song was chosen) and the set lines with its index. With no
    // song chosen yet, the index is still 0 and the name empty: nothing is written.
    if (S.SongPath.empty()) {
        Svc.Messages->ShowMessage("No song has been chosen to save.");
        return;
    }
    if (S.SongIsEnqueued) {
        Svc.Messages->ShowMessage("This song was taken from the clipboard and has no library entry: nothing was saved.");
        return;
    }
    S.SavedEntry = MakeSavedEntry(S.SongPath, S.SongIndex, S.StartCue, S.EndCue, TrackBar1->Position());
    int row = -1;
    for (std::size_t i = 0; i < S.AliasList.size(); ++i) {
        const auto field = IndexField(S.AliasList[i]);
        if (field && ParseWholeNumber(*field) == S.SongIndex) {
            row = static_cast<int>(i);
            break;
        }
    }
    if (row < 0) Fail(ListIndexMessage(row));
    S.AliasList.Set(static_cast<std::size_t>(row), S.SavedEntry);
    SaveList(S.AppDir + files::kAliasList, S.AliasList);
    if (row < ListBox1->Count()) ListBox1->SetItem(row, S.SavedEntry);
    UpdateSetEntries();
    SaveSongKey();
}

void TForm1::UpdateSetEntries() {
    for (int n = 1; n <= 10; ++n) {
        StringList& set = S.SetList[n];
        for (auto& line : set) {
            const auto field = IndexField(line);
            if (!field || field->empty()) continue;
            const auto index = ParseWholeNumber(*field);
            if (!index) Fail(NotAnIntegerMessage(*field));
            if (*index != S.SongIndex) continue;
            line = S.SavedEntry;
            SaveList(S.AppDir + files::SetFile(n), set);
        }
    }
}

} // namespace lyrimo
