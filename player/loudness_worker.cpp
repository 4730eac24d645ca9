#include "player/loudness_worker.h"

#include "library/dir_search.h"
#include "library/unzip_song.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace lyrimo {
namespace {

// The worker's thread runs only when nothing else wants the CPU, and reads the disk
// only when nothing else does. Each step is best effort: an unprivileged process may
// always lower its own priority, and a kernel without the idle class keeps nice 19.
void LowestPriority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    sched_param param{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param);
    constexpr int kIoprioWhoProcess = 1;
    constexpr int kIoprioClassIdle = 3;
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, ::gettid(), kIoprioClassIdle << 13);
}

std::int64_t AccessTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_atim.tv_sec) * 1'000'000'000 + st.st_atim.tv_nsec;
}

} // namespace

LoudnessWorker::LoudnessWorker(Options options) : options_(std::move(options)) {
    storePath_ = options_.appDir + kLoudnessFile;
    if (!options_.lastUse) options_.lastUse = AccessTime;
    StringList lines;
    if (LoadListFile(storePath_, lines).ok) {
        LoudnessRead read = ReadLoudness(lines);
        table_ = std::move(read.songs);
        readLog_ = std::move(read.ignored);
    }
    thread_ = std::thread([this] { Run(); });
}

LoudnessWorker::~LoudnessWorker() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (!scratch_.empty()) {
        ClearOrdinaryFiles(scratch_);
        ::rmdir(scratch_.c_str());
    }
}

void LoudnessWorker::WorkCame() {
    ++work_;
    // Not idle from now on: a look right after the call that brought work must not see
    // the idle of before, which the worker clears only once it wakes.
    progress_.idle = false;
}

void LoudnessWorker::SetListed(std::vector<std::string> paths) {
    {
        std::lock_guard lock(mutex_);
        listed_ = std::move(paths);
        listedNext_ = 0;
        WorkCame();
    }
    changed_.notify_all();
}

void LoudnessWorker::Choose(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        chosen_.push_back(path);
        const std::string folder = FolderOf(path);
        if (recentFolders_.empty() || recentFolders_.front() != folder) {
            std::erase(recentFolders_, folder);
            recentFolders_.insert(recentFolders_.begin(), folder);
            libraryOrdered_ = false; // the rest of the library goes in the new order
        }
        WorkCame();
    }
    changed_.notify_all();
}

void LoudnessWorker::SetLibrary(std::vector<std::string> paths) {
    {
        std::lock_guard lock(mutex_);
        library_ = std::move(paths);
        ++libraryGiven_;
        libraryOrdered_ = false;
        WorkCame();
    }
    changed_.notify_all();
}

void LoudnessWorker::SetBusy(bool busy) {
    {
        std::lock_guard lock(mutex_);
        busy_ = busy;
    }
    changed_.notify_all();
}

std::optional<SongLoudness> LoudnessWorker::Find(const std::string& path) const {
    const std::optional<FileStamp> stamp = StampOf(path);
    if (!stamp) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = table_.find(path);
    if (found == table_.end() || !(found->second.stamp == *stamp)) return std::nullopt;
    return found->second;
}

LoudnessWorker::Progress LoudnessWorker::Look() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

bool LoudnessWorker::WaitUntil(const std::function<bool(const Progress&)>& done,
                               std::chrono::milliseconds limit) const {
    // Woken by every change of state; the chunks are counted without waking anyone,
    // so it looks again now and then as well.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!done(progress_)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
    }
    return true;
}

void LoudnessWorker::Run() {
    LowestPriority();
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (busy_) {
            progress_.stopped = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !busy_ || quit_; });
            progress_.stopped = false;
            changed_.notify_all();
            continue;
        }
        std::string path;
        FileStamp stamp;
        const std::uint64_t work = work_;
        if (!NextSong(lock, path, stamp)) {
            if (quit_ || busy_) continue;
            if (dirty_) {
                SaveNow(lock);
                continue;
            }
            if (work != work_) continue; // more came meanwhile
            progress_.idle = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return quit_ || work_ != work; });
            progress_.idle = false;
            continue;
        }
        progress_.current = path;
        changed_.notify_all();
        lock.unlock();
        bool failed = false;
        const std::optional<LoudnessMeasure> measure = Measure(path, failed);
        lock.lock();
        progress_.current.clear();
        if (measure) {
            table_[path] = KeptLoudness(stamp, measure->lufs, measure->peakDb);
            ++progress_.measured;
            dirty_ = true;
            if (std::chrono::steady_clock::now() - lastSave_ >= options_.saveEvery) SaveNow(lock);
        } else if (failed) {
            failed_.emplace_back(path, stamp);
        }
        changed_.notify_all();
    }
}

