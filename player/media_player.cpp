#include "player/media_player.h"

#include "platform/wave_volume.h"
#include "player/sound_decoder.h"
#include "player/spsc_ring.h"
#include "player/wave_recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lyrimo {
namespace {

constexpr long kChunkFrames = 4096;     // one decoding step
constexpr long kRingFrames = 1 << 16;   // about 1.5 s at 44.1 kHz; the worker keeps it full
// The sound decoded before the device may play from a new place (an Open, a seek, a
// key change): with it, a worker held up for a quarter of a second by a busy system
// still finds the device with sound to play. A third of a second of MP3 decodes in
// about a millisecond.
constexpr long kLeadMs = 350;
constexpr auto kPollWhilePlaying = std::chrono::milliseconds(4);
// How far ahead of the device a key change takes effect: time for the worker to ready
// the new key's first sound while the old key plays on.
constexpr long kKeyLeadFrames = 1024;

} // namespace

struct MediaPlayer::Impl {
    Impl(MediaPlayer& owner, std::shared_ptr<SoundDevice> dev, std::shared_ptr<SoundCaptureDevice> capture,
         SoundDecoderOpener opener)
        : self(owner), device(std::move(dev)), openDecoder(std::move(opener)), recorder(std::move(capture))
    {
        // A recording that ends by itself is told like the end of a play.
        recorder.SetFailureHandler([this] { Post(started.load()); });
    }

    MediaPlayer& self;
    const std::shared_ptr<SoundDevice> device;
    const SoundDecoderOpener openDecoder;
    WaveRecorder recorder;
    std::string openedPath;
    std::shared_ptr<int> life = std::make_shared<int>(0);  // posted calls hold it weakly

    // Controlling state; the worker takes this lock too. Lock order: state, decode.
    std::mutex state;
    std::condition_variable wake;
    bool open = false;
    // The output stream stays open from song to song while the format stays the same
    // (paused, its rings emptied), so a song starts without opening a stream; it is
    // opened again for another format, or after a recording let it go.
    bool outputOpen = false;
    SoundFormat outputFormat;  // what the open stream was opened for
    bool playing = false;
    bool notifyPending = false;
    std::uint64_t notifyStamp = 0;  // the play whose notification is pending
    bool quit = false;
    std::string error;
    // Counts the Opens and Plays that have started. A notification carries the count
    // of the play it belongs to and is dropped on delivery when a later Open or Play
    // has started meanwhile: the event loop may run queued input (a Play) before it,
    // and it must not end the song that Play started. Written on the controlling
    // thread only.
    std::atomic<std::uint64_t> started{0};
    std::mutex posterMutex;  // the poster alone: the recorder's writer posts too
    std::function<void(std::function<void()>)> poster;
    std::thread worker;

    // The decoder and the rings' producer side; held for one decoding step at a time.
    // Two rings: the callback plays from rings[playRing], the worker fills
    // rings[fillRing]. They differ only while a key change is readied.
    std::mutex decode;
    std::unique_ptr<SoundDecoder> decoder;
    std::unique_ptr<SpscRing> rings[2];  // replaced only while the device is paused or closed
    std::atomic<int> playRing{0};        // written by the callback while the device runs
    int fillRing = 0;  // changed with `decode` held (the window's thread holds `state` too)
    std::vector<float> fileBuf, deviceBuf;
    std::atomic<bool> eof{true};         // the decoder has nothing more for the fill ring
    // Frames at the head of the play ring that the device has played already (in the
    // key before a change); the callback skips them as they arrive. Written by the
    // callback, and by the controlling thread while no callback runs.
    std::atomic<long long> skipOwed{0};

    // Key change. A ring holds sound aligned with the file: the fill ring's next frame
    // to write is file frame `ringEnd`. While the device runs, a new key is readied in
    // the other ring from a file frame a little ahead of the device (`switchAt`); the
    // callback plays the old key up to that frame and the new key from it, so no
    // buffer goes silent between them.
    PitchShifterMaker makeShifter = MakePitchShifter;
    std::atomic<int> keyWanted{0};       // set by SetKey
    std::atomic<int> keyApplied{0};      // what the fill ring is filled at; under `decode`
    std::atomic<long long> switchAt{-1}; // the readied change's first frame; -1: none
    std::unique_ptr<PitchShifter> shifter;
    std::vector<float> shiftBuf;
    long long ringEnd = 0;
    bool fedAll = false;                // the decoder's end has gone into the shifter
    std::string keyFailure;             // to post to OnKeyFailed; under `decode`

