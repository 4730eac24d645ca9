// The player on the null device, driven by a small program taken from the input.
//
// Input: a header byte (bit 0: the file kind, even MP3 and odd WAVE; bits 1-4: the number
// of commands less one; bit 5: the device on a fixed schedule, which plays silence when
// the sound is late instead of waiting for it), then one byte per command (low 4 bits the
// command, high 4 bits its argument), then the sound file. The commands: play, move the
// device clock (three sizes), write the position (in range, out of range, where it is),
// stop, close, open again, change the volume, change the key, run the event loop, and
// (rarely) make the player again.
//
// A command that does not return within a few seconds is a finding (the watchdog stops
// the run and names it), like a crash; so are:
// - a position outside 0..TrackLength, or one that steps back without a position write,
//   an Open or a Close; Stop and SetKey leave it where it is; a position write reads back
//   as the first frame at or after it; a refused one changes nothing;
// - a notification that reaches OnNotify other than through the poster's event loop, or
//   while a play runs, or twice for one play, or more notifications than plays;
// - a player that says it is open, playing or at a key other than what its commands left.
//
// The player, its worker thread and the device are made once per process (the player's
// buffers are megabytes, costly to map afresh under ASan) and reset at the start of each
// input: closed, at key 0 and full volume; its key changers are kept in a pool. Notifications are counted over the life of the
// player: its worker may post the end of the previous input's play while this one runs.

#include "fuzz_support.h"
#include "platform/wave_volume.h"
#include "player/media_error.h"
#include "player/media_player.h"
#include "player/null_sound_device.h"
#include "player/pitch_shift.h"
#include "player/sound_decoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace lyrimo;
using Clock = std::chrono::steady_clock;

// --- the watchdog: every command returns within kCommandLimit ---------------------

constexpr auto kCommandLimit = std::chrono::seconds(4);
std::atomic<std::int64_t> g_commandSince{0};  // steady-clock ns; 0: no command runs
std::atomic<const char*> g_command{""};

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void StartWatchdog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const std::int64_t since = g_commandSince.load();
                if (since != 0 && NowNs() - since > std::chrono::nanoseconds(kCommandLimit).count()) {
                    std::fprintf(stderr, "player_fuzz: %s did not return within %lld s (a hang)\n", g_command.load(),
                                 static_cast<long long>(kCommandLimit.count()));
                    std::abort();
                }
            }
        }).detach();
    });
}

// Runs `call` as the command `name` under the watchdog.
template <typename Call>
void Watched(const char* name, Call&& call)
{
    g_command = name;
    g_commandSince = NowNs();
    struct Done {
        ~Done() { g_commandSince = 0; }
    } done;
    call();
}

// --- the event loop the poster queues on ---------------------------------------

std::mutex g_queueMutex;
std::deque<std::function<void()>> g_queue;
bool g_inEventLoop = false;  // the controlling thread runs a queued call

// Counted over the life of the player (see the top).
long g_plays = 0;          // Plays that returned (each asks for one notification)
long g_ran = 0;            // posted calls the event loop ran
long g_notified = 0;       // of those, the ones that reached OnNotify
long g_keyFailures = 0;    // and the ones that reached OnKeyFailed
long g_sincePlay = 0;      // OnNotify calls since the last Play or Open began

void RunEventLoop()
{
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(g_queueMutex);
            if (g_queue.empty())
                return;
            call = std::move(g_queue.front());
            g_queue.pop_front();
        }
        g_inEventLoop = true;
        call();
        g_inEventLoop = false;
        ++g_ran;
    }
}

// --- key changers, kept for the next key change ---------------------------------

// The real shifter, handed back to a pool when the player lets it go: making one costs
// more than most inputs (its buffers are fresh mappings under ASan), and Start begins a
// new stream in it, forgetting all that was fed before.
class PooledShifter : public PitchShifter {
public:
    PooledShifter(int rate, int channels, std::unique_ptr<PitchShifter> inner)
        : rate_(rate), channels_(channels), inner_(std::move(inner))
    {
    }
    ~PooledShifter() override;

    static std::unique_ptr<PitchShifter> Make(int rate, int channels);

    void Start(int semitones) override { inner_->Start(semitones); }
    void Feed(const float* in, long frames) override { inner_->Feed(in, frames); }
    void Finish() override { inner_->Finish(); }
    long Take(float* out, long maxFrames) override { return inner_->Take(out, maxFrames); }
    bool Done() const override { return inner_->Done(); }

private:
    struct Kept {
        int rate, channels;
        std::unique_ptr<PitchShifter> shifter;
    };
    static inline std::mutex poolMutex_;
    static inline std::vector<Kept> pool_;

    const int rate_, channels_;
    std::unique_ptr<PitchShifter> inner_;
};

