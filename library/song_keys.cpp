#include "library/song_keys.h"

#include <charconv>

namespace lyrimo {
namespace {

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int more;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + std::size_t(more) >= s.size()) return false; // cut short
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += std::size_t(more) + 1;
    }
    return true;
}

} // namespace

SongKeysRead ReadSongKeys(const StringList& lines, const std::function<bool(const std::string&)>& exists) {
    SongKeysRead read;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::size_t tilde = line.rfind('~');
        int key = 0;
        bool good = tilde != std::string::npos && tilde > 0;
        if (good) {
            const std::string path = line.substr(0, tilde);
            const char* first = line.data() + tilde + 1;
            const char* last = line.data() + line.size();
            if (first != last && *first == '+') ++first;
            const auto [end, ec] = std::from_chars(first, last, key);
            good = first != last && ec == std::errc() && end == last && key != 0 && key >= -6 && key <= 6
                   && path.front() == '/' && ValidUtf8(path) && exists(path);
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
