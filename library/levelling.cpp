/*
 * Turns text lines into a table of song measurements and back, works out the gain a song plays
 * with, and orders the library for measuring. ReadLoudness cuts each line into views and checks
 * each field before the song enters the table. LoudnessLines writes the same five fields with two
 * decimals, which fits values that went through KeptLoudness. LevelGainDb gives decibels, and
 * LinearGain turns them into a sample factor. No state is kept between calls, and StampOf is the
 * one function here that itself asks the file system.
 */
#include "library/levelling.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace lyrimo {
namespace {

constexpr double kHighestLevel = 20.0; // above any loudness or peak of real sound

// The text after the last "~" of `rest` (which loses it and the "~").
bool TakeLastField(std::string_view& rest, std::string_view& field) {
    // From "/a~b.mp3~10~20~-9.00~-1.00" the first call takes "-1.00"; after four calls "/a~b.mp3"
    // is left with its own "~".
    const std::size_t tilde = rest.rfind('~');
    if (tilde == std::string_view::npos) return false;
    // The field is cut out before `rest` shrinks; afterwards this position would lie past its end
    // and substr would throw.
    field = rest.substr(tilde + 1);
    rest = rest.substr(0, tilde);
    return true;
}

bool ParseWhole(std::string_view text, std::int64_t& value) {
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    // from_chars stops at the first character that does not fit, so "12x" is caught by `end`, and
    // a number too large for 64 bits by `ec`.
    return !text.empty() && ec == std::errc() && end == last;
}

bool ParseLevel(std::string_view text, double& value) {
    // This spelling is the one way to a value that is not finite: "inf" and "nan" fail the
    // isfinite test below.
    if (text == "-inf") {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    const char* last = text.data() + text.size();
    // The fixed format takes no exponent: "1e1" stops at the "e" and is refused.
    const auto [end, ec] = std::from_chars(text.data(), last, value, std::chars_format::fixed);
    return !text.empty() && ec == std::errc() && end == last && std::isfinite(value) && value <= kHighestLevel;
}

std::string LevelText(double value) {
    if (std::isinf(value)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The seconds are widened to 64 bits before the multiplication, so the nanosecond count does
    // not overflow where time_t is narrower.
    return FileStamp{std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

SongLoudness KeptLoudness(FileStamp stamp, double lufs, double peakDb) {
    SongLoudness song{stamp, lufs, peakDb};
    if (std::isfinite(lufs)) song.lufs = std::round(lufs * 100.0) / 100.0;
    // A peak of -3.456 becomes -3.45, so the room up to the ceiling counts as 2.45 dB, not 2.456.
    if (std::isfinite(peakDb)) song.peakDb = std::ceil(peakDb * 100.0) / 100.0;
    return song;
}

LoudnessRead ReadLoudness(const StringList& lines) {
    LoudnessRead read;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view rest = lines[n];
        std::string_view size, time, lufs, peak;
        SongLoudness song;
        // The fields come off from right to left, so this order must mirror the one LoudnessLines
        // writes. The chain stops at the first failure, and the emptiness test has to precede
        // front(). A half-filled `song` is dropped with its line.
        const bool good = TakeLastField(rest, peak) && TakeLastField(rest, lufs) && TakeLastField(rest, time) &&
                          TakeLastField(rest, size) && !rest.empty() && rest.front() == '/' &&
                          ParseWhole(size, song.stamp.size) && song.stamp.size >= 0 &&
                          ParseWhole(time, song.stamp.mtimeNs) && ParseLevel(lufs, song.lufs) &&
                          ParseLevel(peak, song.peakDb);
        if (good)
            read.songs[std::string(rest)] = song;
        else
            read.ignored.push_back(std::string(kLoudnessFile) + ": line " + std::to_string(n + 1) + " ignored");
    }
    return read;
}

StringList LoudnessLines(const LoudnessTable& songs) {
    StringList lines;
    lines.reserve(songs.size());
    for (const auto& [path, song] : songs)
        lines.push_back(path + "~" + std::to_string(song.stamp.size) + "~" + std::to_string(song.stamp.mtimeNs) + "~" +
                        LevelText(song.lufs) + "~" + LevelText(song.peakDb));
    return lines;
}

double LevelGainDb(const SongLoudness& song, double targetLufs) {
    // Silence (and sound too faint to pass the measure's gate) has no loudness to bring
    // anywhere.
    if (!std::isfinite(song.lufs) || !std::isfinite(song.peakDb)) return 0.0;
    // With a target of -18, a song at -23 with its peak at -3 wants +5 dB but has room for +2, so
    // it gets +2. A song at -10 with its peak at -0.5 gets -8.
    return std::min(targetLufs - song.lufs, kPeakCeilingDbfs - song.peakDb);
}

float LinearGain(double db) { return db == 0.0 ? 1.0f : float(std::pow(10.0, db / 20.0)); }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A song directly under the root gives an empty string, as does a path without "/", so
    // OrderByFolderUse puts both in one group.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> OrderByFolderUse(const std::vector<std::string>& paths,
                                          const std::function<std::int64_t(const std::string&)>& lastUse,
                                          const std::vector<std::string>& recentFolders) {
    struct Folder {
        std::size_t first = 0;   // order of first appearance
        std::size_t recent = 0;  // place in recentFolders + 1; 0: not there
        // The lowest value, so that the first song's time replaces it even when that time is
        // negative.
        std::int64_t use = std::numeric_limits<std::int64_t>::min();
        std::vector<std::size_t> songs;
    };
    std::unordered_map<std::string, Folder> folders;
    // Pointers into the map stay valid while it grows, because unordered_map does not move its
    // elements when it rehashes.
    std::vector<Folder*> order;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto [at, added] = folders.try_emplace(FolderOf(paths[i]));
        Folder& folder = at->second;
        if (added) {
            folder.first = order.size();
            order.push_back(&folder);
        }
        folder.use = std::max(folder.use, lastUse(paths[i]));
        folder.songs.push_back(i);
    }
    // A folder named twice keeps its earlier, more recent place, and names without songs in
    // `paths` are skipped. The names must be spelled as FolderOf gives them, without a final "/".
    for (std::size_t r = 0; r < recentFolders.size(); ++r)
        if (auto at = folders.find(recentFolders[r]); at != folders.end() && at->second.recent == 0)
            at->second.recent = r + 1;
    // `first` differs for every folder, so no two compare equal and the result is fixed although
    // std::sort is not stable.
    std::sort(order.begin(), order.end(), [](const Folder* a, const Folder* b) {
        if ((a->recent != 0) != (b->recent != 0)) return a->recent != 0;
        if (a->recent != b->recent) return a->recent < b->recent;
        if (a->use != b->use) return a->use > b->use;
        return a->first < b->first;
    });
    std::vector<std::string> ordered;
    ordered.reserve(paths.size());
    for (const Folder* folder : order)
        for (std::size_t i : folder->songs) ordered.push_back(paths[i]);
    return ordered;
}

} // namespace lyrimo