    // Levelling: the gain SetGain asks for, and the one Open took for this song.
    float gainWanted = 1.0f;            // under `state`
    float gain = 1.0f;                  // under `decode`

    // Priorities: the first callback of an open stream notes its thread, and the worker
    // raises it (a request may take a round trip over D-Bus, never on the audio thread).
    std::shared_ptr<PriorityRequests> priorities = SystemPriorityRequests();  // under `state`
    std::atomic<bool> watchAudioThread{false};
    std::atomic<long> audioThread{0};
    std::uint64_t streamsOpened = 0;  // under `state`
    std::uint64_t streamRaised = 0;   // the stream whose thread was raised; worker only
    bool workerRaised = false;   // worker only

    // Set by Open while the device is closed; read on every thread.
    std::atomic<int> rate{44100};
    int fileChannels = 2;
    int deviceChannels = 2;
    std::atomic<long long> length{0};  // frames
    std::atomic<long> leadFrames{0};   // kLeadMs at the open file's rate
    std::atomic<long> delayFrames{0};

    // The clock, as a seqlock with one writer at a time: the callback while the
    // device runs, the controlling thread while it is paused.
    std::atomic<std::uint32_t> seq{0};
    std::atomic<long long> base{0};      // frame where the ring's sound begins
    std::atomic<long long> handed{0};    // frames handed to the device since `base`
    // When the last frame of sound handed was at the end of its callback's buffer, on
    // the device's clock (ns): the queue drains from then. Callbacks that hand only
    // silence leave it alone, or the sound would never be seen to leave the device.
    std::atomic<std::int64_t> handedAt{0};
    std::atomic<bool> running{false};    // the device is started
    mutable std::atomic<long long> floor{0};  // keeps Position monotonic

    // --- clock ---------------------------------------------------------------

    // Sequentially consistent throughout: cheap enough here, and it needs no fences.
    void WriteClock(long long newBase, long long newHanded, std::int64_t at)
    {
        const std::uint32_t s = seq.load();
        seq.store(s + 1);
        base.store(newBase);
        handed.store(newHanded);
        handedAt.store(at);
        seq.store(s + 2);
    }

    void ReadClock(long long& b, long long& h, std::int64_t& at) const
    {
        for (;;) {
            const std::uint32_t s1 = seq.load();
            b = base.load();
            h = handed.load();
            at = handedAt.load();
            if (!(s1 & 1) && seq.load() == s1)
                return;
        }
    }

    // Frames still queued in the device out of what has been handed to it.
    long long Queued(long long h, std::int64_t at) const
    {
        if (delayFrames <= 0 || !running.load(std::memory_order_acquire))
            return 0;
        // Rounded to the nearest frame: the clocks count nanoseconds.
        const long long played = ((device->ClockNs() - at) * rate + 500'000'000) / 1'000'000'000;
        return std::clamp<long long>(delayFrames - played, 0, h);
    }

    long long PositionFrames() const
    {
        long long b, h;
        std::int64_t at;
        ReadClock(b, h, at);
        long long pos = std::min(b + h - Queued(h, at), length.load());
        // Never step back while the clock runs: an early callback must not show.
        long long seen = floor.load(std::memory_order_relaxed);
        while (pos > seen && !floor.compare_exchange_weak(seen, pos, std::memory_order_relaxed)) {
        }
        return std::max(pos, seen);
    }

    // Resets the clock to `frame`; only while the device is paused or closed.
    void SetClock(long long frame)
    {
        WriteClock(frame, 0, device->ClockNs());
        floor.store(frame, std::memory_order_relaxed);
    }

    // --- audio thread ----------------------------------------------------------

