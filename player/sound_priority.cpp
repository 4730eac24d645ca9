/*
 * Raises and reads the scheduling of single threads by kernel thread id. A request tries the
 * scheduler's own call first and turns to SDL only when that is refused, so false means both
 * failed. What a thread ends up with is read back from the kernel, and two such readings become
 * one log line.
 */
#include "player/sound_priority.h"

#include <SDL.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lyrimo {
namespace {

// Below PulseAudio's own real-time priority (5 by default), so the sound server still
// comes first, and above every thread at the normal priority.
constexpr int kAudioRealTimePriority = 4;
constexpr int kDecodingNice = -10;

class SystemRequests : public PriorityRequests {
public:
    bool RealTime(long tid) override
    {
        sched_param param{};
        param.sched_priority = kAudioRealTimePriority;
        // The reset flag keeps threads that the audio thread creates from inheriting real time.
        if (sched_setscheduler(pid_t(tid), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
            return true;
        // rtkit hands out real-time priority to desktop users who have no limit of
        // their own; SDL talks to it over the system bus.
        return SDL_LinuxSetThreadPriorityAndPolicy(tid, SDL_THREAD_PRIORITY_LOW, SCHED_RR) == 0;
    }
    bool AboveNormal(long tid) override
    {
        // On Linux a thread id here changes that thread alone, not the whole process.
        if (setpriority(PRIO_PROCESS, id_t(tid), kDecodingNice) == 0)
            return true;
        return SDL_LinuxSetThreadPriority(tid, kDecodingNice) == 0;
    }
    void Log(const std::string& line) override { std::fprintf(stderr, "lyrimo: %s\n", line.c_str()); }
};

std::string NiceText(int nice) { return nice == 0 ? "normal priority" : "nice " + std::to_string(nice); }

} // namespace

ThreadPriority ReadThreadPriority(long tid)
{
    ThreadPriority p;
    const int policy = sched_getscheduler(pid_t(tid));
    sched_param param{};
    // The kernel reports the reset flag within the policy, so it is masked off before comparing. A
    // failed call's -1 matches neither policy.
    if ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO || (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR) {
        p.realTime = sched_getparam(pid_t(tid), &param) == 0;
        p.priority = param.sched_priority;
    }
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure, which
    // reads as 0.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    p.nice = errno == 0 ? nice : 0;
    return p;
}

long CurrentThreadId() { return long(gettid()); }

std::string DescribeSoundPriorities(const ThreadPriority& audio, const ThreadPriority& decoding)
{
    // Nice 0 and -10 give "the sound runs at normal priority (the system allows it no real-time
    // priority); its decoding at nice -10".
    std::string line = audio.realTime ? "the sound runs at real-time priority " + std::to_string(audio.priority)
                                      : "the sound runs at " + NiceText(audio.nice)
                                            + " (the system allows it no real-time priority)";
    line += decoding.realTime ? "; its decoding at real-time priority " + std::to_string(decoding.priority)
                              : "; its decoding at " + NiceText(decoding.nice);
    return line;
}

std::shared_ptr<PriorityRequests> SystemPriorityRequests()
{
    static const std::shared_ptr<PriorityRequests> system = std::make_shared<SystemRequests>();
    return system;
}

} // namespace lyrimo
