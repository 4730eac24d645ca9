// Extraction speed of a zipped song against Info-ZIP's unzip on the same archive.
//
// Prints on stdout:
//   unzip-song-ms    median time of UnzipSong (empty the folder, extract, look for the song)
//   unzip-cli-ms     median time of "unzip -o -q archive -d folder"
//   unzip-vs-unzip   the ratio of the two (ours / theirs; below 1 is faster)
// The archive holds a 20 MB member of incompressible bytes (as an MP3 is) and a
// CD+G-sized member. Runs alternate between the two so both see the same machine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

#include "library/unzip_song.h"

extern char** environ;

namespace {

void AddMember(zipFile zip, const char* name, const std::string& data) {
    zip_fileinfo fi{};
    zipOpenNewFileInZip(zip, name, &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(zip);
}

std::string Bytes(std::size_t size, std::uint32_t seed, bool compressible) {
    std::string s(size, '\0');
    std::uint64_t x = seed;
    for (auto& c : s) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>(compressible ? ((x >> 60) & 3) : (x >> 56));
    }
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int RunUnzip(const std::string& archive, const std::string& folder) {
    std::vector<std::string> args = {"unzip", "-o", "-q", archive, "-d", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    std::string root = (fs::temp_directory_path() / "lyrimo-zip-bench-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    const std::string appDir = root + "/app/";
    const std::string cliFolder = root + "/cli";
    fs::create_directories(appDir + "ziptmp");
    fs::create_directories(cliFolder);
    const std::string archive = root + "/Song.zip";
    {
        zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
        AddMember(zip, "Song.mp3", Bytes(20 * 1000 * 1000, 7, false));
        AddMember(zip, "Song.cdg", Bytes(24 * 300 * 240, 9, true));
        zipClose(zip, nullptr);
    }

    constexpr int kRuns = 9;
    std::vector<double> ours, theirs;
    int status = 0;
    for (int i = 0; i < kRuns + 1; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = lyrimo::UnzipSong(archive, appDir);
        const auto t1 = std::chrono::steady_clock::now();
        const int cli = RunUnzip(archive, cliFolder);
        const auto t2 = std::chrono::steady_clock::now();
        if (r.songPath.empty() || r.waited || cli != 0) {
            std::fprintf(stderr, "zip_bench: extraction failed (unzip exit %d)\n", cli);
            status = 1;
            break;
        }
        if (i == 0) continue; // warm-up
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    fs::remove_all(root);
    if (status != 0) return status;
    const double a = Median(ours), b = Median(theirs);
    std::printf("unzip-song-ms %.2f\n", a);
    std::printf("unzip-cli-ms %.2f\n", b);
    std::printf("unzip-vs-unzip %.3f\n", a / b);
    return 0;
}
