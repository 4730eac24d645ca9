#pragma once
// The priorities of the sound's threads. Where the system allows it, the device's
// audio thread runs at real-time priority and the decoding worker above the normal
// one, so that busy programs at the normal priority do not break the sound up; where
// it does not, the sound plays on as it is and the log says which priority it has.

#include <atomic>
#include <memory>
#include <string>

namespace lyrimo {

// What a thread runs at, as the system reports it.
struct ThreadPriority {
    bool realTime = false;  // a real-time policy (round-robin or first-in first-out)
    int priority = 0;       // its real-time priority
    int nice = 0;           // its nice value otherwise
};

// What thread `tid` (a kernel thread id of this process) runs at now.
ThreadPriority ReadThreadPriority(long tid);
// The thread id of the calling thread.
long CurrentThreadId();

// The log line that tells what the audio thread and the decoding worker run at.
std::string DescribeSoundPriorities(const ThreadPriority& audio, const ThreadPriority& decoding);

// The requests to the system, behind a seam: tests run as root, where every request is
// granted, and have them refused here.
class PriorityRequests {
public:
    virtual ~PriorityRequests() = default;
    // Asks for real-time scheduling of the audio thread `tid`; true when granted.
    virtual bool RealTime(long tid) = 0;
    // Asks for a nice value below 0 for the decoding worker `tid`; true when granted.
    virtual bool AboveNormal(long tid) = 0;
    // Writes one line to the log.
    virtual void Log(const std::string& line) = 0;

    // Writes `line` unless a line was written through this object before.
    void LogOnce(const std::string& line)
    {
        if (!logged_.exchange(true))
            Log(line);
    }

private:
    std::atomic<bool> logged_{false};
};

// The system's: the scheduler's own calls (allowed with CAP_SYS_NICE or an rtprio /
// nice limit), else rtkit over D-Bus (through SDL); the log is stderr. One for the
// whole process, so the line is written once.
std::shared_ptr<PriorityRequests> SystemPriorityRequests();

} // namespace lyrimo
