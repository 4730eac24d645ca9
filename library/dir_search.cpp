/*
 * Lists a folder's regular files by wildcard mask in a repeatable order, and splits, joins and
 * classifies paths. FindFiles filters directory entries through MaskMatches and sorts them with
 * FileNameLess; ClearOrdinaryFiles deletes what that listing returns. Case folding covers a to z
 * only, byte by byte, so accented UTF-8 letters must match exactly.
 */
#include "library/dir_search.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrimo {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

} // namespace

bool MaskMatches(std::string_view mask, std::string_view name) {
    // As a whole mask, "*.*" also takes names without a dot, which the loop below would refuse.
    if (mask == "*.*" || mask == "*") return true;
    // Iterative wildcard match with backtracking to the last "*".
    std::size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (starM != std::string_view::npos) {
            // Let the last star swallow one more character and retry: for "*.mp3" against
            // "a.b.mp3", the first dot matches, "b" fails against "m", and the star grows until it
            // covers "a.b".
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

bool FileNameLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char fa = Fold(a[i]), fb = Fold(b[i]);
        // Compared unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
        if (fa != fb) return static_cast<unsigned char>(fa) < static_cast<unsigned char>(fb);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Names differing only in case still get a fixed order, so sorting doesn't depend on directory
    // order.
    return a < b;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

std::vector<std::string> FindFiles(const std::string& folder, std::string_view mask) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.empty() || name[0] == '.') continue;
        if (!MaskMatches(mask, name)) continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems report no type, and a link's own type says nothing of its target;
        // fstatat with no flags follows the link.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            regular = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
    return names;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string FileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string& path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "a.b/song" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

bool IsZipName(const std::string& path) {
    const std::string ext = Extension(path);
    return ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 'z' && (ext[2] | 0x20) == 'i' &&
           (ext[3] | 0x20) == 'p';
}

bool IsVideoSongName(const std::string& path) {
    std::string ext = Extension(path);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    for (const char* video : {".mp4", ".m4v", ".mkv", ".webm", ".avi", ".mov", ".mpg"})
        if (ext == video) return true;
    return false;
}

std::string ClearOrdinaryFiles(const std::string& folder) {
    std::string last;
    // Names starting with a dot and subfolders aren't listed, so they stay; the result is the last
    // name in sorted order, or empty if none.
    for (const auto& name : FindFiles(folder, "*.*")) {
        last = name;
        ::unlink(JoinPath(folder, name).c_str());
    }
    return last;
}

} // namespace lyrimo
