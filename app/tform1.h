#pragma once
// The main window: every control, the lyrics surface and every event handler.
//
// Handlers keep their designed names and stay thin: they read the controls, call the
// subsystem's code and write the controls back. Their definitions are grouped by
// subsystem: app/ (start-up, shutdown, sizing), cdg/ (lyrics timing and drawing),
// player/ (playback, cues and volume), library/ (library build and lists, search),
// sets/ (sets, set editing, timed play), ui/ (keys and modes, enqueue, recording, help).

#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shared_state.h"
#include "cdg/cdg_scaler.h"
#include "library/library_build.h"
#include "library/song_keys.h"
#include "platform/controls.h"
#include "player/media_player.h"
#include "sets/timed_play.h"
#include "platform/services.h"
#include "ui/key_repeats.h"
#include "remote/remote_core.h"
#include "video/frame_clock.h"
#include "video/song_picture.h"

class QComboBox;
class QFileDialog;

namespace lyrimo {

class FolderList;
class LoudnessWorker;
class LyricsWindow;
namespace remote {
class RemoteServer;
}

// The application folder: the process's working directory at start. Empty, with the
// reason in `error`, when it cannot be read (it was removed after the process entered
// it, or a folder above it cannot be searched); it is then never taken to be "/".
std::string ApplicationFolder(std::string& error);

class TForm1 final : public QWidget, public CdgSurface {
    Q_OBJECT
public:
    TForm1(SharedState& state, Services services);
    ~TForm1() override;

    // ---- Controls (design names) ----
    QPushButton* Button1;
    Panel* Panel1;
    Panel* Panel2;
    RichEdit* RichEdit1;
    Panel* Panel3;
    Panel* Panel4;
    std::unique_ptr<MediaPlayer> MediaPlayer1; // the songs
    std::unique_ptr<MediaPlayer> MediaPlayer2; // the recordings
    QTimer* Timer1;
    QTimer* Timer2;
    QFileDialog* OpenDialog1 = nullptr; // made when first needed
    QMenu* PopupMenu1;
    QMenu* PopupMenu2;
    QMenu* PopupMenu3;
    QMenu* PopupMenu4;
    QAction *Clear1, *Delete1, *Arrange1;
    QAction *ListRecordedSongs1, *PlayRecordedSong1, *StopRecordedSong1;
    QAction *Overview1, *CreateDataBase1, *Playinga1, *UsingSets1, *PerformanceMode1,
        *SettingVoluemandCuePoints1, *SongSearch1, *Recording1, *PlayingRecordedSongs1,
        *Enqueue1, *ArrangeingSets1, *KeyboardCommands1, *QuestionsComplaints1;
    QMenu* GettingStarted1;

    // Panel1: player controls.
    QLabel* Label2;
    QLabel* Label7;
    QPushButton* OpenSong;
    QPushButton* SetStart;
    QPushButton* SetEnd;
    QPushButton* ClearButton;
    TrackBar* TrackBar1;
    TrackBar* TrackBar2;
    QPushButton* SaveButton;
    QPushButton* StopButton;
    QPushButton* PlayButton;

    // Panel2: library and sets.
    QLabel* Label3;
    QComboBox* DriveComboBox1;
    FolderList* DirectoryListBox1;
    CheckBox* CheckBox1;
    QPushButton* Button2;
    QPushButton* ClearAllButton;
    QPushButton* Button3;
    ListBox* ListBox2;
    Radio* RadioButton[25] = {}; // RadioButton[1] .. RadioButton[24]
    CheckBox* CheckBox2;
    CheckBox* CheckBox4;
    CheckBox* CheckBox5;
    ListBox* ListBox1;
    QLabel* Label1;
    QPushButton* Button4;

