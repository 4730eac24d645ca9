// Library benchmarks. Figures (stdout, "name value"):
//   build-100k-ms      the library build over 100,000 songs in 5,000 folders (median)
//   find-sort-100k-ms  `find ROOT -type f -iname '*.mp3' | sort -f` on the same tree (median)
//   build-vs-find      their ratio (goal <= 1.5)
//   sort-100k-ms       sorting the 100,000 entries alone (median)
//   search-100k-ms     one search over the 100,000 entries (median of a mix, goal <= 10)
// The tree is made under /tmp once per run and removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "library/library_build.h"
#include "library/song_search.h"
#include "library/song_sort.h"
#include "bench/library/library_tree.h"

using namespace lyrimo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    std::string root = "/tmp/lyrimo-bench-XXXXXX";
    if (!::mkdtemp(root.data())) return 1;
    const std::string tree = root + "/tree", app = root + "/app";
    std::filesystem::create_directory(tree);
    std::filesystem::create_directory(app);
    std::mt19937 rng(12345);
    const auto made = Clock::now();
    const std::size_t songs = bench::MakeTree(tree, rng);
    std::fprintf(stderr, "tree: %zu songs, made in %.0f ms\n", songs, Ms(Clock::now() - made));

    BuildOptions options;
    options.folder = tree;
    options.includeSubFolders = true;
    options.appDir = app;
    const std::string find = "find '" + tree + "' -type f -iname '*.mp3' | LC_ALL=en_US.UTF-8 sort -f > /dev/null";

    // Warm caches with one run of each, then alternate.
    BuildResult result = BuildLibrary(options);
    if (std::system(find.c_str()) != 0) std::fprintf(stderr, "find | sort failed\n");
    std::vector<double> build, peer;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = Clock::now();
        result = BuildLibrary(options);
        build.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        if (std::system(find.c_str()) != 0) std::fprintf(stderr, "find | sort failed\n");
        peer.push_back(Ms(Clock::now() - t0));
    }
    std::fprintf(stderr, "build: %zu songs, %zu folders, %zu messages\n", result.pathList.size(),
                 result.scanDirs.size() + 1, result.messages.size());

    std::vector<double> sort;
    for (int r = 0; r < kRounds; ++r) {
        StringList entries = result.aliasList;
        std::shuffle(entries.begin(), entries.end(), rng);
        const auto t0 = Clock::now();
        SortAliasList(entries);
        sort.push_back(Ms(Clock::now() - t0));
    }

    // A mix of searches: a common word (about 18% of the songs), a rarer pair of words,
    // one artist, and a text that matches nothing. One warm-up search first.
    const char* const queries[] = {"o'clock", "river rain", "artist 42.", "zzzz"};
    const TextList library = result.aliasList; // held as the window holds it
    SearchLibrary(library, queries[0]);
    std::vector<double> search;
    for (int r = 0; r < 9; ++r) {
        for (const char* q : queries) {
            const auto t0 = Clock::now();
            const std::size_t found = SearchLibrary(library, q).size();
            search.push_back(Ms(Clock::now() - t0));
            if (r == 0) std::fprintf(stderr, "search \"%s\": %zu found, %.2f ms\n", q, found, search.back());
        }
    }

    std::filesystem::remove_all(root);

    std::printf("build-100k-ms %.1f\n", Median(build));
    std::printf("find-sort-100k-ms %.1f\n", Median(peer));
    std::printf("build-vs-find %.2f\n", Median(build) / Median(peer));
    std::printf("sort-100k-ms %.1f\n", Median(sort));
    std::printf("search-100k-ms %.2f\n", Median(search));
    return 0;
}
