/*
 * Walks a folder, or a tree breadth first, and turns the song files it meets into saved lists.
 * BuildLibrary reads each folder through a BuildFolders object into one shared listing; its songs
 * go to two parallel lists, full paths and bare names, and its sub-folders to the end of the list
 * being walked. The names become entries carrying their index in the path list, so this has to
 * happen before sorting breaks the parallel order. A list that cannot be saved ends the build with
 * an error.
 */
#include "library/library_build.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "library/dir_search.h"
#include "library/song_entry.h"
#include "library/song_sort.h"
#include "platform/current_folder.h"

namespace lyrimo {
namespace {

class SystemBuildFolders final : public BuildFolders {
public:
    bool CanEnter(const std::string& folder) override {
        // AT_EACCESS tests the effective user and group, the ones that count when a folder is
        // really entered; the default would test the real ones.
        return ::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) == 0;
    }

    bool Read(const std::string& folder, std::string_view mask, ListSubFolders listSubs,
              FolderEntries& out) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        // From here the stream owns the descriptor and closedir closes it; the explicit close is
        // needed just when fdopendir fails. `fd` stays in use below to look entries up relative to
        // the open folder.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return false;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            bool isDir = e->d_type == DT_DIR;
            bool isFile = e->d_type == DT_REG;
            const bool songName = name[0] != '.' && SongNameMatches(mask, name);
            // A link or an entry of unknown type must be looked up to learn what it is, and a
            // folder to learn its identity when sub-folders are wanted. A plain file needs no
            // lookup, which spares a system call per song.
            const bool needStat = (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) ||
                                  (isDir && listSubs == ListSubFolders::Yes);
            if (!needStat && !(isFile && songName)) continue;
            // Without sub-folders, an entry whose name is no song's can add nothing, so its lookup
            // is spared.
            if (!songName && listSubs == ListSubFolders::No) continue;
            struct stat st {};
            if (needStat) {
                // Flags of 0 follow links: a link to a song counts as a file, and a link to a
                // folder gets the target's identity. A link that leads nowhere fails here and is
                // skipped.
                if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;
                isDir = S_ISDIR(st.st_mode);
                isFile = S_ISREG(st.st_mode);
            }
            if (isFile && songName) {
                out.songs.emplace_back(name);
            } else if (isDir && listSubs == ListSubFolders::Yes) {
                out.subFolders.emplace_back(std::string(name), FolderId{st.st_dev, st.st_ino});
            }
        }
        ::closedir(dir);
        return true;
    }

    // Follows links as Read does, so both give the same identity for the same folder.
    std::optional<FolderId> Identity(const std::string& folder) override {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
        return FolderId{st.st_dev, st.st_ino};
    }
};

