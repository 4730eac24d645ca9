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

using FolderId = std::pair<dev_t, ino_t>;

// What one reading of a folder gives: its sub-folders (new ones only) and its songs.
struct FolderListing {
    bool opened = false;
    std::vector<std::string> subFolders; // names, sorted, each folder identity once per walk
    std::vector<std::string> songs;      // names, sorted
};

enum class ListSubFolders : bool { No, Yes };

// Reads `folder` once: the song files matching `mask` (ordinary files: regular, not
// hidden) and, when asked, every entry that is a folder (hidden ones and links to folders
// included). Folders whose identity is in `seen` are left out; new ones are added to it.
void ReadFolder(const std::string& folder, std::string_view mask, ListSubFolders listSubs,
                std::set<FolderId>& seen, FolderListing& out) {
    out.opened = false;
    out.subFolders.clear();
    out.songs.clear();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    out.opened = true;
    std::vector<std::pair<std::string, FolderId>> subs;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        bool isDir = e->d_type == DT_DIR;
        bool isFile = e->d_type == DT_REG;
        const bool songName = name[0] != '.' && MaskMatches(mask, name);
        const bool needStat = (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) ||
                              (isDir && listSubs == ListSubFolders::Yes);
        if (!needStat && !(isFile && songName)) continue;
        if (!songName && listSubs == ListSubFolders::No) continue;
        struct stat st {};
        if (needStat) {
            if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        if (isFile && songName) {
            out.songs.emplace_back(name);
        } else if (isDir && listSubs == ListSubFolders::Yes) {
            subs.emplace_back(std::string(name), FolderId{st.st_dev, st.st_ino});
        }
    }
    ::closedir(dir);
    std::sort(out.songs.begin(), out.songs.end(),
              [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
    std::sort(subs.begin(), subs.end(),
              [](const auto& a, const auto& b) { return FileNameLess(a.first, b.first); });
    for (auto& [name, id] : subs)
        if (seen.insert(id).second) out.subFolders.push_back(std::move(name));
}

// The chosen folder as an absolute path without "." or ".." parts and without a final
// "/" (except the root). Links in it are kept as named.
std::string AbsoluteFolder(const std::string& folder) {
    std::string path = folder;
    if (path.empty() || path[0] != '/') path = JoinPath(current_folder::get(), path);
    path = std::filesystem::path(path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

class ProgressReporter {
public:
    explicit ProgressReporter(const BuildProgressFn& fn) : fn_(fn) {}
    void folderDone(std::size_t songs) {
        ++state_.foldersSearched;
        state_.songsFound = songs;
        if (!fn_) return;
        const auto now = Clock::now();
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
    const BuildProgressFn& fn_;
    BuildProgress state_;
    Clock::time_point last_ = Clock::now();
};

} // namespace

BuildResult BuildLibrary(const BuildOptions& options, const BuildProgressFn& progress) {
    BuildResult result;
    const std::string chosen = AbsoluteFolder(options.folder);
    const bool walk = options.includeSubFolders;
    ProgressReporter reporter(progress);

    std::set<FolderId> seen;
    if (struct stat st {}; ::stat(chosen.c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});

    FolderListing listing;
    auto addSongs = [&](const std::string& folder) {
        for (const auto& name : listing.songs) {
            result.pathList.push_back(JoinPath(folder, name));
            result.aliasList.push_back(name);
        }
        reporter.folderDone(result.pathList.size());
    };

    // The chosen folder first; with sub-folders then every folder of the walk, in the
    // order the walk finds them (level by level, each folder's sub-folders sorted). A
    // folder's songs and sub-folders come from one reading of it.
    const auto chosenSubs = walk ? ListSubFolders::Yes : ListSubFolders::No;
    ReadFolder(chosen, options.mask, chosenSubs, seen, listing);
    if (walk && !listing.opened) result.messages.push_back("Unable to open directory " + chosen);
    std::vector<int> levels;
    auto addSubFolders = [&](const std::string& parent, int level) {
        for (const auto& name : listing.subFolders) {
            result.scanDirs.push_back(JoinPath(parent, name));
            levels.push_back(level);
        }
    };
    addSongs(chosen);
    const std::size_t chosenSongs = result.pathList.size();
    if (walk) {
        addSubFolders(chosen, 1);
        for (std::size_t i = 0; i < result.scanDirs.size(); ++i) {
            const std::string folder = result.scanDirs[i];
            const int level = levels[i];
            const bool deeper = level < kMaxFolderLevel;
            ReadFolder(folder, options.mask, deeper ? ListSubFolders::Yes : ListSubFolders::No,
                       seen, listing);
            if (deeper && !listing.opened) result.messages.push_back("Unable to open directory " + folder);
            addSubFolders(folder, level + 1);
            addSongs(folder);
        }
    }
    reporter.finish();
    // The last folder searched stays current, as when each folder was entered in turn.
    current_folder::change(result.scanDirs.empty() ? chosen : result.scanDirs.back());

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
    if (second == std::string_view::npos || second + 1 == name.size()) return std::string(name);
    std::string out;
    out.reserve(name.size());
    out.append(name.substr(second + 1));
    out.append(name.substr(0, second + 1));
    return out;
}

void DeleteLibraryAndSetFiles(const std::string& appDir) {
    std::vector<std::string> names = {kPathListFile, kAliasFile};
    for (int n = 1; n <= 10; ++n) names.push_back(SetFileName(n));
    for (const auto& name : names) {
        const std::string path = JoinPath(appDir, name);
        if (FileExists(path)) ::unlink(path.c_str());
    }
}

} // namespace lyrimo