bool LoudnessWorker::NextSong(std::unique_lock<std::mutex>& lock, std::string& path, FileStamp& stamp) {
    for (;;) {
        if (quit_ || busy_) return false;
        if (!chosen_.empty()) {
            path = std::move(chosen_.back());
            chosen_.pop_back();
        } else if (listedNext_ < listed_.size()) {
            path = listed_[listedNext_++];
        } else if (!libraryOrdered_ && !library_.empty()) {
            // The order needs each song's last use: read from the files once, outside
            // the lock, and waiting while the show is busy.
            const std::uint64_t given = libraryGiven_;
            const std::vector<std::string> library = library_;
            const std::vector<std::string> recent = recentFolders_;
            std::map<std::string, std::int64_t> uses = std::move(lastUses_);
            lock.unlock();
            std::vector<std::string> order = OrderByFolderUse(library, [&](const std::string& song) {
                if (const auto found = uses.find(song); found != uses.end()) return found->second;
                {
                    std::unique_lock wait(mutex_);
                    changed_.wait(wait, [this] { return !busy_ || quit_; });
                }
                return uses[song] = options_.lastUse(song);
            });
            lock.lock();
            lastUses_ = std::move(uses);
            if (quit_) return false;
            if (given == libraryGiven_) {
                libraryOrder_ = std::move(order);
                libraryOrdered_ = true;
                libraryNext_ = 0;
            }
            continue;
        } else if (libraryOrdered_ && libraryNext_ < libraryOrder_.size()) {
            path = libraryOrder_[libraryNext_++];
        } else {
            return false;
        }
        lock.unlock();
        const std::optional<FileStamp> now = StampOf(path);
        lock.lock();
        if (!now) continue; // not there now: its line, if any, is kept as it is
        if (const auto found = table_.find(path); found != table_.end() && found->second.stamp == *now) continue;
        if (std::find(failed_.begin(), failed_.end(), std::make_pair(path, *now)) != failed_.end()) continue;
        stamp = *now;
        return true;
    }
}

bool LoudnessWorker::Step() {
    std::unique_lock lock(mutex_);
    if (busy_ && !quit_) {
        progress_.stopped = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !busy_ || quit_; });
        progress_.stopped = false;
        changed_.notify_all();
    }
    if (quit_) return false;
    ++progress_.chunks; // seen by WaitUntil's next look: no wake-up for each chunk
    return true;
}

std::optional<LoudnessMeasure> LoudnessWorker::Measure(const std::string& path, bool& failed) {
    std::string extracted;
    struct Remove {
        std::string& path;
        ~Remove() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } remove{extracted};
    try {
        std::string sound = path;
        if (IsZipName(path)) {
            // The song's ".mp3" into a folder of our own: "ziptmp" belongs to the player.
            const std::string folder = ScratchFolder();
            if (!folder.empty()) extracted = ExtractSongSound(path, folder);
            if (extracted.empty()) {
                failed = true;
                return std::nullopt;
            }
            sound = extracted;
        }
        const std::unique_ptr<SoundDecoder> decoder = options_.openDecoder(sound);
        return MeasureLoudness(*decoder, [this] { return Step(); });
    } catch (const std::exception&) {
        failed = true;
        return std::nullopt;
    }
}

void LoudnessWorker::SaveNow(std::unique_lock<std::mutex>& lock) {
    const TextList lines(LoudnessLines(table_));
    dirty_ = false;
    lastSave_ = std::chrono::steady_clock::now();
    lock.unlock();
    // A save that fails leaves the file as it was; the next measurement saves again.
    SaveListFile(storePath_, lines, options_.saveFs ? *options_.saveFs : SaveFileSystem::System());
    lock.lock();
}

std::string LoudnessWorker::ScratchFolder() {
    if (!scratch_.empty()) return scratch_;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lyrimo-level-XXXXXX";
    if (::mkdtemp(pattern.data())) scratch_ = pattern;
    return scratch_;
}

} // namespace lyrimo