    // Copies queued sound into the device buffer with the wave-out gains; silence
    // for whatever the ring does not hold.
    SoundDevice::Pulled Pull(float* out, int frames)
    {
        if (watchAudioThread.load(std::memory_order_relaxed) && audioThread.load(std::memory_order_relaxed) == 0)
            audioThread.store(CurrentThreadId(), std::memory_order_relaxed);
        const int ch = deviceChannels;
        const std::size_t want = std::size_t(frames) * std::size_t(ch);
        // Read the end flag first: once it is set, the ring holds all that is left.
        const bool ending = eof.load(std::memory_order_acquire);
        const long long h = handed.load();
        long long b = base.load();
        int play = playRing.load(std::memory_order_relaxed);
        SpscRing* ring = rings[play].get();
        SkipOwed(*ring, ch);
        std::size_t got = 0;
        const long long at = switchAt.load(std::memory_order_acquire);
        if (at >= 0) {
            // A new key is ready from file frame `at` on: the old key up to there.
            const long long pos = b + h;
            if (pos < at)
                got = ring->Read(out, std::min(want, std::size_t(at - pos) * std::size_t(ch)));
            const long long now = pos + static_cast<long long>(got / std::size_t(ch));
            // What has been played past `at` is skipped in the new key. The old key plays
            // on until the new ring holds that much and the lead beyond it, so that a
            // worker held up right after the switch does not leave the device dry.
            const std::size_t behind = std::size_t(std::max(0LL, now - at)) * std::size_t(ch);
            const std::size_t lead = std::size_t(leadFrames.load(std::memory_order_relaxed)) * std::size_t(ch);
            SpscRing* next = rings[1 - play].get();
            const bool ready = next->Available() >= behind + lead || (ending && next->Available() >= behind);
            if ((now >= at && ready) || ring->Available() == 0) {
                ring->Discard();
                play = 1 - play;
                ring = next;
                // Had the old ring run dry before `at`, the clock goes on to `at`. Past
                // `at`, the sound the old key played is skipped in the new one; what the
                // new ring does not hold yet is skipped as it arrives (the old ring ran
                // dry while the worker was held up, or the new key's sound ends before
                // where the old key got to), so the clock never steps back.
                const long long skipped = static_cast<long long>(ring->Skip(behind) / std::size_t(ch));
                skipOwed.store(static_cast<long long>(behind / std::size_t(ch)) - skipped, std::memory_order_relaxed);
                b += std::max(0LL, at - now);
                playRing.store(play, std::memory_order_release);
                switchAt.store(-1, std::memory_order_release);
            }
        }
        SkipOwed(*ring, ch);
        got += ring->Read(out + got, want - got);
        const std::uint32_t volume = waveOutGetVolume();
        const float left = waveVolumeLeft(volume);
        const float right = waveVolumeRight(volume);
        const float mean = 0.5f * (left + right);
        if (volume != kFullWaveVolume) {
            for (std::size_t i = 0; i < got; i += std::size_t(ch)) {
                out[i] *= left;
                out[i + 1] *= right;
                for (int c = 2; c < ch; ++c)
                    out[i + std::size_t(c)] *= mean;
            }
        }
        std::fill(out + got, out + want, 0.0f);
        const int sound = int(got / std::size_t(ch));
        if (sound > 0) {
            // The buffer's silence after the sound is queued behind it: the sound's
            // last frame is heard that much earlier than the buffer's end.
            const std::int64_t last = device->ClockNs() - std::int64_t(frames - sound) * 1'000'000'000 / rate;
            WriteClock(b, h + sound, last);
        } else if (b != base.load()) {
            WriteClock(b, h, handedAt.load());
        }
        return {sound, sound < frames && !ending};
    }

    // Drops from `ring` what the device has played already in another key, as far
    // as the ring holds it.
    void SkipOwed(SpscRing& ring, int ch)
    {
        const long long owed = skipOwed.load(std::memory_order_relaxed);
        if (owed <= 0)
            return;
        const std::size_t skipped = ring.Skip(std::size_t(owed) * std::size_t(ch));
        skipOwed.store(owed - static_cast<long long>(skipped / std::size_t(ch)), std::memory_order_relaxed);
    }

    // --- decoding --------------------------------------------------------------

    // One decoding step into the ring; caller holds `decode`. Returns whether it
    // decoded anything.
    bool DecodeStepLocked()
    {
        if (!decoder || eof.load(std::memory_order_relaxed))
            return false;
        SpscRing* ring = rings[fillRing].get();
        if (ring->FreeSpace() < std::size_t(kChunkFrames) * std::size_t(deviceChannels))
            return false;
        if (keyApplied.load(std::memory_order_relaxed) != 0)
            return ShiftStepLocked();
        const long n = decoder->Read(fileBuf.data(), kChunkFrames);
        if (n <= 0) {
            eof.store(true, std::memory_order_release);
            return false;
        }
        ApplyGainLocked(n);
        const float* src = fileBuf.data();
        if (fileChannels == 1) {
            // Mono plays on both sides, each with its own gain.
            for (long i = 0; i < n; ++i)
                deviceBuf[std::size_t(2 * i)] = deviceBuf[std::size_t(2 * i + 1)] = src[i];
            src = deviceBuf.data();
        }
        ring->Write(src, std::size_t(n) * std::size_t(deviceChannels));
        ringEnd += n;
        return true;
    }