    // Panel3: performance panel.
    CheckBox* CheckBox3;
    QLabel* Label5;
    Edit* Edit1;
    Shape* Shape1;
    Label* Label4;
    Shape* Shape2;
    Shape* Shape3;
    Shape* Shape4;
    Label* Label6;
    ListBox* ListBox3;
    ListBox* ListBox5;
    ListBox* ListBox4;

    // ---- Shared state and services ----
    SharedState& S;
    Services Svc;

    // Told the handler's name each time an event runs FormKeyDown, FormKeyUp,
    // Label4Click, Label6Click, Label6ContextPopup or RichEdit1MouseDown (tests count
    // the runs of handlers that have no effect of their own yet).
    std::function<void(const char* handler)> OnHandlerRun;

    // ---- The window surface: what paintEvent copies onto the screen ----
    // Window width and height are those of the client area (the lyrics canvas).
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetWidth(int w);
    void SetHeight(int h);
    const QImage& Surface() const { return surface_; }
    // Draws `image` (or its top-left w x h part) on the window at (x, y).
    void DrawOnWindow(const QImage& image, int x, int y);
    // Fills a rectangle of the window with black (the window's colour).
    void FillWindowBlack(const QRect& r);
    // Writes text on the window (yellow song name at (20, 20)).
    void TextOnWindow(int x, int y, const std::string& text, const QColor& colour, int pointSize);

    // The decoder's drawing: one tile at window scale straight onto the window, or the
    // whole screen stretched onto BackBuffer and BackBuffer drawn on the window.
    void DrawScaledTile(int column, int row, const std::uint32_t* tile) override;
    void PresentScreen() override;
    // CdgScreen stretched over BackBuffer's (0, 0)-(w, h), BackBuffer not drawn.
    void StretchScreenToBackBuffer(int w, int h);
    // Reads and runs one packet of the open ".cdg" (nothing when none is open).
    void DecodeNextPacket();
    void PreRoll(int cue);

    // Sets a label's caption; labels size themselves to their caption.
    void SetCaption(QLabel* label, const QString& text);

    // Multiplies every child's geometry, font size and list item height by m/d.
    void ChangeScale(int m, int d);
    // One eighth of the screen width as the wide-screen rule computes it.
    static int WideScreenFactor(int screenWidth);
    // The factor of the wide-screen scaling: the smaller of the width rule above and the
    // same rule on the height (one sixth of the screen height, truncated).
    static int WideScreenScale(int screenWidth, int screenHeight);

    // Runs `step`; an exception escaping it is shown in the standard error box and the
    // application goes on. Every event enters its handler through this; once FormClose
    // has begun, nothing runs (the player is gone; late ticks, notifications, keys and
    // clicks are dropped).
    void Guarded(const std::function<void()>& step);
    // Throws the error with `message` (list, file and conversion errors).
    [[noreturn]] static void Fail(const std::string& message);

    // Radio buttons of the sets: set n (1..10) in the setup panel is RadioButton[n];
    // "Park" is RadioButton[11].
    bool ParkChecked() const;
    int CheckedSet() const; // 1..10, or 0 for "Park"

    // ---- Shared operations ----
    void ApplySongEntry(const std::string& entry);
    void ClearZipFolder();
    // Sizes the tiles from the window size `asked` and the window to whole tiles; returns
    // that size.
    QSize FitWindowToTiles(QSize asked);
    // The wide-screen sizing from the room on the screen (from `fitted`, the window's size
    // so far), the window placed wholly on the screen and its size kept as the normal
    // screen's; returns the size.
    QSize FitToScreen(QSize fitted);
    // The window manager gave the window its frame, late, or changed it: fitted again.
    void FrameChanged();
    void LoadList(const std::string& path, StringList& list);
    // Opens the song's ".cdg" (SongPath with the extension ".cdg") into CdgFile.
    bool OpenCdgFile();
    // Stops MediaPlayer1 and, when it is open, closes it, logging both steps.
    void StopAndClosePlayer(const char* stopLog, const char* closeLog);
    // True when SongPath (or, failing that, the set list's selected entry) names a file;
    // otherwise shows `noFileMessage`.
    bool SongFileOrSetEntry(const char* noFileMessage);
    // Play for a search result chosen with "Play Next".
    void PlayFromSearch();
    // The player's open and the handling of a moved position bar (Play, Button1).
    // False when the click must end.
    bool OpenPlayer(const char* openLog, const char* failLog, const char* noFileMessage);
    // Extracts a zipped song into "ziptmp" and points SongPath at its ".mp3".
    void UnzipSong(const std::string& zipPath);
    // When SongPath names a ".zip": extracts it from the application folder, which
    // points SongPath at the extracted ".mp3".
    void ExtractIfZipped();
    void SaveList(const std::string& path, const TextList& list);