PooledShifter::~PooledShifter()
{
    std::lock_guard lock(poolMutex_);
    if (pool_.size() < 4)
        pool_.push_back({rate_, channels_, std::move(inner_)});
}

std::unique_ptr<PitchShifter> PooledShifter::Make(int rate, int channels)
{
    {
        std::lock_guard lock(poolMutex_);
        for (auto it = pool_.begin(); it != pool_.end(); ++it) {
            if (it->rate == rate && it->channels == channels) {
                auto shifter = std::make_unique<PooledShifter>(rate, channels, std::move(it->shifter));
                pool_.erase(it);
                return shifter;
            }
        }
    }
    return std::make_unique<PooledShifter>(rate, channels, MakePitchShifter(rate, channels));
}

// --- the player ----------------------------------------------------------------

struct OpenedSound {
    int rate = 0;
    long long length = 0;
};

struct Rig {
    std::shared_ptr<NullSoundDevice> device = std::make_shared<NullSoundDevice>();
    // The input's sound file. The player reads it from memory: its opener takes only the
    // extension of the name it is given (the file itself would cost system calls).
    std::vector<std::uint8_t> file;
    OpenedSound opened;  // what the last Open found (the opener reports it)
    std::unique_ptr<MediaPlayer> player;

    // Makes the player afresh: the one before is gone (its worker joined) and its
    // posted calls have run (to nothing) before the counts start again.
    void Make()
    {
        player.reset();
        RunEventLoop();
        g_plays = g_ran = g_notified = g_keyFailures = g_sincePlay = 0;
        player = std::make_unique<MediaPlayer>(device, nullptr, [this](const std::string& path) {
            auto decoder = OpenSoundDecoderFromMemory(path, file.data(), file.size());
            opened = {decoder->Rate(), decoder->Length()};
            return decoder;
        });
        player->SetNotifyPoster([](std::function<void()> call) {
            std::lock_guard lock(g_queueMutex);
            g_queue.push_back(std::move(call));
        });
        player->OnNotify = [this] {
            FUZZ_CHECK(g_inEventLoop);
            FUZZ_CHECK(!player->IsPlaying());
            FUZZ_CHECK(++g_sincePlay <= 1);
            ++g_notified;
        };
        player->OnKeyFailed = [](const std::string& reason) {
            FUZZ_CHECK(g_inEventLoop);
            FUZZ_CHECK(!reason.empty());
            ++g_keyFailures;
        };
        player->SetTimeFormatMilliseconds();
        player->SetPitchShifterMaker(PooledShifter::Make);
    }
};

Rig& TheRig()
{
    static Rig* rig = [] {
        auto* made = new Rig;  // lives as long as the process: its worker may still post
        made->Make();
        return made;
    }();
    return *rig;
}

// Moves the device clock by `frames` in pieces of a few device periods, keeping nothing of
// what it plays. Between pieces the device lets go of its lock, as a real one does between
// callbacks, so the player's worker can pause it at the song's end (one long call would
// pull silence for the rest of the span).
void Advance(NullSoundDevice& device, long frames)
{
    constexpr long kPiece = 2048;
    while (frames > 0) {
        const long n = std::min(frames, kPiece);
        device.Skip(n);
        frames -= n;
    }
}