    // The song's levelling gain on the `frames` frames just read; caller holds `decode`.
    void ApplyGainLocked(long frames)
    {
        if (gain == 1.0f)
            return;
        const std::size_t count = std::size_t(frames) * std::size_t(fileChannels);
        for (std::size_t i = 0; i < count; ++i)
            fileBuf[i] *= gain;
    }

    // Decodes until the fill ring holds the lead (or the sound ends); caller holds
    // `decode`. Through the shifter a third of a second costs tens of milliseconds,
    // which would hold up the start of the song: at a changed key one step is
    // decoded here and the worker decodes the rest at once.
    void FillLeadLocked()
    {
        const long frames = keyApplied.load(std::memory_order_relaxed) == 0 ? leadFrames.load() : kChunkFrames;
        const std::size_t lead = std::size_t(frames) * std::size_t(deviceChannels);
        while (rings[fillRing]->Available() < lead && DecodeStepLocked()) {
        }
    }

    // One decoding step through the shifter; caller holds `decode` and has checked
    // that the ring has room for a chunk.
    bool ShiftStepLocked()
    {
        try {
            long n = 0;
            if (!fedAll) {
                n = decoder->Read(fileBuf.data(), kChunkFrames);
                if (n <= 0) {
                    fedAll = true;
                    shifter->Finish();
                } else {
                    ApplyGainLocked(n);
                    const float* src = fileBuf.data();
                    if (fileChannels == 1) {
                        for (long i = 0; i < n; ++i)
                            deviceBuf[std::size_t(2 * i)] = deviceBuf[std::size_t(2 * i + 1)] = src[i];
                        src = deviceBuf.data();
                    }
                    shifter->Feed(src, n);
                }
            }
            SpscRing* ring = rings[fillRing].get();
            const long room = long(ring->FreeSpace() / std::size_t(deviceChannels));
            const long out = shifter->Take(shiftBuf.data(), std::min(room, 2 * kChunkFrames));
            ring->Write(shiftBuf.data(), std::size_t(out) * std::size_t(deviceChannels));
            ringEnd += out;
            if (shifter->Done())
                eof.store(true, std::memory_order_release);
            return n > 0 || out > 0;
        } catch (const std::exception& e) {
            // Plays on in the song's own key from the first frame not yet in the ring.
            keyFailure = e.what();
            keyApplied = 0;
            keyWanted = 0;
            shifter.reset();
            eof.store(!decoder->Seek(ringEnd), std::memory_order_release);
            return true;
        }
    }

    // Readies the shifter for a stream starting at file frame `frame` in the applied
    // key; caller holds `decode`, the decoder stands at `frame`.
    void RestartShifterLocked(long long frame)
    {
        ringEnd = frame;
        fedAll = false;
        const int key = keyApplied.load(std::memory_order_relaxed);
        if (key == 0)
            return;
        try {
            if (!shifter)
                shifter = makeShifter(rate, deviceChannels);
            shiftBuf.resize(std::size_t(2 * kChunkFrames) * std::size_t(deviceChannels));
            shifter->Start(key);
        } catch (const std::exception& e) {
            keyFailure = e.what();
            keyApplied = 0;
            keyWanted = 0;
            shifter.reset();
        }
    }

    bool KeyChangePending() const
    {
        return open && keyWanted.load() != keyApplied.load(std::memory_order_relaxed);
    }

    // Brings the sound to the wanted key. Paused: drops what is decoded and decodes
    // again from the frame the device is at. Running: readies the new key in the
    // other ring, for the callback to switch to. Returns false while the callback has
    // yet to take the change readied before. Caller holds `state` through `lock`,
    // which is let go while the new key is decoded (the window may call meanwhile).
    bool ChangeKeyLocked(std::unique_lock<std::mutex>& lock)
    {
        if (running.load(std::memory_order_acquire)) {
            if (switchAt.load(std::memory_order_acquire) >= 0)
                return false;
            lock.unlock();
            {
                std::lock_guard step(decode);
                ReadySwitchLocked();
            }
            lock.lock();
            return true;
        }
        // No callback runs while the device is paused, and `state` keeps it so.
        std::lock_guard step(decode);
        rings[0]->Reset();
        rings[1]->Reset();
        switchAt.store(-1);
        skipOwed.store(0);
        fillRing = playRing.load();
        long long b, h;
        std::int64_t at;
        ReadClock(b, h, at);
        const long long frame = std::min(b + h, length.load());
        keyApplied = keyWanted.load();
        eof.store(!decoder->Seek(frame));
        RestartShifterLocked(frame);
        FillLeadLocked();
        return true;
    }

