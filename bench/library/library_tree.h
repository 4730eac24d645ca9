#pragma once
// The 100,000-song tree the library benchmarks build from: 5,000 folders of 20 songs,
// each an .mp3 (or .MP3) of no content with its .cdg beside it, as in a real karaoke
// library, named from a fixed list of words.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>

namespace lyrimo::bench {

inline constexpr int kTopFolders = 50;
inline constexpr int kSubFolders = 99;        // 50 + 50 x 99 = 5,000 folders
inline constexpr int kSongsPerFolder = 20;    // 5,000 x 20 = 100,000 songs

inline void Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

inline const char* const kWords[] = {"Moon", "River", "don't", "Stop", "Co-Op", "Love", "me", "Do",
                                     "Caf\xc3\xa9", "Blue", "Night", "SUMMER", "rain", "Heart", "o'clock", "Dream"};

// Makes the tree under `root` (an existing folder); returns the number of songs.
inline std::size_t MakeTree(const std::string& root, std::mt19937& rng) {
    std::size_t songs = 0;
    auto fill = [&](const std::string& folder) {
        for (int s = 0; s < kSongsPerFolder; ++s) {
            std::string name = "SC" + std::to_string(1000 + rng() % 9000) + "-" + std::to_string(s) + " - ";
            for (int w = 0; w < 3; ++w) name += std::string(kWords[rng() % 16]) + (w < 2 ? " " : "");
            name += " - Artist " + std::to_string(rng() % 500);
            Touch(folder + "/" + name + (s % 3 ? ".mp3" : ".MP3"));
            Touch(folder + "/" + name + ".cdg");
            ++songs;
        }
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const std::string top = root + "/Disc " + std::to_string(t);
        std::filesystem::create_directory(top);
        fill(top);
        for (int s = 0; s < kSubFolders; ++s) {
            const std::string sub = top + "/vol" + std::to_string(s);
            std::filesystem::create_directory(sub);
            if (t * kSubFolders + s < kTopFolders * kSubFolders) fill(sub);
        }
    }
    return songs;
}

} // namespace lyrimo::bench
