#pragma once
// Levelling songs: every song played at one loudness.
//
// Each song's EBU R128 integrated loudness and its sample peak are measured once and
// kept in "loudness.dat" in the application folder, one line per song:
//     <full path>~<size>~<modification time, ns>~<loudness, LUFS>~<peak, dBFS>
// A silent song has "-inf" for both. Paths are bytes, taken as they stand, and may
// hold "~" (the four fields are taken from the end). Lines of songs that are not there
// now (a drive not mounted) are kept; a line whose file has another size or time is
// measured again.
//
// While levelling is on, each song plays with one fixed gain: the target loudness minus
// its own, lowered so that its peak stays at or below -1 dBFS.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/text_list.h"

namespace lyrimo {

inline constexpr const char* kLoudnessFile = "loudness.dat";
inline constexpr double kDefaultTargetLufs = -18.0;
inline constexpr double kPeakCeilingDbfs = -1.0;

// What identifies one version of a file: a file whose size or time differs is another.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0; // modification time, nanoseconds since 1970
    bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` (links followed); none when it is not a regular file now.
std::optional<FileStamp> StampOf(const std::string& path);

struct SongLoudness {
    FileStamp stamp;
    double lufs = 0;   // integrated loudness; -inf when the song is silent
    double peakDb = 0; // largest sample, dBFS; -inf when every sample is 0
};

// A measurement as it is kept: the loudness to the nearest 0.01 LU, the peak rounded up
// to the next 0.01 dB (so a gain taken from it never lifts the real peak past the
// ceiling).
SongLoudness KeptLoudness(FileStamp stamp, double lufs, double peakDb);

using LoudnessTable = std::map<std::string, SongLoudness>; // full path -> measurement

struct LoudnessRead {
    LoudnessTable songs;
    // One entry for each line left out: "loudness.dat: line <n> ignored".
    std::vector<std::string> ignored;
};

// Reads the lines of the file. A line is left out when it has fewer than five fields,
// its path is not absolute, its size or time is not a whole number (a negative size
// neither), or its loudness or peak is not a number (-inf allowed) or lies above
// +20. A later line for the same path wins.
LoudnessRead ReadLoudness(const StringList& lines);

// The lines of the file for `songs`, in path order.
StringList LoudnessLines(const LoudnessTable& songs);

// The gain in dB a song plays with: `targetLufs` minus its loudness, lowered where
// needed so that its peak stays at or below kPeakCeilingDbfs. A silent song gets 0.
double LevelGainDb(const SongLoudness& song, double targetLufs);
// The gain as a factor of the samples.
float LinearGain(double db);

// The order the library is measured in: the songs of the most recently used folders
// first. A folder's use is the latest of `lastUse` over its songs (the file system's
// access times); the folders named in `recentFolders` (most recent first) come before
// all others. Songs keep their library order within a folder, folders of equal use
// their order of first appearance.
std::vector<std::string> OrderByFolderUse(const std::vector<std::string>& paths,
                                          const std::function<std::int64_t(const std::string&)>& lastUse,
                                          const std::vector<std::string>& recentFolders = {});

// The folder part of a path (everything before its last "/").
std::string FolderOf(const std::string& path);

} // namespace lyrimo