    // Decodes the wanted key into the spare ring from a frame a little ahead of the
    // device (within what the playing ring holds), then tells the callback where it
    // begins. Caller holds `decode`.
    void ReadySwitchLocked()
    {
        if (!decoder || switchAt.load() >= 0 || fillRing != playRing.load())
            return;
        long long b, h;
        std::int64_t at;
        ReadClock(b, h, at);
        const long long now = std::min(b + h, length.load());
        const long long from = std::max(now, std::min(now + kKeyLeadFrames, ringEnd));
        fillRing = 1 - fillRing;
        rings[fillRing]->Reset();  // the callback does not read it until the switch
        keyApplied = keyWanted.load();
        eof.store(!decoder->Seek(from));
        RestartShifterLocked(from);
        // Enough of the new key for the callback to play on while the worker goes
        // back to its steps.
        const std::size_t enough = std::size_t(kChunkFrames) * std::size_t(deviceChannels);
        while (rings[fillRing]->Available() < enough && DecodeStepLocked()) {
        }
        switchAt.store(from, std::memory_order_release);
    }

    // Posts a shifter failure to OnKeyFailed; caller holds `state`, which it drops
    // for the post.
    void PostKeyFailure(std::unique_lock<std::mutex>& lock)
    {
        std::string reason;
        {
            std::lock_guard step(decode);
            reason.swap(keyFailure);
        }
        if (reason.empty())
            return;
        std::function<void(std::function<void()>)> post;
        {
            std::lock_guard guard(posterMutex);  // SetNotifyPoster may run meanwhile
            post = poster;
        }
        if (!post)
            return;
        lock.unlock();
        post([weak = std::weak_ptr<int>(life), owner = &self, reason] {
            if (weak.lock() && owner->OnKeyFailed)
                owner->OnKeyFailed(reason);
        });
        lock.lock();
    }

    // Asks for the priorities of the audio thread `tid` and the worker (the calling
    // thread), then logs what they run at. Caller holds `state` through `lock`, which
    // is let go for the requests.
    void RaisePriorities(std::unique_lock<std::mutex>& lock, long tid)
    {
        const std::shared_ptr<PriorityRequests> requests = priorities;
        lock.unlock();
        const long self = CurrentThreadId();
        if (!workerRaised) {
            workerRaised = true;
            requests->AboveNormal(self);
        }
        requests->RealTime(tid);
        // What the threads run at, whatever was granted.
        requests->LogOnce(DescribeSoundPriorities(ReadThreadPriority(tid), ReadThreadPriority(self)));
        lock.lock();
    }

