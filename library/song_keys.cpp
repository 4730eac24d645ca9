/*
 * Converts between key lines and a map from path to semitones, reporting rejected lines by number
 * instead of failing the whole read.
 */
#include "library/song_keys.h"

#include <charconv>

namespace lyrimo {

SongKeysRead ReadSongKeys(const StringList& lines) {
    SongKeysRead read;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::size_t tilde = line.rfind('~');
        int key = 0;
        // A "~" at position 0 is refused too, so path has a first character to test below.
        bool good = tilde != std::string::npos && tilde > 0;
        if (good) {
            const std::string path = line.substr(0, tilde);
            const char* first = line.data() + tilde + 1;
            const char* last = line.data() + line.size();
            // from_chars accepts a minus but no plus.
            if (first != last && *first == '+') ++first;
            const auto [end, ec] = std::from_chars(first, last, key);
            // Requiring end == last rejects trailing text such as "3x".
            good = first != last && ec == std::errc() && end == last && key != 0 && key >= -6 && key <= 6
                   && path.front() == '/';
            // Stored only after every check, so a bad later line leaves an earlier key intact.
            if (good) read.keys[path] = key;
        }
        if (!good) read.ignored.push_back(std::string(kSongKeysFile) + ": line " + std::to_string(n + 1) + " ignored");
    }
    return read;
}

StringList SongKeyLines(const SongKeys& keys) {
    StringList lines;
    for (const auto& [path, key] : keys)
        if (key != 0) lines.push_back(path + "~" + std::to_string(key));
    return lines;
}

} // namespace lyrimo