// Every notification posted so far (each posted call that did not tell of a key change
// failing) belongs to a play of its own.
void CheckNotificationCounts()
{
    FUZZ_CHECK(g_ran - g_keyFailures <= g_plays);
    FUZZ_CHECK(g_notified <= g_ran - g_keyFailures);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t commands = 1 + ((data[0] >> 1) & 15);
    if (size < 1 + commands)
        return 0;
    StartWatchdog();
    Rig& rig = TheRig();
    const std::string path = data[0] % 2 == 0 ? "song.mp3" : "song.wav";

    // Reset: nothing open, key 0, full volume, an empty event loop.
    Watched("Close", [&] { rig.player->Close(); });
    rig.player->SetKey(0);
    RunEventLoop();
    CheckNotificationCounts();
    waveOutSetVolume(kFullWaveVolume);
    rig.device->SetFixedSchedule((data[0] & 0x20) != 0);
    rig.file.assign(data + 1 + commands, data + size);  // nothing reads the last input's now
    rig.player->FileName = path;

    MediaPlayer* player = rig.player.get();
    const auto open = [&] {
        g_sincePlay = 0;
        bool opened = true;
        try {
            Watched("Open", [&] { player->Open(); });
        } catch (const MediaError&) {
            opened = false;
            FUZZ_CHECK(!player->ErrorMessage().empty());
        }
        FUZZ_CHECK(player->IsOpen() == opened);
        FUZZ_CHECK(!player->IsPlaying());
        FUZZ_CHECK(player->Position() == 0);
        if (opened)
            FUZZ_CHECK(player->TrackLength() == long(rig.opened.length * 1000 / rig.opened.rate));
        else
            FUZZ_CHECK(player->TrackLength() == 0);
    };
    open();

    long last = player->Position();  // where the position stood after the last command
    for (std::size_t i = 0; i < commands; ++i) {
        const std::uint8_t command = data[1 + i];
        const int arg = command >> 4;
        const bool wasOpen = player->IsOpen();
        const bool wasPlaying = player->IsPlaying();  // the worker may end it meanwhile
        const int rate = wasOpen ? rig.opened.rate : 44100;
        bool moved = false;  // the position may have been set anywhere
        bool still = false;  // the position stays where it was
        try {
            switch (command & 15) {
            case 0:
            case 13:
                g_sincePlay = 0;
                Watched("Play", [&] { player->Play(); });
                ++g_plays;
                FUZZ_CHECK(wasOpen);
                break;
            case 1:
            case 14:
                still = !wasPlaying;
                Watched("Advance", [&] { Advance(*rig.device, long(arg) * 997 + 1); });
                break;
            case 6:
                still = !wasPlaying;
                Watched("Advance", [&] { Advance(*rig.device, long(arg) * std::max(rate / 4, 1) + 1); });
                break;
            case 11:
                still = !wasPlaying;
                Watched("Advance", [&] { Advance(*rig.device, long(arg) * 37 + 1); });
                break;
            case 2:
            case 15: {
                const long ms = (command & 15) == 2 ? player->TrackLength() * arg / 15 : player->Position();
                moved = true;
                Watched("SetPosition", [&] { player->SetPosition(ms); });
                FUZZ_CHECK(wasOpen);
                // The first frame at or after ms, read back in milliseconds.
                const long long frame = (static_cast<long long>(ms) * rate + 999) / 1000;
                FUZZ_CHECK(player->Position() == long(std::min(frame, rig.opened.length) * 1000 / rate));
                break;
            }
            case 9: {
                const long ms = arg % 2 == 0 ? -1 - arg : player->TrackLength() + 1 + arg;
                bool refused = false;
                try {
                    Watched("SetPosition", [&] { player->SetPosition(ms); });
                } catch (const MediaError&) {
                    refused = true;
                }
                FUZZ_CHECK(refused);
                FUZZ_CHECK(!player->ErrorMessage().empty());
                FUZZ_CHECK(player->Position() == last);
                break;
            }
            case 3:
                Watched("Stop", [&] { player->Stop(); });
                FUZZ_CHECK(!player->IsPlaying());
                FUZZ_CHECK(player->Position() == last);
                break;
            case 4:
                moved = true;
                Watched("Close", [&] { player->Close(); });
                FUZZ_CHECK(!player->IsOpen() && !player->IsPlaying());
                FUZZ_CHECK(player->Position() == 0 && player->TrackLength() == 0);
                break;
            case 5:
                moved = true;
                open();
                break;
            case 7:
                waveOutSetVolume(std::uint32_t(arg) * 0x11111111u);
                break;
            case 8: {
                const int key = arg - 8;
                Watched("SetKey", [&] { player->SetKey(key); });
                FUZZ_CHECK(player->Key() == std::clamp(key, kMinKey, kMaxKey));
                FUZZ_CHECK(player->Position() == last);
                break;
            }
            case 10:
                RunEventLoop();
                break;
            case 12:
                if (arg != 15) {  // made again rarely: a new player maps megabytes afresh
                    Watched("SetKey", [&] { player->SetKey(arg - 8); });
                    FUZZ_CHECK(player->Key() == std::clamp(arg - 8, kMinKey, kMaxKey));
                    FUZZ_CHECK(player->Position() == last);
                    break;
                }
                [[fallthrough]];
            default: {
                // A player made again (and its worker joined); the new one opens the file.
                moved = true;
                const int key = player->Key();
                Watched("~MediaPlayer", [&] { rig.Make(); });
                player = rig.player.get();
                player->FileName = path;
                player->SetKey(key);
                open();
                break;
            }
            }
        } catch (const MediaError&) {
            FUZZ_CHECK(!player->ErrorMessage().empty());
            moved = true;  // a seek the file refused leaves the position where it went
        }
        const long position = player->Position();
        FUZZ_CHECK(position >= 0);
        if (player->IsOpen())
            FUZZ_CHECK(position <= player->TrackLength());
        else
            FUZZ_CHECK(position == 0);
        if (!moved)
            FUZZ_CHECK(position >= last);
        if (still)
            FUZZ_CHECK(position == last);
        last = position;
        CheckNotificationCounts();
    }
    Watched("Close", [&] { player->Close(); });
    RunEventLoop();
    CheckNotificationCounts();
    waveOutSetVolume(kFullWaveVolume);
    return 0;
}