// The chosen folder as an absolute path without "." or ".." parts and without a final
// "/" (except the root). Links in it are kept as named.
std::string AbsoluteFolder(const std::string& folder) {
    std::string path = folder;
    if (path.empty() || path[0] != '/') path = JoinPath(current_folder::get(), path);
    // This works on the text alone: "/music/./rock/../pop/" becomes "/music/pop/", and the loop
    // below takes off the final "/".
    path = std::filesystem::path(path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The songs and folders left out because a list file cannot hold their names.
class LeftOutNames {
public:
    void add(std::string path) {
        if (count_++ == 0) first_ = std::move(path);
    }
    bool empty() const { return count_ == 0; }
    // The message, with the line breaks of the first path written as \r and \n.
    std::string message() const {
        std::string shown;
        for (const char c : first_) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
        return "Left out of the library: " + std::to_string(count_) +
               (count_ == 1 ? " song or folder whose name holds" : " songs or folders whose names hold") +
               " a line break (CR or LF). The first: " + shown;
    }

private:
    std::size_t count_ = 0;
    std::string first_;
};

class ProgressReporter {
public:
    explicit ProgressReporter(const BuildProgressFn& fn) : fn_(fn) {}
    void folderDone(std::size_t songs) {
        ++state_.foldersSearched;
        state_.songsFound = songs;
        if (!fn_) return;
        const auto now = Clock::now();
        // The counts above are already updated, so a report held back here is made good by the
        // next one or by finish(). As last_ starts at construction, a search shorter than the
        // interval reports once, from finish().
        if (now - last_ < kInterval) return;
        last_ = now;
        fn_(state_);
    }
    void finish() {
        state_.searchDone = true;
        if (fn_) fn_(state_);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(25);
    // Held by reference, so the callback must outlive the reporter; BuildLibrary's own parameter
    // does.
    const BuildProgressFn& fn_;
    BuildProgress state_;
    Clock::time_point last_ = Clock::now();
};

} // namespace

bool SongNameMatches(std::string_view mask, std::string_view name) {
    if (MaskMatches(mask, name)) return true;
    return SameNameIgnoringCase(mask, kSongMaskMp3) && IsVideoSongName(std::string(name));
}

BuildFolders& SystemFolders() {
    static SystemBuildFolders system;
    return system;
}

BuildResult BuildLibrary(const BuildOptions& options, const BuildProgressFn& progress, BuildFolders* folders) {
    BuildFolders& fs = folders ? *folders : SystemFolders();
    BuildResult result;
    const std::string chosen = AbsoluteFolder(options.folder);
    const bool walk = options.includeSubFolders;
    ProgressReporter reporter(progress);
    LeftOutNames leftOut;

    std::set<FolderId> seen;
    // A missing identity does not stop the build; the reading that follows decides what the folder
    // gives.
    if (auto id = fs.Identity(chosen)) seen.insert(*id);

    // Reads one folder into `listing`. A folder that cannot be entered gives nothing:
    // its entries could be neither tested nor played. `report`: the folder is listed for
    // its sub-folders, and its failures are told.
    FolderEntries listing;
    auto readFolder = [&](const std::string& folder, ListSubFolders listSubs, bool report) {
        listing.songs.clear();
        listing.subFolders.clear();
        const bool entered = fs.CanEnter(folder);
        if (!entered && report) result.messages.push_back("Failed to change directory " + folder);
        // When failures are told, the reading is tried even for a folder that cannot be entered,
        // so one folder can give both messages.
        if (!entered && !report) return;
        const bool opened = fs.Read(folder, options.mask, listSubs, listing);
        if (!opened && report) result.messages.push_back("Unable to open directory " + folder);
        if (!entered || !opened) {
            // A folder that can be read but not entered has filled the listing by now; its names
            // must not reach the lists.
            listing.songs.clear();
            listing.subFolders.clear();
            return;
        }
        result.currentFolder = folder;
        // The order fixed here decides which line, and so which index, each song gets in the path
        // list.
        std::sort(listing.songs.begin(), listing.songs.end(),
                  [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
        std::sort(listing.subFolders.begin(), listing.subFolders.end(),
                  [](const auto& a, const auto& b) { return FileNameLess(a.first, b.first); });
    };
    auto addSongs = [&](const std::string& folder) {
        for (const auto& name : listing.songs) {
            std::string path = JoinPath(folder, name);
            // Testing the name is enough: the chosen folder was tested before its reading, and
            // sub-folders with a line break are never queued.
            if (HasLineBreak(name)) {
                leftOut.add(std::move(path));
                continue;
            }
            // Both lists grow together, so a position means the same song in each; the numbering
            // of the entries relies on this.
            result.pathList.push_back(std::move(path));
            result.aliasList.push_back(name);
        }
        // Folders that gave nothing, even through a failure, are counted as searched too.
        reporter.folderDone(result.pathList.size());
    };
    // Runs parallel to scanDirs: levels[i] is the depth of scanDirs[i].
    std::vector<int> levels;
    auto addSubFolders = [&](const std::string& parent, int level) {
        for (const auto& [name, id] : listing.subFolders) {
            // Tested before the identity is recorded, so a folder left out for its name can still
            // be reached through a link with a usable name.
            if (HasLineBreak(name)) {
                leftOut.add(JoinPath(parent, name));
                continue;
            }
            if (!seen.insert(id).second) continue;
            result.scanDirs.push_back(JoinPath(parent, name));
            levels.push_back(level);
        }
    };

    // The chosen folder first; with sub-folders then every folder of the walk, in the
    // order the walk finds them (level by level, each folder's sub-folders sorted). A
    // folder's songs and sub-folders come from one reading of it.
    if (HasLineBreak(chosen)) {
        leftOut.add(chosen);
    } else {
        // `walk` is also the `report` argument: without sub-folders, a chosen folder that cannot
        // be read gives an empty library and no message.
        readFolder(chosen, walk ? ListSubFolders::Yes : ListSubFolders::No, walk);
        addSongs(chosen);
        if (walk) addSubFolders(chosen, 1);
    }
    const std::size_t chosenSongs = result.pathList.size();
    if (walk) {
        // scanDirs serves as the queue and grows inside the loop, so its size is read afresh each
        // round.
        for (std::size_t i = 0; i < result.scanDirs.size(); ++i) {
            // A copy, because addSubFolders appends to scanDirs and may move its strings while the
            // name is still in use.
            const std::string folder = result.scanDirs[i];
            const int level = levels[i];
            // Folders at level 101 still give their songs, but their sub-folders are not listed
            // and their failures are not told.
            const bool deeper = level < kMaxFolderLevel;
            readFolder(folder, deeper ? ListSubFolders::Yes : ListSubFolders::No, deeper);
            addSongs(folder);
            addSubFolders(folder, level + 1);
        }
    }
    reporter.finish();
    if (!leftOut.empty()) result.messages.push_back(leftOut.message());

    // Without a walk the file is not written, so one from an earlier build stays as it is.
    if (walk) {
        if (auto saved = SaveListFile(JoinPath(options.appDir, kScanDirsFile), result.scanDirs); !saved.ok) {
            // Stopped right after the walk: only the chosen folder's own songs were collected.
            result.pathList.resize(chosenSongs);
            result.aliasList.resize(chosenSongs);
            result.error = saved.error;
            return result;
        }
    }
    if (auto saved = SaveListFile(JoinPath(options.appDir, kPathListFile), result.pathList); !saved.ok) {
        result.error = saved.error;
        return result;
    }
    // Numbering must come before the sort: the third name found gets index 2 and keeps it wherever
    // its entry ends up.
    for (std::size_t j = 0; j < result.aliasList.size(); ++j) {
        std::string& line = result.aliasList[j];
        line = MakeNewEntry(options.filter ? FilterSongName(line) : line, static_cast<int>(j));
    }
    SortAliasList(result.aliasList);
    if (auto saved = SaveListFile(JoinPath(options.appDir, kAliasFile), result.aliasList); !saved.ok)
        result.error = saved.error;
    return result;
}

std::string FilterSongName(std::string_view name) {
    const auto first = name.find('-');
    if (first == std::string_view::npos) return std::string(name);
    const auto second = name.find('-', first + 1);
    // Without this last test, "A-B-" would be taken apart with nothing to move to the front.
    if (second == std::string_view::npos || second + 1 == name.size()) return std::string(name);
    std::string out;
    out.reserve(name.size());
    // "A-B-C.mp3" has its second "-" at position 3, so "C.mp3" comes first and "A-B-" follows:
    // "C.mp3A-B-".
    out.append(name.substr(second + 1));
    out.append(name.substr(0, second + 1));
    return out;
}

void DeleteLibraryAndSetFiles(const std::string& appDir) {
    std::vector<std::string> names = {kPathListFile, kAliasFile};
    for (int n = 1; n <= 10; ++n) names.push_back(SetFileName(n));
    for (const auto& name : names) {
        const std::string path = JoinPath(appDir, name);
        // The result of unlink is not looked at, so a file that cannot be deleted does not keep
        // the later ones from being tried.
        if (FileExists(path)) ::unlink(path.c_str());
    }
}

} // namespace lyrimo