    // ---- Handlers: start-up and shutdown ----
    void FormCreate();
    void FormActivate();
    void FormResize();
    void FormClose();
    void FormDestroy();

    // ---- Handlers: lyrics (cdg/lyrics_ui.cpp) ----
    void Timer1Timer();

    // ---- Handlers: playback, cues and volume (player/playback_ui.cpp) ----
    void MediaPlayer1Notify();
    void PlayButtonClick();
    void StopButtonClick();
    void Button1Click();
    void Button4Click();
    void SetStartClick();
    void SetEndClick();
    void ClearButtonClick();
    void TrackBar1Change();
    void SaveButtonClick();
    void UpdateSetEntries();

    // ---- Handlers: library build, library lists and search (library/library_ui.cpp) ----
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void Button2Click();
    void ClearAllButtonClick();
    void CheckBox5Click();
    void ListBox1Click();
    void ListBox1KeyDown(int key);
    void ListBox1KeyUp(int key);
    void ListBox1MouseDown(Qt::MouseButton button, QPoint pos);
    void Edit1DblClick();
    void ListBox5Click();
    void ListBox4Click();

    // ---- Handlers: sets, set editing and timed play (sets/sets_ui.cpp) ----
    void RadioButtonClick(int n); // RadioButton1Click .. RadioButton22Click
    void CheckBox2Click();
    void CheckBox3Click();
    void ListBox2Click();
    void ListBox2ContextPopup(QPoint pos);
    void ListBox2MouseDown(Qt::MouseButton button, QPoint pos);
    void ListBox2MouseUp(Qt::MouseButton button, QPoint pos);
    void ListBox3Click();
    void ListBox3ContextPopup(QPoint pos);
    void ListBox3MouseDown(Qt::MouseButton button, QPoint pos);
    void ListBox3MouseUp(Qt::MouseButton button, QPoint pos);
    void Clear1Click();
    void Delete1Click();
    void Arrange1Click();
    void Timer2Timer();

    // ---- Timed play and the space bar (sets/timed_play_ui.cpp, ui/keys_ui.cpp) ----
    // Makes the next set that has entries current (wrapping to the lowest) and returns it.
    int NextNonEmptySet();
    // Starts the enqueued file at SetPosition (from the first once past the end).
    void PlayNextEnqueued();
    // Timer2's start of the song at position `taken`: a song that does not start is
    // passed over, and a round of `round` songs that all failed ends timed play.
    void StartTimedSong(const std::function<void()>& start, int taken, std::size_t round);
    FailedTicks failedTicks_;
    // The entry at `position` of set `n` (1..10); throws the list's index error.
    const std::string& SetEntry(int n, int position) const;
    // CdgScreen stretched over the whole BackBuffer, BackBuffer drawn on the window.
    void RedrawLyrics();
    // 'p': into performance mode (600 x 432 lyrics, Panel3 and Panel4) or out of it.
    void SwitchPerformanceMode();
    // The lyrics area of performance mode: 600 x 432 at the top left, tiles at 12 x 24.
    void SizePerformanceLyricsArea();
    // The space bar: stops the song, or starts the next one of the enqueued list or the set.
    void SpaceBar();
    // The space press that started a song also reached the focused Stop button: its
    // release must not click it.
    bool spaceStartedSong_ = false;
    // A key event has come to one of the program's windows and not yet to a control
    // (key preview: the handlers see it once, at the first control).
    bool keyArriving_ = false;
    KeyRepeats keyRepeats_;

