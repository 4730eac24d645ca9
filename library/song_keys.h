#pragma once
// The keys songs are played in: "keys.dat" in the application folder, one line per
// song that is not played as recorded, "<full path>~<semitones>" (semitones -6..6,
// never 0). Kept apart from the song entries, so those keep their five fields.

#include <map>
#include <string>
#include <vector>

#include "library/text_list.h"

namespace lyrimo {

inline constexpr const char* kSongKeysFile = "keys.dat";

using SongKeys = std::map<std::string, int>; // full path -> semitones, never 0

struct SongKeysRead {
    SongKeys keys;
    // One entry for each line left out: "keys.dat: line <n> ignored".
    std::vector<std::string> ignored;
};

// Reads the lines of the file. A line is left out (and named in `ignored`) when it
// has no "~", its path is not absolute, or its key is not a whole number within -6..6
// other than 0. Paths are bytes, taken as they stand (names that are not UTF-8, songs
// on a drive that is not mounted now). The last "~" separates, so a path may hold one;
// a later line for the same path wins.
SongKeysRead ReadSongKeys(const StringList& lines);

// The lines of the file for `keys`, in path order; keys of 0 are left out.
StringList SongKeyLines(const SongKeys& keys);

} // namespace lyrimo
