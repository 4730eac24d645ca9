// Start-up, window sizing, activation, close and the extraction folder's clean-up.

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <cerrno>
#include <future>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "app/tform1.h"
#include "library/dir_search.h"
#include "library/song_entry.h"
#include "platform/current_folder.h"
#include "platform/folder_list.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/wave_volume.h"
#include "player/loudness_worker.h"
#include "remote/remote_server.h"
#include "ui/stage_settings.h"

namespace lyrimo {
namespace {

constexpr int kTilesAcross = 50;
constexpr int kTilesDown = 18;
constexpr int kSnogLines = 2000;

// Creates `name` in the current folder; reports a failure and goes on. A folder that
// is already there is fine; anything else of that name (a plain file) is a failure.
void CreateFolderHere(TForm1& form, const std::string& name) {
    if (::mkdir(name.c_str(), 0777) == 0) return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    form.Fail("Cannot create folder " + form.S.AppDir + name + ": " + std::strerror(error));
}

std::string ExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

} // namespace

std::string ApplicationFolder(std::string& error) {
    std::string path(256, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) {
            error = std::strerror(errno);
            return {};
        }
        path.resize(path.size() * 2);
    }
    path.resize(std::strlen(path.c_str()));
    // Linux marks a folder it cannot reach from the root, instead of failing.
    if (path.empty() || path[0] != '/') {
        error = std::strerror(ENOENT);
        return {};
    }
    return path;
}

int TForm1::WideScreenFactor(int screenWidth) {
    // Evaluated in 80-bit extended precision, each product rounded to nearest, then
    // truncated: 0.00125 is just below 1/800 there, so some multiples of 8 come out one
    // lower (1280 gives 159).
    volatile long double factor = 0.00125L;
    const long double product = static_cast<long double>(screenWidth) * factor;
    const long double n = product * 100.0L;
    return static_cast<int>(n);
}

int TForm1::WideScreenScale(int screenWidth, int screenHeight) {
    // The height gets the same rule (100 at 600 lines), so the scaled controls also fit
    // a screen wider than 4:3 or 5:4; on those two the width rule is the smaller one.
    const int byHeight = static_cast<int>(static_cast<long long>(screenHeight) * 100 / 600);
    return std::min(WideScreenFactor(screenWidth), byHeight);
}


void TForm1::ChangeScale(int m, int d) {
    if (d == 0) return;
    auto scale = [m, d](int v) { return static_cast<int>((static_cast<long long>(v) * m + (v >= 0 ? d / 2 : -d / 2)) / d); };
    // Every descendant: geometry relative to its parent, font size, list item height.
    const auto children = findChildren<QWidget*>();
    for (QWidget* w : children) {
        if (w->isWindow()) continue;
        const QRect g = w->geometry();
        w->setGeometry(scale(g.x()), scale(g.y()), scale(g.width()), scale(g.height()));
        // Fonts set on the control itself; the others follow the window's font.
        if (w->testAttribute(Qt::WA_SetFont)) {
            QFont f = w->font();
            if (f.pixelSize() > 0) f.setPixelSize(std::max(1, scale(f.pixelSize())));
            else if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * m / d);
            w->setFont(f);
        }
        if (auto* list = qobject_cast<ListBox*>(w)) list->SetItemHeight(scale(list->ItemHeight()));
        if (auto* folders = qobject_cast<FolderList*>(w)) folders->SetItemHeight(scale(folders->ItemHeight()));
    }
    QFont f = font();
    if (f.pixelSize() > 0) f.setPixelSize(std::max(1, scale(f.pixelSize())));
    setFont(f);
    for (QLabel* label : findChildren<QLabel*>()) SetCaption(label, label->text());
}

QSize TForm1::FitWindowToTiles(QSize asked) {
    // From the size asked for: a window manager may hand the window another size later.
    S.ScaledTile = QSize(asked.width() / kTilesAcross, asked.height() / kTilesDown);
    const QSize fitted(S.ScaledTile.width() * kTilesAcross, S.ScaledTile.height() * kTilesDown);
    resize(fitted);
    return fitted;
}

QSize TForm1::FitToScreen(QSize fitted) {
    // The room on the screen is known once the window manager has framed the window.
    const QSize room = Svc.Screen ? Svc.Screen->Size(this) : QSize();
    fittedRoom_ = room;
    if (room.width() > 807) {
        const int scale = WideScreenScale(room.width(), room.height());
        if (scale != appliedScale_) {
            // Back to the design first: scaled up, each size rounds back to its own, so
            // the controls come out as one scaling from the design gives them.
            if (appliedScale_ != 100) ChangeScale(100, appliedScale_);
            ChangeScale(scale, 100);
            appliedScale_ = scale;
        }
        fitted = FitWindowToTiles(QSize(room.width() - room.width() % 6, room.height() - room.height() % 12));
    }
    // Again once framed and sized (a window manager may have placed it elsewhere), so the
    // whole window, frame included, is on the screen. Placed by its client area, from the
    // frame the screen reports: the widget's own idea of its frame may be out of date (a
    // frame given late), and a move of the frame to where it thinks it stands asks nothing.
    if (Svc.Screen) setGeometry(QRect(Svc.Screen->ClientOrigin(this), fitted));
    S.SavedFormHeight = fitted.height();
    S.SavedFormWidth = fitted.width();
    return fitted;
}