    void WorkerLoop()
    {
        std::unique_lock lock(state);
        while (!quit) {
            if (const long tid = audioThread.load(std::memory_order_relaxed); tid != 0 && streamRaised != streamsOpened) {
                streamRaised = streamsOpened;
                RaisePriorities(lock, tid);
                continue;
            }
            PostKeyFailure(lock);
            // A change readied before and not yet taken by the callback: the new ring
            // goes on filling meanwhile, since the callback waits for its lead.
            const bool changeWaits = KeyChangePending() && !ChangeKeyLocked(lock);
            if (open && !eof.load(std::memory_order_acquire)) {
                lock.unlock();
                bool decoded;
                {
                    std::lock_guard step(decode);
                    decoded = DecodeStepLocked();
                }
                lock.lock();
                if (decoded)
                    continue;
            }
            if (playing && eof.load(std::memory_order_acquire)) {
                const std::uint64_t posts = EndIfDrainedLocked();
                if (posts) {
                    lock.unlock();
                    Post(posts);
                    lock.lock();
                    continue;
                }
            }
            if (changeWaits) {
                wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return quit; });
                continue;
            }
            // Each wait looks at `quit` and at the work to do under the lock before
            // it sleeps: a notification sent while the lock was released for a
            // decoding step has found nobody waiting, and must not be missed.
            if (playing)
                wake.wait_for(lock, kPollWhilePlaying,
                              [this] { return quit || CanDecodeLocked() || KeyChangePending(); });
            else
                wake.wait(lock, [this] { return quit || playing || CanDecodeLocked() || KeyChangePending(); });
        }
    }

    // Whether a decoding step has something to do: an open file not at its end and
    // room in the ring. Caller holds `state`, so no other thread fills the ring.
    bool CanDecodeLocked() const
    {
        return open && !eof.load(std::memory_order_acquire)
               && rings[fillRing]->FreeSpace() >= std::size_t(kChunkFrames) * std::size_t(deviceChannels);
    }

    // The play has ended when the decoder is done, the ring is empty and the
    // device has played out its queue. Returns the notification to post (0: none).
    std::uint64_t EndIfDrainedLocked()
    {
        if (switchAt.load() >= 0 || rings[playRing.load()]->Available() != 0)
            return 0;
        long long b, h;
        std::int64_t at;
        ReadClock(b, h, at);
        if (Queued(h, at) > 0)
            return 0;
        PauseLocked();
        return TakeNotifyLocked();
    }

    // --- controlling thread ----------------------------------------------------

    void PauseLocked()
    {
        if (!playing)
            return;
        device->Pause();
        running.store(false, std::memory_order_release);
        playing = false;
        // Everything handed over is heard; the next play goes on from there.
        long long b, h;
        std::int64_t at;
        ReadClock(b, h, at);
        SetClock(b + h);
    }

    // The pending notification, stamped with its play; 0 when none is pending.
    std::uint64_t TakeNotifyLocked()
    {
        if (!notifyPending)
            return 0;
        notifyPending = false;
        return notifyStamp;
    }

    // Posts the notification of the play stamped `stamp` (0: nothing to post).
    void Post(std::uint64_t stamp)
    {
        if (stamp == 0)
            return;
        std::function<void(std::function<void()>)> post;
        {
            std::lock_guard lock(posterMutex);
            post = poster;
        }
        if (!post)
            return;
        post([weak = std::weak_ptr<int>(life), owner = &self, stamp] {
            const std::shared_ptr<int> alive = weak.lock();
            if (alive && owner->impl_->started.load() == stamp && owner->OnNotify)
                owner->OnNotify();
        });
    }

    std::uint64_t CloseLocked()
    {
        if (!open)
            return 0;
        recorder.Close();
        PauseLocked();
        const std::uint64_t posts = TakeNotifyLocked();
        {
            // The stream stays open but paused: no callback runs until the next Play,
            // and it finds nothing of this song in the rings.
            std::lock_guard step(decode);
            decoder.reset();
            eof.store(true);
            EmptyRingsLocked();
        }
        open = false;
        length = 0;
        SetClock(0);
        return posts;
    }

    // Drops all decoded sound; only while no callback runs (paused or closed) and with
    // `decode` held.
    void EmptyRingsLocked()
    {
        for (auto& ring : rings)
            if (ring)
                ring->Reset();
        switchAt.store(-1);
        skipOwed.store(0);
        playRing = 0;
        fillRing = 0;
    }

    // Makes sure the output stream is open for the open file's format: kept when it
    // is, opened again when the format differs.
    void OpenOutputLocked()
    {
        const SoundFormat format{rate, deviceChannels};
        if (outputOpen && outputFormat.rate == format.rate && outputFormat.channels == format.channels)
            return;
        if (outputOpen)
            device->Close();
        outputOpen = false;
        try {
            device->Open(format, [impl = this](float* out, int frames) { return impl->Pull(out, frames); });
        } catch (const SoundDeviceError& e) {
            Fail(e.what());
        }
        outputOpen = true;
        outputFormat = format;
        audioThread = 0;  // a new stream may call back on a new thread
        ++streamsOpened;
        watchAudioThread = device->HasAudioThread();
        delayFrames = device->OutputDelayFrames();
    }

    void CloseOutputLocked()
    {
        if (outputOpen)
            device->Close();
        outputOpen = false;
    }

    void Fail(const std::string& message)
    {
        error = message;
        throw MediaError(message);
    }
};

MediaPlayer::MediaPlayer(std::shared_ptr<SoundDevice> device, std::shared_ptr<SoundCaptureDevice> capture,
                         SoundDecoderOpener openDecoder)
    : impl_(std::make_unique<Impl>(*this, std::move(device), std::move(capture), std::move(openDecoder)))
{
    impl_->worker = std::thread([impl = impl_.get()] { impl->WorkerLoop(); });
}

MediaPlayer::~MediaPlayer()
{
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.state);
        // The stream first: a worker held up in a read must not hold up the closing
        // of the device.
        m.CloseOutputLocked();
        m.CloseLocked();  // a pending notification dies with the player
        m.quit = true;
    }
    m.wake.notify_all();
    m.worker.join();
}