    // ---- Handlers: keys and screen modes (ui/keys_ui.cpp) ----
    void FormKeyDown(int key);
    void FormKeyUp(int key);
    // Space, 't', 'p', 'c', 'd', 'w', '+', '=', '-', '[' and ']': no list box jumps to a
    // row on them.
    static bool IsCommandKey(int key);
    void Shape2MouseUp(Qt::MouseButton button);
    void Shape3MouseUp(Qt::MouseButton button);
    void Edit1Enter();
    void Edit1Exit();
    void TrackBar2Exit();

    // ---- Handlers: enqueue (ui/enqueue_ui.cpp) ----
    void Button3Click();
    void Shape1MouseUp(Qt::MouseButton button);
    void Label4Click();

    // ---- Handlers: recording (ui/recording_ui.cpp) ----
    void Label6Click();
    void Label6ContextPopup(QPoint pos);
    void ListRecordedSongs1Click();
    void PlayRecordedSong1Click();
    void StopRecordedSong1Click();
    // The recorder's notification: a recording that ended by itself (a failed write).
    void MediaPlayer2Notify();
    // Replaces the recording of `name` (a song's file-name part) with the 46-byte
    // header and returns its path, or "Error" after saying that it cannot be created.
    std::string CreateRecordingFile(const std::string& name);
    // The stop of a running recording: the song stops, the recording is saved.
    void StopRecording();

    // ---- Handlers: help (ui/help_ui.cpp) ----
    void OpenSongClick();
    // The thirteen topics' handlers (Overview1Click .. QuestionsComplaints1Click).
    void HelpItemClick(QAction* item);
    // Fills the help box with topic n (1 to 13, in menu order) and shows it.
    void ShowHelpTopic(int n);
    void RichEdit1MouseDown();

    // ---- Stage aids beside the specified window: the song's key and the lyrics offset,
    // shown on the lyrics area's edge (ui/stage_overlay.cpp) ----
    struct StageStatus {
        int keySemitones = 0;   // -6..+6, 0: the song as recorded
        int lyricsOffsetMs = 0; // -500..+500, the picture later (+) or earlier (-) than the sound
        bool levelling = false; // every song at one loudness
        double levelTargetLufs = -18.0;
        bool remote = false; // the phone remote listens
    };
    StageStatus Stage;
    // Shows `Stage` where the singer sees it, without moving any control.
    void ShowStageStatus();
    // '[' and ']': the lyrics earlier or later by `deltaMs`, kept in the settings.
    void ShiftLyricsOffset(int deltaMs);
    // 'w': opens or closes the lyrics window (ui/lyrics_window.h).
    void ToggleLyricsWindow();
    QPointer<LyricsWindow> LyricsWin; // null while closed
    QLabel* stageLabel_ = nullptr;     // made when something is first shown
    void StartLevelWorker();
    std::vector<std::string> ListedSongs() const;
    std::unique_ptr<LoudnessWorker> levelWorker_; // runs while levelling is on
    std::string levelSongPath_;                  // the song chosen last
    bool levelBusy_ = false;                     // what the worker was told
    StringList levelListedSeen_[11];             // the sets (and [0]: the list) it was given
    // The window shows a song's CD+G picture (drawn since the window was last blacked out
    // with no song playing); the lyrics window shows the same.
    bool lyricsOnWindow_ = false;

