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

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/list_file.h"

namespace lyrimo {

// The song masks: MP3 files, or zip archives while "Zip?" is checked.
inline constexpr char kSongMaskMp3[] = "*.MP3";
inline constexpr char kSongMaskZip[] = "*.zip";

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
    // Texts for message boxes, in the order they arose ("Unable to open directory <folder>").
    std::vector<std::string> messages;
    // A list file that could not be written ("Cannot create file <path>"). The build stops
    // there: the lists hold what they held at that moment (the path list and bare names,
    // or, when "dirs.txt" failed, only the chosen folder's own songs) and later files are
    // not written. Empty when the build is complete.
    std::string error;

    bool complete() const { return error.empty(); }
};

// Runs the whole build. Order of effects: the folders are searched; "dirs.txt" is saved
// (with sub-folders); "filepathlist.dat" is saved; the entries are made and sorted;
// "alias.dat" is saved. Afterwards the last folder searched is the process's current
// folder (when it can still be entered; no message otherwise). Folders are read by
// their absolute paths, so the current folder is changed only that once. A folder whose listing cannot be opened is reported and passed over. Links to
// folders are followed, but a folder already met in this walk (same device and inode,
// the chosen folder included) is not listed again, so link loops end.
BuildResult BuildLibrary(const BuildOptions& options, const BuildProgressFn& progress = {});

// The "Filter" rule: the text after the second "-" moved in front of the text up to and
// including it. Names with fewer than two "-", or ending in the second one, are unchanged.
std::string FilterSongName(std::string_view name);

// The file part of "Clear All": deletes, each only if it exists and in this order,
// "filepathlist.dat", "alias.dat" and "set1.dat" to "set10.dat" in `appDir`.
// "snog.ini" and "dirs.txt" stay.
void DeleteLibraryAndSetFiles(const std::string& appDir);

} // namespace lyrimo
