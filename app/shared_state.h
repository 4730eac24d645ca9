#pragma once
// The state every subsystem shares. One instance lives from process start to process
// end (the window holds a reference); members keep the names the whole code base uses.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_file.h"
#include "library/library_build.h"
#include "library/list_file.h"

namespace lyrimo {

struct SharedState {
    // Application folder: the working directory at start, ending in "/".
    std::string AppDir;

    // The selected song.
    std::string SongPath;   // its .mp3, or its .zip until extraction points at the .mp3
    int SongIndex = 0;      // its line in PathList
    int StartCue = 0;       // ms; 0 = from the beginning
    int EndCue = 0;         // ms; 0 = none (Play sets it to the track length)
    int SongVolume = 0;     // 0..255; 0 = none saved
    bool SongIsEnqueued = false; // the song came from the enqueue list (no library entry)
    std::uint32_t SavedWaveVolume = 0; // volume word found at start-up, restored at close

    // Lists (files named in their comments, all in AppDir).
    // The library, often 100,000 lines: each list holds its file as one block of text.
    TextList PathList;  // "filepathlist.dat": full paths of the library's songs
    TextList AliasList; // "alias.dat": the library's song entries
    StringList SetList[11]; // SetList[1] .. SetList[10]: "set1.dat" .. "set10.dat"
    StringList SongIni;   // "snog.ini"
    StringList PlayLog;   // in-memory log of player actions
    StringList EnqueueList;
    StringList DirTree;
    StringList ScanDirs;

    std::string SongMask = kSongMaskMp3;
    std::string FoundName; // file name found by the last directory search

    int CurrentSet = 1;
    int SetPosition = 0;

    bool IsPlaying = false;
    bool PlayerOpen = false;
    bool PlayNextPending = false;
    bool EnqueueActive = false;
    bool ZipPreloaded = false;
    bool RecordedListShown = false;
    bool SeekPending = false;
    bool ArrangeMode = false;
    bool DeleteMode = false;
    bool KeysSuspended = false;
    bool IsRecording = false;
    bool DisclaimerDeclined = false;
    bool BackBufferShown = true;

    int PositionScale = 0;        // ms per step of the position bar
    std::uint32_t PacketCount = 0; // CD+G packets consumed since the song was opened

    // The CD+G decoder (its index screen, shown colours and colour table live from process
    // start to end and carry over from song to song) and the open ".cdg" of the song.
    std::unique_ptr<CdgDecoder> Decoder = std::make_unique<CdgDecoder>();
    class CdgFile CdgFile;

    // Pictures. CdgScreen and CdgTile are the decoder's own buffers at native CD+G size
    // (wrapped, not copied); ScaledTile is one tile at window scale; BackBuffer is the
    // whole lyrics screen at window scale. Window colours: red in the lowest byte.
    QImage CdgScreen;
    QImage CdgTile;
    QSize ScaledTile;
    QImage BackBuffer;

    std::string ErrorText;
    std::string SavedEntry;
    std::string DragItem;

    int SavedFormHeight = 0;
    int SavedFormWidth = 0;
    static constexpr int HelpTitleSize = 16;
    static constexpr int HelpBodySize = 8;

    // Key state of the library list.
    bool ListKeyHeld = false;
    int ListKeyIndex = 0;
};

// File names in the application folder.
namespace files {
inline constexpr const char* kPathList = kPathListFile;
inline constexpr const char* kAliasList = kAliasFile;
inline constexpr const char* kSongIni = "snog.ini";
inline constexpr const char* kDirs = kScanDirsFile;
inline constexpr const char* kZipFolder = "ziptmp";
inline constexpr const char* kRecordings = "RecordedSongs";
inline std::string SetFile(int n) { return SetFileName(n); }
} // namespace files

} // namespace lyrimo