    // ---- Levelling (ui/level_ui.cpp): songs measured by a background worker, and each
    // played with one gain that brings it to the target loudness ----
    // 'n': levelling on or off, kept in the settings.
    void ToggleLevelling();
    // A song was chosen (`path`: the library's, or the archive of a zipped song).
    void ChooseLevelSong(const std::string& path);
    // Before a song is opened: its gain while levelling is on, 1 otherwise (and 1 for
    // a recording, which is heard as it was sung).
    void ApplyLevelGain(bool song = true);
    // After every handler: the worker waits while a song plays, and hears of changed
    // sets and enqueued list when the show is idle.
    void FollowShowForLevel();
    // The library was built again.
    void LevelLibraryChanged();
    // The worker's reader of songs (a test brings its own; OpenSoundDecoder otherwise).
    std::function<std::unique_ptr<SoundDecoder>(const std::string&)> LevelDecoderOpener;
    LoudnessWorker* LevelWorker() const { return levelWorker_.get(); }

    // ---- The phone remote (remote/remote_ui.cpp): a page on the local network that
    // runs the show's keys from a paired phone ----
    // 'r': the remote on or off, kept in the settings. On, it shows its address, PIN and
    // QR code in a box that the next key or 30 s closes.
    void ToggleRemote();
    // Turns it on (false, with one message, when it cannot listen) or off.
    bool StartRemote();
    void StopRemote();
    remote::RemoteServer* Remote() const { return remote_.get(); }
    // The box with the address, PIN and QR code (null when closed).
    QWidget* RemoteBox() const { return remoteBox_; }
    void CloseRemoteBox();
    void ShowRemoteBox(); // the address, the PIN and the QR code, until the next key or 30 s
    // The address the remote listens on (the local network's, unless a test gives one).
    std::function<QHostAddress()> RemoteAddress;
    // A phone's command, already checked against the show, run through the handlers the
    // keys and clicks use. Its answer's JSON body; empty when the show cannot take it now.
    QByteArray RunRemoteCommand(const remote::Command& command);
    QByteArray RemoteState();
    remote::ShowSizes RemoteSizes() const;
    // After every handler: the phones hear of a changed show.
    void FollowShowForRemote();
    std::unique_ptr<remote::RemoteServer> remote_;
    QPointer<QWidget> remoteBox_;
    bool remoteStateDue_ = false;

    // ---- The song's key (ui/song_key_ui.cpp) ----
    // '+' and '-': one semitone up or down, within -6..+6.
    void ChangeSongKey(int step);
    // Plays the song in `semitones` (clamped) and shows it.
    void SetSongKey(int semitones);
    // A song was chosen: its key from "keys.dat" (0 when none), at once or, while
    // another song plays, when the chosen one is opened.
    void ApplySavedKey();
    void ApplyChosenKey();
    // Save: the song's key into "keys.dat".
    void SaveSongKey();
    // "Play Recorded Song": the recording plays at 0, the song's key waits for the song.
    void PlayRecordingInItsOwnKey();
    // The shifter failed mid-song; the song plays on in its own key.
    void SongKeyFailed(const std::string& reason);
    void ReadSongKeysOnce(); // "keys.dat", bad lines logged and left out
    SongKeys songKeys_;
    bool songKeysRead_ = false;
    std::optional<int> chosenKey_;
    std::string songKeyPath_; // the path the chosen song's key is kept under

