#pragma once
// Building the song library: scanning one folder, or a folder tree, for song files.
//
// The build collects the song files of the chosen folder (and, with sub-folders, of
// every folder below it, breadth first), saves their full paths as the path list, turns
// the bare names into new song entries (index = line in the path list), sorts the
// entries and saves them. No widgets here: the window passes the state of its controls
// in and shows what comes back.
//
// Paths are byte strings joined with "/"; names that are not valid UTF-8 pass through
// unchanged.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/list_file.h"

namespace lyrimo {

// The song masks: MP3 files, or zip archives while "Zip?" is checked.
inline constexpr char kSongMaskMp3[] = "*.MP3";
inline constexpr char kSongMaskZip[] = "*.zip";

// Whether a file named `name` is a song of a build with `mask`: the mask matches it, or
// the mask is the MP3 mask and the name is a video song's (video songs are listed beside
// the MP3 songs, never beside the zipped ones).
bool SongNameMatches(std::string_view mask, std::string_view name);

// The files a build writes into the application folder.
inline constexpr char kPathListFile[] = "filepathlist.dat";
inline constexpr char kAliasFile[] = "alias.dat";
inline constexpr char kScanDirsFile[] = "dirs.txt";
// "set1.dat" .. "set10.dat": the file of set n.
inline std::string SetFileName(int n) { return "set" + std::to_string(n) + ".dat"; }

// Folder levels searched below the chosen folder: level 1 is its direct sub-folders.
inline constexpr int kMaxFolderLevel = 101;

struct BuildOptions {
    std::string folder;             // the chosen folder (absolute, or relative to the current folder)
    bool includeSubFolders = false; // "Include Sub-Directories"
    bool filter = false;            // "Filter": display names rewritten by FilterSongName
    std::string mask = kSongMaskMp3;
    std::string appDir;             // where the list files are written (with or without a final "/")
};

// Reported now and then while the folders are searched, and once when the search is done.
struct BuildProgress {
    std::size_t foldersSearched = 0;
    std::size_t songsFound = 0;
    bool searchDone = false; // the folders are searched; the entries are being made and sorted
};
using BuildProgressFn = std::function<void(const BuildProgress&)>;

struct BuildResult {
    StringList pathList;  // full path of every song file, in the order found (index = line)
    StringList aliasList; // the sorted song entries
    StringList scanDirs;  // every sub-folder searched, breadth first (empty without sub-folders)
    // The folder to make current once the build is over: the last folder searched that
    // could be entered. Empty when none could (the current folder then stays as it is).
    std::string currentFolder;
    // Texts for message boxes, in the order they arose ("Failed to change directory
    // <folder>", "Unable to open directory <folder>"; last, once, the names left out
    // because they hold a line break).
    std::vector<std::string> messages;
    // A list file that could not be written ("Cannot create file <path>"). The build stops
    // there: the lists hold what they held at that moment (the path list and bare names,
    // or, when "dirs.txt" failed, only the chosen folder's own songs) and later files are
    // not written. Empty when the build is complete.
    std::string error;

    bool complete() const { return error.empty(); }
};

// A folder's identity: a folder met twice (through links) has the same one.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FolderId&) const = default;
};

enum class ListSubFolders : bool { No, Yes };

// What one reading of a folder gives, in the file system's order.
struct FolderEntries {
    std::vector<std::string> songs; // ordinary files (regular, not hidden) matching the mask
    std::vector<std::pair<std::string, FolderId>> subFolders; // every entry that is a folder
};

// The file-system operations of the build, so tests can put a double in (a folder that
// cannot be entered, a build held open). The build calls them on the thread it runs on.
class BuildFolders {
public:
    virtual ~BuildFolders() = default;
    // Whether `folder` could be made the current folder (search permission).
    virtual bool CanEnter(const std::string& folder) = 0;
    // Reads the listing of `folder`: the songs matching `mask` and, when asked, the
    // sub-folders (hidden ones and links to folders included). False when the listing
    // cannot be opened.
    virtual bool Read(const std::string& folder, std::string_view mask, ListSubFolders subFolders,
                      FolderEntries& out) = 0;
    virtual std::optional<FolderId> Identity(const std::string& folder) = 0;
};

// The system's file system.
BuildFolders& SystemFolders();

// Runs the whole build. Order of effects: the folders are searched; "dirs.txt" is saved
// (with sub-folders); "filepathlist.dat" is saved; the entries are made and sorted;
// "alias.dat" is saved. Folders are read by their absolute paths and the process's
// current folder is left alone: the caller makes `currentFolder` current afterwards.
// A folder listed for its sub-folders that cannot be entered is reported and its songs
// and sub-folders are passed over (they could be neither reached nor played); one whose
// listing cannot be opened is reported and passed over. Songs and folders whose names
// hold a CR or LF byte cannot be one line of a list file: they are left out and reported
// once at the end. Links to folders are followed, but a folder already met in this walk
// (same identity, the chosen folder included) is not listed again, so link loops end.
// `folders` null: the system's file system.
BuildResult BuildLibrary(const BuildOptions& options, const BuildProgressFn& progress = {},
                         BuildFolders* folders = nullptr);

// The "Filter" rule: the text after the second "-" moved in front of the text up to and
// including it. Names with fewer than two "-", or ending in the second one, are unchanged.
std::string FilterSongName(std::string_view name);

// The file part of "Clear All": deletes, each only if it exists and in this order,
// "filepathlist.dat", "alias.dat" and "set1.dat" to "set10.dat" in `appDir`.
// "snog.ini" and "dirs.txt" stay.
void DeleteLibraryAndSetFiles(const std::string& appDir);

} // namespace lyrimo