void TForm1::FrameChanged() {
    // The window manager framed the window late (or changed its frame): the sizes taken
    // at start-up assumed another frame. A frame given while start-up waits for it is
    // read by start-up itself.
    if (!sizedForScreen_) return;
    // A window manager states the frame again on many occasions (maximising, a theme,
    // its own redecorating) without changing it; a window the singer maximised, moved or
    // resized is fitted again only when the room its fit was taken from really changed.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    if (!Svc.Screen || Svc.Screen->Size(this) == fittedRoom_) return;
    const bool performance = !Panel3->isHidden();
    const QSize fitted = FitToScreen(QSize(S.SavedFormWidth, S.SavedFormHeight));
    if (performance) {
        SizePerformanceLyricsArea(); // the window keeps the normal screen's size
    } else {
        S.BackBuffer = QImage(fitted, QImage::Format_RGBX8888);
        S.BackBuffer.fill(Qt::black);
        if (S.IsPlaying) StretchScreenToBackBuffer(fitted.width(), fitted.height());
    }
    FillWindowBlack(QRect(QPoint(), fitted));
    DrawOnWindow(S.BackBuffer, 0, 0);
    ShowStageStatus();
}

void TForm1::ClearZipFolder() {
    const std::string last = ClearOrdinaryFiles(S.AppDir + files::kZipFolder);
    if (!last.empty()) S.FoundName = last;
}

void TForm1::ApplySongEntry(const std::string& entry) {
    const std::vector<std::string> fields = ReadEntryFields(entry);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::optional<int> value = ParseWholeNumber(fields[f]);
        if (!value) Fail(NotAnIntegerMessage(fields[f]));
        const int v = *value;
        switch (f) {
        case 0:
            if (v < 0 || static_cast<std::size_t>(v) >= S.PathList.size()) Fail(ListIndexMessage(v));
            S.SongPath = S.PathList[static_cast<std::size_t>(v)];
            S.SongIndex = v;
            S.SongIsEnqueued = false;
            ApplySavedKey();
            break;
        case 1: S.StartCue = v; break;
        case 2: S.EndCue = v; break;
        case 3:
            S.SongVolume = v;
            if (v != 0) {
                waveOutSetVolume(SongVolumeWord(v));
                TrackBar1->SetPosition(v); // its change handler sets the same volume again
            } else {
                waveOutSetVolume(S.SavedWaveVolume);
            }
            break;
        }
    }
}