    // ---- Video songs (video/video_ui.cpp): a song read from a video file, whose picture
    // is shown where the CD+G picture would be ----
    // Opens a video song's picture; OpenSongPicture unless a test brings its own.
    std::function<std::unique_ptr<SongPicture>(const std::string& path)> PictureOpener;
    // The lyrics of the song about to play: its ".cdg" (OpenCdgFile), or for a video
    // song none (its picture opens with its sound, in OpenVideoPicture).
    bool OpenLyrics();
    // After the sound of a video song has opened: its picture, sought to the start cue
    // with the sound. False when the file is refused: the one message has been shown and
    // the player closed. True at once for any other song.
    bool OpenVideoPicture();
    // Right before the sound starts at `ms`: a video song's first frame, waited for a
    // moment so that it comes with the first sound.
    void ShowFirstVideoFrame(long ms);
    // A video song that cannot be played: one "OOPS!!! " message naming the file and the
    // reason. Timed play goes on with the next song.
    void RefuseVideoSong(const std::string& path, const std::string& reason);
    // The song ended or stopped: the picture's decoding ends.
    void CloseVideoPicture();
    bool VideoSongShown() const { return videoPicture_ != nullptr; }
    // The tick: the frame due at `ms` of the file's time, shown when it is new; painted
    // at once, or at the next pass of the event loop.
    void ShowVideoFrame(long ms, bool paintNow = true);
    // Sets Timer1 to tick again when the next frame of a video song is due.
    void TimeNextVideoTick();
    // Paints the part of `region` the video song's frame covers straight from its
    // pixels; returns the rest, which shows the surface.
    QRegion PaintVideoFrame(QPainter& p, const QRegion& region) const;
    // Where the picture is shown: the lyrics area of the mode in use.
    QRect VideoArea() const;
    // The frame shown last, in window colours (null before the first).
    const QImage& VideoFrameShown() const { return videoFrame_; }
    // Where the picture stands in that frame, between the bars of the area it was made for.
    QRect VideoPictureShown() const;
    // The frames are also scaled to `pixels`, the lyrics window's size; empty: no more.
    void TargetLyricsWindow(QSize pixels);
    SongPicture* Picture() const { return videoPicture_.get(); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Sets (sets/sets_ui.cpp).
    void ChooseSet(int n);
    void ChoosePark();
    std::string ApplySetEntry(int n);
    bool BoxShowsSet(const ListBox* box) const;
    void WriteSet(int n);
    void DeleteSetLine(ListBox* box, ListBox* other);
    void OpenSetMenu(ListBox* box);
    void StartDrag(ListBox* box, Qt::MouseButton button, QPoint pos);
    void TrackDrag(ListBox* box, QPoint pos);
    void EndDrag(ListBox* box, ListBox* other, Qt::MouseButton button, QPoint pos);
    ListBox* menuBox_ = nullptr; // the set list box PopupMenu1 was opened from
    ListBox* dragBox_ = nullptr; // the set list box a drag started in

    BuildResult RunLibraryBuild(const BuildOptions& options);
    void ApplyAndExtractForPark(const std::string& entry);
    void AppendToSet(int n, const std::string& entry);
    void CreateControls();
    void WireEvents();
    void ResizeSurface(int w, int h);
    void HandlerRun(const char* handler) const {
        if (OnHandlerRun) OnHandlerRun(handler);
    }

    // The end cue and the position bar, after the tick's picture.
    void FollowSoundPosition();
    std::unique_ptr<SongPicture> videoPicture_; // while a video song is open
    QImage videoFrame_;                         // its frame shown last, over the picture's pixels
    QSize videoTarget_;                         // the size its frames are asked for
    FrameClock videoClock_;                     // its position between ticks
    QSize lyricsTarget_;                        // the lyrics window's size they are also asked for
    QImage lyricsFrame_;                        // the frame shown last at that size

    QImage surface_;
    TileScaler tileScaler_;
    ScreenScaler screenScaler_;
    bool activatedOnce_ = false;
    int appliedScale_ = 100;      // the factor the controls were scaled by, in hundredths
    bool sizedForScreen_ = false; // start-up has fitted the window to the screen
    QSize fittedRoom_;            // the room on the screen the last fit was taken from
    bool closing_ = false;
    bool closed_ = false;     // FormClose has begun: no handler runs any more
    bool inResize_ = false;
    bool building_ = false;   // a library build is running
    bool timer2Due_ = false;  // Timer2 ticked during the build
};

// The borderless second window: closes both windows on Escape; nothing shows it.
class TForm2 final : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(TForm1* main);
    void FormCreate();
    void FormKeyDown(int key);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    TForm1* main_;
};

} // namespace lyrimo
