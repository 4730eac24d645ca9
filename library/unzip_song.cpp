#include "library/unzip_song.h"

#include "library/dir_search.h"
#include "library/unzip.h"

namespace lyrimo {

UnzipSongResult UnzipSong(const std::string& zipPath, const std::string& appDir,
                          const std::string& foundNameBefore, ZipOutput* output) {
    UnzipSongResult result;
    result.foundName = foundNameBefore;
    const std::string folder = appDir + "ziptmp";
    const std::string prefix = folder + "/";

    ZipHandle* zip = ZipOpenFile(zipPath, nullptr);
    if (zip && output) zip->unzip->SetOutput(*output);
    ZipEntryInfo info;
    ZipGetEntry(zip, -1, info);
    const int count = zip ? info.index : 0;

    if (std::string last = ClearOrdinaryFiles(folder); !last.empty()) result.foundName = last;

    // Result codes are not examined: a member that cannot be extracted is passed over.
    for (int i = 0; i < count; ++i) {
        ZipGetEntry(zip, i, info);
        ZipExtractEntry(zip, i, prefix + info.name);
    }
    ZipClose(zip);

    // The searches use the folder's path, so the current folder stays as it was.
    const auto songs = FindFiles(folder, "*.mp3");
    const auto graphics = FindFiles(folder, "*.cdg");
    result.waited = songs.empty() || graphics.empty();
    if (!songs.empty()) {
        result.songPath = prefix + songs.front();
        result.foundName = songs.front();
    }
    if (!graphics.empty()) result.foundName = graphics.front();
    return result;
}

std::string ExtractSongSound(const std::string& zipPath, const std::string& folder) {
    TUnzip zip;
    if (zip.Open(zipPath, nullptr) != ZipOk) return {};
    ZipEntryInfo info;
    zip.GetEntry(-1, info);
    const int count = info.index;
    int chosen = -1;
    std::string name;
    for (int i = 0; i < count; ++i) {
        if (zip.GetEntry(i, info) != ZipOk) continue;
        // What the directory search of the extraction folder would find: an ordinary,
        // not hidden, file right in the folder.
        const std::string& n = info.name;
        if (n.empty() || n.front() == '.' || n.find('/') != std::string::npos || (info.attributes & ZipAttrFolder))
            continue;
        if (!MaskMatches("*.mp3", n)) continue;
        if (chosen < 0 || FileNameLess(n, name)) {
            chosen = i;
            name = n;
        }
    }
    if (chosen < 0) return {};
    const std::string target = JoinPath(folder, name);
    if (zip.ExtractEntry(chosen, target) != ZipOk) return {};
    return target;
}

} // namespace lyrimo