void MediaPlayer::SetTimeFormatMilliseconds() {}

void MediaPlayer::Open()
{
    Impl& m = *impl_;
    std::uint64_t posts = 0;
    try {
        std::lock_guard lock(m.state);
        Wait = false;
        m.error.clear();
        posts = m.CloseLocked();
        std::unique_ptr<SoundDecoder> decoder;
        try {
            decoder = m.openDecoder(FileName);
        } catch (const MediaError& e) {
            m.Fail(e.what());
        }
        // Mono files play on both sides of a stereo stream.
        const int deviceChannels = std::max(2, decoder->Channels());
        {
            std::lock_guard step(m.decode);
            m.rate = decoder->Rate();
            m.fileChannels = decoder->Channels();
            m.deviceChannels = deviceChannels;
            m.length = decoder->Length();
            m.leadFrames = long(std::int64_t(m.rate) * kLeadMs / 1000);
            const std::size_t ringSize = std::size_t(kRingFrames) * std::size_t(deviceChannels);
            for (auto& ring : m.rings)
                if (!ring || ring->Capacity() < ringSize || ring->Capacity() >= 2 * ringSize)
                    ring = std::make_unique<SpscRing>(ringSize);
            m.EmptyRingsLocked();
            m.fileBuf.assign(std::size_t(kChunkFrames) * std::size_t(m.fileChannels), 0.0f);
            m.deviceBuf.assign(std::size_t(kChunkFrames) * std::size_t(deviceChannels), 0.0f);
            m.SetClock(0);
            m.switchAt.store(-1);
            m.skipOwed.store(0);
            m.shifter.reset();
            m.gain = m.gainWanted;
        }
        // A file without sound (a recording's template) needs no output stream: Play
        // has nothing to play and notifies at once.
        if (m.length > 0) {
            try {
                m.OpenOutputLocked();
            } catch (const MediaError&) {
                m.length = 0;
                throw;
            }
        }
        {
            std::lock_guard step(m.decode);
            m.decoder = std::move(decoder);
            m.eof.store(false);
            m.keyApplied = m.keyWanted.load();
            m.RestartShifterLocked(0);
            m.FillLeadLocked();
        }
        m.openedPath = FileName;
        m.open = true;
        ++m.started;  // the notification of what was open before is stale now
    } catch (...) {
        m.Post(posts);
        throw;
    }
    m.wake.notify_all();
    m.Post(posts);
}

void MediaPlayer::Close()
{
    Impl& m = *impl_;
    std::uint64_t posts;
    {
        std::lock_guard lock(m.state);
        Wait = false;
        m.error.clear();
        posts = m.CloseLocked();
    }
    m.Post(posts);
}

void MediaPlayer::Play()
{
    Impl& m = *impl_;
    std::uint64_t atEnd = 0;
    {
        std::lock_guard lock(m.state);
        Wait = false;
        m.error.clear();
        if (!m.open)
            m.Fail("no file is open");
        const bool nothingLeft = m.PositionFrames() >= m.length;
        // The output was let go for a recording. A play whose output cannot open
        // again never starts: it asks for no notification.
        if (!nothingLeft && !m.playing)
            m.OpenOutputLocked();
        // Another Play ends the earlier one. Its notification would arrive after this
        // play has started, and be dropped: it is not posted at all.
        m.TakeNotifyLocked();
        m.notifyPending = true;
        m.notifyStamp = ++m.started;
        if (nothingLeft) {
            atEnd = m.TakeNotifyLocked();
            // The play ends at once. A play before it may still run (the worker has yet
            // to see the end): it ends too, or a seek back would play on untold.
            m.PauseLocked();
        } else if (!m.playing) {
            {
                // Normally the worker has filled the ring long since; a worker held up
                // may not have, and the device should not start on less than the lead.
                // A worker in the middle of a step is at work on it: Play does not wait.
                std::unique_lock step(m.decode, std::try_to_lock);
                if (step.owns_lock() && m.switchAt.load() < 0)
                    m.FillLeadLocked();
            }
            m.playing = true;
            m.running.store(true, std::memory_order_release);
            m.device->Start();
        }
    }
    m.wake.notify_all();
    m.Post(atEnd);
}

void MediaPlayer::Stop()
{
    Impl& m = *impl_;
    std::uint64_t posts;
    {
        std::lock_guard lock(m.state);
        Wait = false;
        m.error.clear();
        m.recorder.Stop();
        m.PauseLocked();
        posts = m.TakeNotifyLocked();
    }
    m.Post(posts);
}

