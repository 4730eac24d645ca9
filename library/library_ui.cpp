// Library handlers of the main window: building the library, the library lists, search.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <atomic>
#include <thread>

#include "app/tform1.h"
#include "library/dir_search.h"
#include "library/library_build.h"
#include "library/song_search.h"
#include "library/unzip_song.h"
#include "platform/current_folder.h"
#include "platform/folder_list.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace lyrimo {

// ---- Choosing the folder ------------------------------------------------------------

void TForm1::DriveComboBox1Change() {
    const QByteArray root = DriveComboBox1->currentData().toByteArray();
    if (!root.isEmpty()) DirectoryListBox1->SetDirectory(root.toStdString());
}

void TForm1::DirectoryListBox1Change() { SetCaption(Label1, ToDisplay(current_folder::get())); }

void TForm1::CheckBox5Click() { S.SongMask = CheckBox5->isChecked() ? kSongMaskZip : kSongMaskMp3; }

// ---- Building and clearing the library ---------------------------------------------

BuildResult TForm1::RunLibraryBuild(const BuildOptions& options) {
    // The walk runs on a worker; this thread keeps the window painted and, past half a
    // second, shows a modal dialog with the progress, so nothing else can be clicked.
    // The worker leaves the process-wide state alone (current folder, file-creation
    // mask): the folder it ends in is made current here, once it is done.
    std::atomic<std::size_t> folders{0}, songs{0};
    std::atomic<bool> done{false}, sorting{false};
    BuildResult result;
    std::thread worker([&] {
        result = BuildLibrary(
            options,
            [&](const BuildProgress& p) {
                folders.store(p.foldersSearched, std::memory_order_relaxed);
                songs.store(p.songsFound, std::memory_order_relaxed);
                sorting.store(p.searchDone, std::memory_order_relaxed);
            },
            Svc.Folders);
        done.store(true, std::memory_order_release);
    });

    // Timed play waits until the build is over (a Timer2 tick meanwhile is held back).
    building_ = true;

    QProgressDialog dialog(this);
    dialog.setWindowTitle("Lyrimo");
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setCancelButton(nullptr);
    dialog.setRange(0, 0);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QElapsedTimer clock;
    clock.start();
    while (!done.load(std::memory_order_acquire)) {
        if (!dialog.isVisible() && clock.elapsed() >= 500) dialog.show();
        if (dialog.isVisible())
            dialog.setLabelText(QString("%1\n%2 folders searched, %3 songs found")
                                    .arg(sorting.load(std::memory_order_relaxed) ? "Sorting the songs..."
                                                                                 : "Searching for songs...")
                                    .arg(folders.load(std::memory_order_relaxed))
                                    .arg(songs.load(std::memory_order_relaxed)));
        const auto flags = dialog.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
        QCoreApplication::processEvents(flags, 30);
        if (!done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    worker.join();
    dialog.hide();
    building_ = false;
    if (timer2Due_) {
        timer2Due_ = false;
        QTimer::singleShot(0, this, [this] { Guarded([this] { Timer2Timer(); }); });
    }
    return result;
}

void TForm1::Button2Click() {
    S.AliasList.clear();
    S.PathList.clear();
    BuildOptions options;
    // An absolute path (the folder list holds one), so the worker never reads the
    // current folder either.
    options.folder = DirectoryListBox1->Directory().empty() ? current_folder::get() : DirectoryListBox1->Directory();
    options.includeSubFolders = CheckBox1->isChecked();
    options.filter = CheckBox4->isChecked();
    options.mask = S.SongMask;
    options.appDir = S.AppDir;
    BuildResult result = RunLibraryBuild(options);
    // The last folder searched stays current, as when each folder was entered in turn.
    if (!result.currentFolder.empty()) current_folder::change(result.currentFolder);

    for (const auto& message : result.messages) Svc.Messages->ShowMessage(message);
    S.PathList = std::move(result.pathList);
    S.AliasList = std::move(result.aliasList);
    S.ScanDirs = std::move(result.scanDirs);
    LevelLibraryChanged();
    if (!result.complete()) Fail(result.error);
    ListBox1->SetItems(S.AliasList);
    ListBox4->SetItems(ListBox1->Items());
}

void TForm1::ClearAllButtonClick() {
    S.PathList.clear();
    S.AliasList.clear();
    LevelLibraryChanged();
    ListBox1->Clear();
    ListBox2->Clear();
    ListBox3->Clear();
    ListBox4->Clear();
    for (int n = 1; n <= 10; ++n) S.SetList[n].clear();
    current_folder::change(S.AppDir);
    S.ScanDirs.clear();
    S.DirTree.clear();
    DeleteLibraryAndSetFiles(S.AppDir);
}

// ---- Choosing songs from the library lists ------------------------------------------

void TForm1::UnzipSong(const std::string& zipPath) {
    const UnzipSongResult r = lyrimo::UnzipSong(zipPath, S.AppDir, S.FoundName);
    S.SongPath = r.songPath;
    S.FoundName = r.foundName;
    if (r.waited) SetCaption(Label3, "Unzipping");
}

void TForm1::ExtractIfZipped() {
    if (!IsZipName(S.SongPath)) return;
    current_folder::change(S.AppDir);
    UnzipSong(S.SongPath);
}

void TForm1::ApplyAndExtractForPark(const std::string& entry) {
    ApplySongEntry(entry);
    ExtractIfZipped();
}

void TForm1::AppendToSet(int n, const std::string& entry) {
    S.SetList[n].push_back(entry);
    ListBox2->Add(entry);
    SaveList(S.AppDir + files::SetFile(n), S.SetList[n]);
}

void TForm1::ListBox1Click() {
    if (S.ListKeyHeld) return;
    SetStart->setText("Set Start");
    SetEnd->setText("SetEnd");
    const std::string entry = ListBox1->Item(ListBox1->ItemIndex());
    if (ParkChecked()) ApplyAndExtractForPark(entry);
    if (const int n = CheckedSet()) {
        AppendToSet(n, entry);
        S.CurrentSet = n;
        S.SetPosition = 0;
    }
    ListBox3->SetItems(ListBox2->Items());
}

void TForm1::ListBox4Click() {
    ListBox1->SetItemIndex(ListBox4->ItemIndex());
    const std::string entry = ListBox1->Item(ListBox1->ItemIndex());
    if (S.EnqueueActive) {
        ApplySongEntry(entry);
        ListBox3->Add(S.SongPath);
        ListBox2->Add(S.SongPath);
        S.EnqueueList.push_back(S.SongPath);
        return;
    }
    if (ParkChecked()) ApplyAndExtractForPark(entry);
    if (const int n = CheckedSet()) AppendToSet(n, entry);
    ListBox3->SetItems(ListBox2->Items());
    S.KeysSuspended = true;
}

void TForm1::ListBox1KeyDown(int) {
    S.ListKeyHeld = true;
    if (Panel2->isVisible()) S.ListKeyIndex = ListBox1->ItemIndex();
}

void TForm1::ListBox1KeyUp(int) {
    S.ListKeyHeld = false;
    ListBox1->SetItemIndex(S.ListKeyIndex);
}

void TForm1::ListBox1MouseDown(Qt::MouseButton, QPoint) { S.ListKeyHeld = false; }

// ---- Search ---------------------------------------------------------------------------

void TForm1::Edit1DblClick() {
    StringList found = SearchLibrary(S.AliasList, FromDisplay(Edit1->text()));
    if (!found.empty()) {
        ListBox5->SetItems(std::move(found));
        ListBox5->setVisible(true);
        return;
    }
    // Nothing found: the set list is shown, and the earlier results stay as they were
    // (a result chosen for "Play Next" is still the one Play takes).
    Edit1->setText("No Match");
    ListBox5->setVisible(false);
}

void TForm1::ListBox5Click() {
    if (RadioButton[23]->isChecked()) {
        if (const int n = CheckedSet()) {
            const std::string result = ListBox5->Item(ListBox5->ItemIndex());
            S.SetList[n].push_back(result);
            SaveList(S.AppDir + files::SetFile(n), S.SetList[n]);
            ListBox3->SetItems(S.SetList[n]);
            ListBox2->SetItems(ListBox3->Items());
            ListBox3->SetItemIndex(S.SetPosition);
            ListBox2->SetItemIndex(S.SetPosition);
        }
    }
    if (RadioButton[24]->isChecked()) S.PlayNextPending = true;
    ListBox5->setVisible(false);
}

} // namespace lyrimo