void TForm1::FormCreate() {
    // A failing step is reported and the rest of start-up goes on, so the window is
    // always sized and usable.
    S.SavedWaveVolume = waveOutGetVolume();
    if (S.AppDir.empty() || S.AppDir.back() != '/') S.AppDir += '/';

    Guarded([this] {
        if (!FolderExists(S.AppDir + files::kRecordings)) CreateFolderHere(*this, files::kRecordings);
    });

    if (!FolderExists(S.AppDir + files::kZipFolder)) {
        const bool accepted = Svc.Messages->AskOkCancel(
            "Lyrimo",
            "Lyrimo is provided as is, without warranty of any kind.\n\n"
            "You are responsible for holding the rights to every song you play and "
            "record with it.\n\nPress OK to accept, or Cancel to quit.");
        if (!accepted) {
            S.DisclaimerDeclined = true;
            return;
        }
        Guarded([this] {
            if (Svc.Shortcuts) {
                const std::string app = ExecutablePath();
                Svc.Shortcuts->CheckShortcutFolders();
                Svc.Shortcuts->CreateShortcut(app); // on the desktop
                Svc.Shortcuts->CreateShortcut(app); // in the applications menu
            }
        });
        Guarded([this] { CreateFolderHere(*this, files::kZipFolder); });
    }

    for (int n = 1; n <= 10; ++n) {
        Guarded([this, n] {
            const std::string name = files::SetFile(n); // relative to the current folder
            if (FileExists(name)) LoadList(name, S.SetList[n]);
        });
    }
    for (int n = 10; n >= 1; --n)
        if (!S.SetList[n].empty()) S.CurrentSet = n;

    Guarded([this] {
        if (!FileExists(S.AppDir + files::kPathList)) return;
        // The two library files are read side by side; their errors come in file order.
        TextList aliases;
        auto aliasRead = std::async(std::launch::async, [&] { return LoadListFile(S.AppDir + files::kAliasList, aliases); });
        if (const ListFileResult r = LoadListFile(S.AppDir + files::kPathList, S.PathList); !r.ok) Fail(r.error);
        if (const ListFileResult r = aliasRead.get(); !r.ok) Fail(r.error);
        S.AliasList = std::move(aliases);
        ListBox1->SetItems(S.AliasList); // the box shares the list's text
        ListBox4->SetItems(ListBox1->Items());
    });

    Guarded([this] {
        if (FileExists(S.AppDir + files::kSongIni)) {
            LoadList(S.AppDir + files::kSongIni, S.SongIni);
        } else {
            S.SongIni.assign(kSnogLines, "none");
            SaveList(S.AppDir + files::kSongIni, S.SongIni);
        }
    });

    S.CdgTile = QImage(reinterpret_cast<uchar*>(&S.Decoder->CdgTile[0][0]), kCdgTileWidth, kCdgTileHeight,
                       kCdgTileWidth * 4, QImage::Format_RGBX8888);
    S.CdgScreen = QImage(reinterpret_cast<uchar*>(&S.Decoder->CdgScreen[0][0]), kCdgWidth, kCdgHeight,
                         kCdgWidth * 4, QImage::Format_RGBX8888);

    const QSize asked(800, Height());
    SetWidth(asked.width());
    // Shown with its frame at the top-left of the screen's free area, never above it.
    if (Svc.Screen) move(Svc.Screen->Origin(this));
    // A window manager that frames the window only after the sizing below (a busy
    // machine) gives it a frame the sizes could not allow for: fitted again then.
    if (Svc.Screen) Svc.Screen->WatchFrame(this, [this] { Guarded([this] { FrameChanged(); }); });
    // Where the system places the window by the size it first has (and never moves it),
    // it is shown only once sized; elsewhere it is shown first, its frame known from then.
    const bool showWhenSized = Svc.Screen && Svc.Screen->PlacesWindows();
    if (!showWhenSized) show();

    auto sizeBackBuffer = [this](QSize size) {
        S.BackBuffer = QImage(size, QImage::Format_RGBX8888);
        S.BackBuffer.fill(Qt::black);
    };
    const QSize fitted = FitWindowToTiles(asked);
    sizeBackBuffer(fitted);

    const std::string here = current_folder::get();
    SetCaption(Label1, ToDisplay(here));
    DirectoryListBox1->ShowDirectory(here);

    Guarded([this] {
        if (!S.SetList[1].empty()) ApplySongEntry(S.SetList[1].front());
    });

    const QSize scaled = FitToScreen(fitted);
    if (scaled != fitted) sizeBackBuffer(scaled);
    if (showWhenSized) show();
    FillWindowBlack(QRect(QPoint(), scaled));
    sizedForScreen_ = true;

    Stage.levelTargetLufs = LoadLevelTarget();
    Stage.levelling = LoadLevelling();
    if (Stage.levelling) Guarded([this] { StartLevelWorker(); });
    if (LoadRemoteOn()) Guarded([this] { StartRemote(); });
    ShowStageStatus(); // a lyrics offset kept from before shows from the start

    // The window closes itself when the disclaimer was declined; keep the focus away
    // from the set buttons (focus turns a radio button on).
    DirectoryListBox1->setFocus();
}

void TForm1::FormActivate() {
    if (S.DisclaimerDeclined) QTimer::singleShot(0, this, [this] { close(); });
}

void TForm1::FormResize() {
    if (Width() <= 0 || Height() <= 0) return;
    const QSize tile(Width() / kTilesAcross, Height() / kTilesDown);
    const QSize fitted(tile.width() * kTilesAcross, tile.height() * kTilesDown);
    S.ScaledTile = tile;
    if (S.BackBuffer.size() != fitted) {
        QImage next(std::max(fitted.width(), 1), std::max(fitted.height(), 1), QImage::Format_RGBX8888);
        next.fill(Qt::black);
        if (!S.BackBuffer.isNull()) {
            QPainter p(&next);
            p.drawImage(0, 0, S.BackBuffer);
        }
        S.BackBuffer = std::move(next);
    }
    if (fitted.width() > 0 && fitted.height() > 0 && fitted != size()) resize(fitted);
    if (S.BackBuffer.width() > 600) DrawOnWindow(S.BackBuffer, 0, 0);
}

void TForm1::FormClose() {
    // From here on no event runs a handler: the player goes away below.
    closed_ = true;
    remote_.reset(); // the port closes (the setting stays as it is)
    Timer1->stop();
    Timer2->stop();
    if (S.IsRecording) StopRecording(); // quitting keeps the recording, saved
    if (S.IsPlaying) {
        StopAndClosePlayer("Stop 26", "Close 27");
        S.IsPlaying = false;
    } else if (S.PlayerOpen) {
        MediaPlayer1->Close();
        S.PlayLog.push_back("Close 28");
        S.PlayerOpen = false;
    }
    waveOutSetVolume(S.SavedWaveVolume);
    ClearZipFolder();
    levelWorker_.reset(); // returns at once: what is not measured yet is measured next time
    MediaPlayer1.reset();
}

void TForm1::FormDestroy() { MediaPlayer1.reset(); }

} // namespace lyrimo