void MediaPlayer::StartRecording()
{
    Impl& m = *impl_;
    std::uint64_t posts = 0;
    try {
        std::lock_guard lock(m.state);
        Wait = false;
        m.error.clear();
        if (!m.open)
            m.Fail("no file is open");
        m.PauseLocked();
        posts = m.TakeNotifyLocked();
        try {
            m.recorder.Start(m.openedPath);
        } catch (const MediaError& e) {
            m.Fail(e.what());
        }
        // A recording player plays nothing: its output stream (if its file had sound)
        // is let go, so that the system runs no idle stream beside the capture (Play
        // opens it again). After the capture has started, so as not to delay it.
        m.CloseOutputLocked();
    } catch (...) {
        m.Post(posts);
        throw;
    }
    m.Post(posts);
}

void MediaPlayer::Save()
{
    std::lock_guard lock(impl_->state);
    Wait = false;
    impl_->error.clear();
    impl_->recorder.Save();
}

std::string MediaPlayer::RecordingError() const { return impl_->recorder.Failure(); }

bool MediaPlayer::IsRecording() const
{
    std::lock_guard lock(impl_->state);
    return impl_->recorder.Recording();
}

long MediaPlayer::Position() const
{
    const Impl& m = *impl_;
    return long(m.PositionFrames() * 1000 / m.rate);
}

void MediaPlayer::SetPosition(long ms)
{
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.state);
        Wait = false;
        m.error.clear();
        if (!m.open)
            m.Fail("no file is open");
        if (ms < 0 || ms > m.length * 1000 / m.rate)
            m.Fail("position out of range");
        // The first frame at or after ms, so that Position reads ms back.
        const long long frame = std::min((static_cast<long long>(ms) * m.rate + 999) / 1000, m.length.load());
        const bool wasPlaying = m.playing;
        if (wasPlaying)
            m.device->Pause();
        bool sought;
        {
            std::lock_guard step(m.decode);
            m.rings[0]->Reset();
            m.rings[1]->Reset();
            m.switchAt.store(-1);
            m.skipOwed.store(0);
            m.fillRing = m.playRing.load();
            sought = m.decoder->Seek(frame);
            m.eof.store(!sought);
            m.RestartShifterLocked(frame);
            m.SetClock(frame);
            m.FillLeadLocked();
        }
        if (wasPlaying)
            m.device->Start();
        if (!sought)
            m.error = "cannot seek in the file";
    }
    m.wake.notify_all();
    if (!m.error.empty())
        throw MediaError(m.error);
}

long MediaPlayer::TrackLength(int /*track*/) const
{
    const Impl& m = *impl_;
    return long(m.length * 1000 / m.rate);
}

std::string MediaPlayer::ErrorMessage() const { return impl_->error; }

void MediaPlayer::SetNotifyPoster(std::function<void(std::function<void()>)> post)
{
    std::lock_guard lock(impl_->posterMutex);
    impl_->poster = std::move(post);
}

bool MediaPlayer::IsOpen() const
{
    std::lock_guard lock(impl_->state);
    return impl_->open;
}

bool MediaPlayer::IsPlaying() const
{
    std::lock_guard lock(impl_->state);
    return impl_->playing;
}

void MediaPlayer::SetKey(int semitones)
{
    {
        // Under the lock the worker checks its work under before it sleeps (untimed
        // while paused): set outside it, the change could fall between its check and
        // its sleep, and wait for the next command.
        std::lock_guard lock(impl_->state);
        impl_->keyWanted = std::clamp(semitones, kMinKey, kMaxKey);
    }
    impl_->wake.notify_all();
}

int MediaPlayer::Key() const { return impl_->keyWanted.load(); }

void MediaPlayer::SetGain(float linear)
{
    std::lock_guard lock(impl_->state);
    impl_->gainWanted = linear;
}

void MediaPlayer::SetPriorityRequests(std::shared_ptr<PriorityRequests> requests)
{
    std::lock_guard lock(impl_->state);
    impl_->priorities = std::move(requests);
}

void MediaPlayer::SetPitchShifterMaker(PitchShifterMaker make)
{
    std::lock_guard lock(impl_->state);
    std::lock_guard step(impl_->decode);
    impl_->makeShifter = std::move(make);
    impl_->shifter.reset();
    impl_->keyApplied = 0;  // a key in force starts again on the new maker
}

} // namespace lyrimo
