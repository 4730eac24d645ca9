#pragma once
// The loudness worker: measures songs in the background, at the lowest priority, and
// keeps the measurements in "loudness.dat".
//
// What is measured first: the songs chosen (the latest first), then those of the sets
// and of the enqueued list, then the rest of the library, the songs of the most
// recently used folders first. A song already measured whose file has kept its size
// and time, a song whose file is not there, and one that failed to measure in this run
// are passed over. While the show is busy (a song plays) the worker stops where it is,
// within one chunk of sound, and goes on from there when it is idle again.
//
// Threads: every member is called from one controlling thread; none of them waits for
// the worker beyond a short lock that the worker never holds over file work.

#include "library/levelling.h"
#include "library/list_file.h"
#include "player/loudness_meter.h"
#include "player/sound_decoder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lyrimo {

class LoudnessWorker {
public:
    struct Options {
        std::string appDir; // holds "loudness.dat"; ends in "/"
        // Reads a song's sound (a test brings its own).
        std::function<std::unique_ptr<SoundDecoder>(const std::string&)> openDecoder = OpenSoundDecoder;
        // The saves' file system (the system's when null).
        SaveFileSystem* saveFs = nullptr;
        // A song file's last use, for the library's order: its access time unless given.
        std::function<std::int64_t(const std::string&)> lastUse;
        // The least time between two saves while measuring goes on; the last
        // measurement before the worker runs out of work is saved at once.
        std::chrono::milliseconds saveEvery{5000};
    };

    // Reads "loudness.dat" (see ReadLog) and starts the worker thread.
    explicit LoudnessWorker(Options options);
    // Returns as soon as the worker has left the chunk in hand: a song half measured is
    // given up, and measurements not saved yet are made again next time.
    ~LoudnessWorker();
    LoudnessWorker(const LoudnessWorker&) = delete;
    LoudnessWorker& operator=(const LoudnessWorker&) = delete;

    // The lines of "loudness.dat" left out ("loudness.dat: line <n> ignored").
    const std::vector<std::string>& ReadLog() const { return readLog_; }

    // The songs of the ten sets and of the enqueued list (replacing those given before).
    void SetListed(std::vector<std::string> paths);
    // A song chosen: measured before anything else, and its folder counts as used.
    void Choose(const std::string& path);
    // The library's song paths (replacing those given before).
    void SetLibrary(std::vector<std::string> paths);
    // True while a song plays: the worker stops at once and waits.
    void SetBusy(bool busy);

    // The measurement of `path` when its file still has the size and time measured.
    std::optional<SongLoudness> Find(const std::string& path) const;

    // What the worker is doing, for tests and benchmarks.
    struct Progress {
        std::uint64_t chunks = 0;    // chunks of sound measured since the start
        std::size_t measured = 0;    // songs measured since the start
        bool stopped = false;        // waiting because the show is busy
        bool idle = false;           // nothing left to measure
        std::string current;         // the song being measured
    };
    Progress Look() const;
    // Waits until `done(Look())` holds, at most `limit`; returns whether it did.
    bool WaitUntil(const std::function<bool(const Progress&)>& done, std::chrono::milliseconds limit) const;

private:
    void Run();
    // The next song to measure and its stamp; false when there is none. Takes `lock`'s
    // mutex, letting it go for file work.
    bool NextSong(std::unique_lock<std::mutex>& lock, std::string& path, FileStamp& stamp);
    // Measures `path`; nothing when given up or unreadable (`failed` then says so).
    std::optional<LoudnessMeasure> Measure(const std::string& path, bool& failed);
    bool Step(); // between chunks: false to give up, waits while busy
    void SaveNow(std::unique_lock<std::mutex>& lock);
    void WorkCame(); // under the lock
    std::string ScratchFolder();

    Options options_;
    std::vector<std::string> readLog_;
    std::string storePath_;
    std::string scratch_; // private folder for the sound of zipped songs; made when needed

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    LoudnessTable table_;
    std::vector<std::string> chosen_;       // latest last
    std::vector<std::string> recentFolders_; // latest first
    std::vector<std::string> listed_;
    std::size_t listedNext_ = 0;
    std::vector<std::string> library_;      // as given
    std::uint64_t libraryGiven_ = 0;        // counts SetLibrary
    std::vector<std::string> libraryOrder_; // as measured; made when reached
    bool libraryOrdered_ = false;
    std::size_t libraryNext_ = 0;
    std::map<std::string, std::int64_t> lastUses_; // read once per song, for the order
    std::uint64_t work_ = 0;                // counts the calls that bring work
    std::vector<std::pair<std::string, FileStamp>> failed_;
    bool busy_ = false;
    bool quit_ = false;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point lastSave_{};
    Progress progress_;
    std::thread thread_;
};

} // namespace lyrimo
