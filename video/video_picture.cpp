// The picture of a video song (video/song_picture.h): a demuxer and decoder of its own
// on a worker thread, which scales each frame straight to the target size (and to the
// second target's, while there is one) into a short queue; the caller's thread only
// picks the frame that is due.

#include "player/media_error.h"
#include "video/hardware_decoding.h"
#include "video/song_picture.h"
#include "video/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lyrimo {
namespace {

// The queue ahead holds at most this many frames and this many bytes (scaled pixels at
// both targets and the decoded frames they come from), whatever the file claims.
constexpr std::size_t kQueueFrames = 8;
constexpr std::size_t kQueueBytes = 96u << 20;
// Scaled pictures no longer needed are kept for the next frames, up to this many for
// each target: a new buffer for every frame would cost a page fault for each of its pages.
constexpr std::size_t kSpareBuffers = 2;
// The targets: the size the frames are shown at, and the second one (the lyrics window).
constexpr int kMain = 0;
constexpr int kSecond = 1;
constexpr int kTargets = 2;
constexpr std::uint32_t kBlack = 0xff000000u;
// Pictures up to this many pixels (1024 x 576, standard definition) decode on the
// picture's own worker alone.
constexpr int kOneThreadArea = 1024 * 576;

using Pixels = std::vector<std::uint32_t>;

// A frame's picture scaled for one target.
struct Scaled {
    Pixels pixels;
    int width = 0, height = 0;
    int target = -1;  // the generation of the target the pixels were made for
};

// A size the frames are scaled to; a width of 0 (the second target only): none.
struct Target {
    int width = 0, height = 0;
    int generation = 0;       // counts the changes of size
    std::vector<Pixels> spare;  // buffers to scale the next frames into
};

// A decoded frame waiting to be shown, with its pictures at the targets' sizes.
struct Entry {
    AVFrame* source = nullptr;          // the decoded frame, kept to scale it again
    Scaled scaled[kTargets];
    long long timeMs = 0;
    bool given = false;                 // handed out by FrameAt at its current size
    bool seekStart = false;             // the frame showing at a seek's time, not given yet
    std::uint64_t id = 0;

    std::size_t Bytes() const
    {
        std::size_t bytes = 0;
        for (const Scaled& s : scaled)
            bytes += s.pixels.capacity() * sizeof(std::uint32_t);
        if (source)
            for (const AVBufferRef* buf : source->buf)
                if (buf)
                    bytes += buf->size;
        return bytes;
    }
};

class VideoPicture : public SongPicture {
public:
    VideoPicture(const std::string& path, const VideoMemory* memory) : file_(path, memory)
    {
        AVFormatContext* format = file_.Format();
        stream_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // A cover picture is not a video.
        if (stream_ >= 0 && (format->streams[stream_]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            stream_ = -1;
        if (stream_ < 0)
            return;  // sound and no picture
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = int(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        AVStream* stream = format->streams[stream_];
        const AVCodecParameters* par = stream->codecpar;
        if (par->width <= 0 || par->height <= 0)
            throw MediaError("the video's picture has no size");
        if (par->width > kMaxPictureWidth || par->height > kMaxPictureHeight)
            throw MediaError("the video's picture is too large (" + std::to_string(par->width) + " x "
                             + std::to_string(par->height) + ", at most " + std::to_string(kMaxPictureWidth) + " x "
                             + std::to_string(kMaxPictureHeight) + ")");
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            throw MediaError(std::string("cannot decode the video's picture (no decoder for ")
                             + avcodec_get_name(par->codec_id) + ")");
        codec_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        if (!codec_ || !packet_) {
            Release();
            throw MediaError("cannot decode the video's picture (out of memory)");
        }
        int rc = avcodec_parameters_to_context(codec_, par);
        codec_->pkt_timebase = stream->time_base;
        // libavcodec's own threads. Decoding frames side by side holds each one back by a
        // frame per extra thread and doubles the work of a start (each thread sets up its
        // own decoder and buffers), while one core decodes a 1920 x 1080 frame in a few
        // milliseconds: only a larger picture takes frame threads; a smaller one has its
        // slices decoded side by side where the stream has several. A picture of at most
        // standard definition takes no threads at all: one core decodes its frame in a
        // millisecond or two, and a thread would cost its start and a decoder state of its own.
        const int area = par->width * par->height;
        codec_->thread_count = area <= kOneThreadArea ? 1 : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        codec_->thread_type = area > 1920 * 1080 ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
        if (rc >= 0)
            place_ = UseHardwareDecoding(codec_, codec, nullptr);
        if (rc >= 0)
            rc = avcodec_open2(codec_, codec, nullptr);
        if (rc < 0) {
            Release();
            throw MediaError("cannot decode the video's picture (" + AvErrorText(rc) + ")");
        }
        timeBase_ = stream->time_base;
        if (timeBase_.num <= 0 || timeBase_.den <= 0) {
            Release();
            throw MediaError("cannot decode the video's picture (no time base)");
        }
        const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
        frameMs_ = rate.num > 0 && rate.den > 0 ? std::clamp<long long>(1000LL * rate.den / rate.num, 1, 1000) : 40;
        aspect_ = av_guess_sample_aspect_ratio(format, stream, nullptr);
        if (aspect_.num <= 0 || aspect_.den <= 0)
            aspect_ = AVRational{1, 1};
        shape_ = double(par->width) * aspect_.num / (double(par->height) * aspect_.den);
        targets_[kMain].width = par->width;
        targets_[kMain].height = par->height;
        worker_ = std::thread([this] { Work(); });
    }

    ~VideoPicture() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable())
            worker_.join();
        for (Entry& e : queue_)
            av_frame_free(&e.source);
        Release();
    }

    bool HasPicture() const override { return stream_ >= 0; }
    double Shape() const override { return shape_; }

    void SetTarget(int width, int height) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!Retarget(targets_[kMain], std::clamp(width, 1, kMaxPictureWidth),
                          std::clamp(height, 1, kMaxPictureHeight)))
                return;
        }
        wake_.notify_all();
    }

    void SetSecondTarget(int width, int height) override
    {
        const bool none = width <= 0 || height <= 0;
        width = none ? 0 : std::clamp(width, 1, kMaxPictureWidth);
        height = none ? 0 : std::clamp(height, 1, kMaxPictureHeight);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Target& second = targets_[kSecond];
            if (!Retarget(second, width, height))
                return;
            if (none) {
                // Nothing to scale: the queued frames let their second pictures go now,
                // and the worker has no work from it.
                for (Entry& e : queue_) {
                    e.scaled[kSecond] = Scaled{};
                    e.scaled[kSecond].target = second.generation;
                }
                ready_changed_.notify_all();
                return;
            }
        }
        wake_.notify_all();
    }

    void Seek(long long ms) override
    {
        if (!HasPicture())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ClearQueue();
            seekMs_ = ms;
            ++seek_;
            seekPending_ = true;
            ended_ = false;
            askedMs_ = kNotAsked;
        }
        wake_.notify_all();
    }

    const VideoFrame* FrameAt(long long ms) override
    {
        if (!HasPicture())
            return nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        const bool woke = DropPassed(ms);
        const VideoFrame* given = nullptr;
        if (!queue_.empty() && queue_.front().timeMs <= ms) {
            Entry& due = queue_.front();
            // Never shown at another size: the worker scales it again first. Its second
            // picture comes with it when made for the second target as it is now (the
            // window that shows it stands in with the first until then).
            if (Current(due, kMain) && !due.given) {
                due.seekStart = false;
                due.given = true;
                // The caller keeps the pixels until another frame is given; the entry
                // takes the buffer given before, for the worker to use again.
                Scaled& main = due.scaled[kMain];
                shown_[kMain].swap(main.pixels);
                frame_ = VideoFrame{
                    .pixels = shown_[kMain].data(), .width = main.width, .height = main.height, .timeMs = due.timeMs};
                Scaled& second = due.scaled[kSecond];
                if (Current(due, kSecond) && !second.pixels.empty()) {
                    shown_[kSecond].swap(second.pixels);
                    frame_.secondPixels = shown_[kSecond].data();
                    frame_.secondWidth = second.width;
                    frame_.secondHeight = second.height;
                } else {
                    // The second picture given before goes with it.
                    Recycle(kSecond, std::move(shown_[kSecond]));
                }
                given = &frame_;
            }
        }
        lock.unlock();
        if (woke || given)
            wake_.notify_all();
        return given;
    }

    long long NextFrameMs() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : queue_)
            if (!e.given)
                return e.timeMs;
        return -1;
    }

    long long Dropped() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

    bool WaitForFrame(long long ms, int timeoutMs) override
    {
        if (!HasPicture())
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        return ready_changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            if (seekPending_ || stop_)
                return false;
            // The frames before the one due make room for the worker.
            if (DropPassed(ms))
                wake_.notify_all();
            if (ended_ && std::all_of(queue_.begin(), queue_.end(), [&](const Entry& e) { return Ready(e); }))
                return true;
            // The frame due is the one showing at `ms` once a later one is queued, or
            // when `ms` falls within its own frame's time: a start need not wait for a
            // second frame to be decoded and scaled.
            bool past = false, dueReady = false, dueCovers = false;
            for (const Entry& e : queue_) {
                if (e.timeMs > ms) {
                    past = true;
                } else {
                    dueReady = Ready(e);
                    dueCovers = e.timeMs + frameMs_ > ms;
                }
            }
            return dueReady ? past || dueCovers : past && queue_.front().timeMs > ms;
        });
    }

private:
    // Sets `target` to width x height; false when it is that already.
    bool Retarget(Target& target, int width, int height)
    {
        if (width == target.width && height == target.height)
            return false;
        target.width = width;
        target.height = height;
        ++target.generation;
        target.spare.clear();  // made for the old size
        return true;
    }

    bool Current(const Entry& e, int k) const { return e.scaled[k].target == targets_[k].generation; }

    // Nothing left for the worker to scale in `e`: its picture is at the target's size,
    // and so is its second one unless it has been given (it is not given again for it).
    bool Ready(const Entry& e) const { return Current(e, kMain) && (Current(e, kSecond) || e.given); }

    // Drops the frames passed over by a later one due at `ms` (counted when never shown)
    // and tells the worker how far the caller is. True when the queue moved.
    bool DropPassed(long long ms)
    {
        askedMs_ = ms;
        bool moved = false;
        // A seek's own frame is given before any later one, however late: a start cue
        // shows the frame at the cue first.
        while (queue_.size() >= 2 && queue_[1].timeMs <= ms && !(queue_.front().seekStart && !queue_.front().given)) {
            if (!queue_.front().given)
                ++dropped_;
            RecycleAll(queue_.front());
            queue_.pop_front();
            moved = true;
        }
        return moved;
    }

    // ---- the worker ----

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (seekPending_) {
                seekPending_ = false;
                const long long ms = seekMs_;
                const std::uint64_t seek = seek_;
                lock.unlock();
                SeekTo(ms, seek);
                lock.lock();
                continue;
            }
            if (Entry* stale = StaleEntry()) {
                Rescale(lock, *stale);
                continue;
            }
            if (!ended_ && !QueueFull()) {
                const std::uint64_t seek = seek_;
                lock.unlock();
                AVFrame* frame = DecodeNext();
                lock.lock();
                if (!frame) {
                    if (seek == seek_)
                        ended_ = true;
                    ready_changed_.notify_all();
                    continue;
                }
                const long long timeMs = TimeOf(frame);
                // Too late to be shown: the frame after it is due already.
                if (seek == seek_ && askedMs_ != kNotAsked && timeMs + frameMs_ <= askedMs_) {
                    ++dropped_;
                    av_frame_free(&frame);
                    continue;
                }
                Push(lock, frame, timeMs, seek);
                continue;
            }
            wake_.wait(lock);
        }
    }

    bool QueueFull() const
    {
        std::size_t bytes = 0;
        for (const Entry& e : queue_)
            bytes += e.Bytes();
        for (const Target& t : targets_)
            for (const Pixels& p : t.spare)
                bytes += p.capacity() * sizeof(std::uint32_t);
        return queue_.size() >= kQueueFrames || bytes >= kQueueBytes;
    }

    Entry* StaleEntry()
    {
        for (Entry& e : queue_)
            if (e.source && !Ready(e))
                return &e;
        return nullptr;
    }

    // What the worker scales a frame into for each target, taken under the lock.
    struct Job {
        bool wanted[kTargets] = {};
        int generation[kTargets] = {};
        int width[kTargets] = {}, height[kTargets] = {};
        Pixels pixels[kTargets];
        bool scaled[kTargets] = {};
    };

    Job JobFor(bool main, bool second)
    {
        Job job;
        for (int k = 0; k < kTargets; ++k) {
            const Target& t = targets_[k];
            job.wanted[k] = (k == kMain ? main : second) && t.width > 0;
            job.generation[k] = t.generation;
            job.width[k] = t.width;
            job.height[k] = t.height;
            if (job.wanted[k])
                job.pixels[k] = SpareBuffer(k);
        }
        return job;
    }

    // Scales `frame` for the targets the job wants, with the lock let go.
    void Run(Job& job, const AVFrame* frame)
    {
        for (int k = 0; k < kTargets; ++k)
            job.scaled[k] = job.wanted[k] && frame && Scale(frame, k, job.width[k], job.height[k], job.pixels[k]);
    }

    // Puts the job's pictures that are still wanted into `e`; true when it took its main
    // one. A picture the converter refused is left out (empty), never tried again.
    bool Take(Job& job, Entry& e)
    {
        bool tookMain = false;
        for (int k = 0; k < kTargets; ++k) {
            if (!job.wanted[k] || job.generation[k] != targets_[k].generation)
                continue;
            Scaled& s = e.scaled[k];
            s.target = job.generation[k];
            if (job.scaled[k]) {
                std::swap(s.pixels, job.pixels[k]);
                s.width = job.width[k];
                s.height = job.height[k];
                tookMain = tookMain || k == kMain;
            } else {
                Recycle(k, std::move(s.pixels));
                s.width = s.height = 0;
            }
        }
        for (int k = 0; k < kTargets; ++k)
            Recycle(k, std::move(job.pixels[k]));
        return tookMain;
    }

    // Scales `entry` again for the targets whose size changed, with the lock let go
    // meanwhile. A frame given already is shown again at its new size: both its pictures
    // went to the caller, so both are made anew.
    void Rescale(std::unique_lock<std::mutex>& lock, Entry& entry)
    {
        const std::uint64_t id = entry.id;
        const bool again = entry.given;
        Job job = JobFor(again || !Current(entry, kMain), again || !Current(entry, kSecond));
        AVFrame* source = av_frame_clone(entry.source);
        lock.unlock();
        Run(job, source);
        av_frame_free(&source);
        lock.lock();
        for (Entry& e : queue_) {
            if (e.id != id)
                continue;
            const bool mainWanted = job.wanted[kMain] && job.generation[kMain] == targets_[kMain].generation;
            if (Take(job, e))
                e.given = false;  // shown again at its new size
            else if (mainWanted)
                e.given = true;  // cannot be scaled: left out
            if (targets_[kSecond].width == 0)
                e.scaled[kSecond].target = targets_[kSecond].generation;  // none to make
        }
        for (int k = 0; k < kTargets; ++k)
            Recycle(k, std::move(job.pixels[k]));
        ready_changed_.notify_all();
    }

    // Scales `frame` and queues it (it is freed when the seek it belongs to is over).
    void Push(std::unique_lock<std::mutex>& lock, AVFrame* frame, long long timeMs, std::uint64_t seek)
    {
        Job job = JobFor(true, true);
        lock.unlock();
        Run(job, frame);
        lock.lock();
        if (seek != seek_ || !job.scaled[kMain]) {
            av_frame_free(&frame);
            for (int k = 0; k < kTargets; ++k)
                Recycle(k, std::move(job.pixels[k]));
            return;
        }
        Entry e;
        e.source = frame;
        e.timeMs = timeMs;
        e.id = ++nextId_;
        // A picture made for a size changed meanwhile is made again (the entry is stale),
        // and none is made while there is no second target.
        Take(job, e);
        if (targets_[kSecond].width == 0)
            e.scaled[kSecond].target = targets_[kSecond].generation;
        // Time stamps out of order (a broken file) never move the queue back.
        if (!queue_.empty() && e.timeMs < queue_.back().timeMs)
            e.timeMs = queue_.back().timeMs;
        queue_.push_back(std::move(e));
        ready_changed_.notify_all();
    }

    // Moves to the key frame before `ms` and decodes forward without scaling, then
    // queues the frame showing at `ms` and the one after it. A container that lands
    // after the time asked (an MPEG program stream's seek goes by its clock, roughly)
    // is asked again from further back, and at last from its start.
    void SeekTo(long long ms, std::uint64_t seek)
    {
        AVFrame* held = nullptr;  // the last frame at or before `ms`
        long long heldMs = 0;
        AVFrame* frame = nullptr;  // the first one after it
        long long frameMs = 0;
        for (int attempt = 0; attempt <= 5 && !frame && !held; ++attempt) {
            if (!MoveBefore(attempt < 5 ? ms - (attempt == 0 ? 0 : 1000LL << attempt) : kNotAsked))
                continue;
            for (bool first = true;; first = false) {
                if (Superseded(seek)) {
                    av_frame_free(&held);
                    return;
                }
                frame = DecodeNext();
                if (!frame)
                    break;
                frameMs = TimeOf(frame);
                if (frameMs > ms) {
                    // Landed after the time: from further back, unless this is the start.
                    if (first && attempt < 5) {
                        av_frame_free(&frame);
                    }
                    break;
                }
                av_frame_free(&held);
                held = frame;
                heldMs = frameMs;
                frame = nullptr;
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The queue was emptied by the seek: the first frame queued is the seek's own.
        const auto markFirst = [&] {
            if (seek == seek_ && queue_.size() == 1)
                queue_.front().seekStart = true;
        };
        if (held) {
            Push(lock, held, heldMs, seek);
            markFirst();
        }
        if (frame) {
            Push(lock, frame, frameMs, seek);
            if (!held)
                markFirst();
        } else if (seek == seek_) {
            ended_ = true;
        }
        ready_changed_.notify_all();
    }

    // Moves the demuxer to the key frame at or before `ms` (kNotAsked: its start) and
    // empties the decoder.
    bool MoveBefore(long long ms)
    {
        AVFormatContext* format = file_.Format();
        bool moved = false;
        if (ms != kNotAsked) {
            const long long ts = av_rescale_q(ms, AVRational{1, 1000}, timeBase_)
                                 + av_rescale_q(file_.Origin(), kAvMicroseconds, timeBase_);
            moved = av_seek_frame(format, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0;
        } else {
            moved = avformat_seek_file(format, stream_, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0
                    || av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
        }
        if (moved) {
            avcodec_flush_buffers(codec_);
            drained_ = false;
        }
        return moved;
    }

    bool Superseded(std::uint64_t seek)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seek != seek_ || stop_;
    }

    // The next decoded frame of the picture (the caller frees it), or null at the end.
    AVFrame* DecodeNext()
    {
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            return nullptr;
        for (;;) {
            const int received = avcodec_receive_frame(codec_, frame);
            if (received == 0) {
                NoteWhereFramesDecode(frame);
                // A frame larger than any header may claim is passed over, and so is one
                // the graphics card cannot hand back.
                if (frame->width > 0 && frame->height > 0 && frame->width <= kMaxPictureWidth
                    && frame->height <= kMaxPictureHeight && MoveIntoMemory(frame))
                    return frame;
                av_frame_unref(frame);
                continue;
            }
            if (received == AVERROR_EOF || drained_) {
                av_frame_free(&frame);
                return nullptr;
            }
            if (av_read_frame(file_.Format(), packet_) < 0) {
                avcodec_send_packet(codec_, nullptr);
                drained_ = true;
                continue;
            }
            if (packet_->stream_index == stream_)
                avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
        }
    }

    // The log says once where the frames decode: on the card unless it turned the
    // stream down, when libavcodec went on in software.
    void NoteWhereFramesDecode(const AVFrame* frame)
    {
        if (placeLogged_)
            return;
        placeLogged_ = true;
        if (place_.hardware && !frame->hw_frames_ctx)
            place_ = {false, "in software (the graphics card turned this video down)"};
        LogDecodingPlace(place_);
    }

    // When `frame` is due, in milliseconds of the file's time.
    long long TimeOf(AVFrame* frame)
    {
        const long long pts = frame->best_effort_timestamp;
        long long relative = 0;
        const long long origin = av_rescale_q(file_.Origin(), kAvMicroseconds, timeBase_);
        if (pts == AV_NOPTS_VALUE || __builtin_sub_overflow(pts, origin, &relative))
            return lastMs_ += frameMs_;
        lastMs_ = std::clamp<long long>(av_rescale_q(relative, timeBase_, AVRational{1, 1000}), -(1LL << 40), 1LL << 40);
        return lastMs_;
    }

    // Scales `frame` into a width x height picture with its aspect kept, centred between
    // black bars, as 0xffRRGGBB words (BGRA bytes: the window system's own order, so the
    // window paints them as they are). False when the converter refuses the frame.
    bool Scale(const AVFrame* frame, int k, int width, int height, Pixels& pixels)
    {
        // The frame's shape as shown: its pixels times their own aspect.
        const double shape = double(frame->width) * aspect_.num / (double(frame->height) * aspect_.den);
        int w = width, h = height;
        if (double(width) / height > shape)
            w = int(std::clamp(height * shape + 0.5, 1.0, double(width)));
        else
            h = int(std::clamp(width / shape + 0.5, 1.0, double(height)));
        // Down to half the size, two neighbours per pixel look the same as bilinear
        // filtering and cost a fifth less; smaller, fine lines of the lyrics would break
        // up without the wider filter.
        const int flags = 2 * w >= frame->width && 2 * h >= frame->height ? SWS_FAST_BILINEAR : SWS_BILINEAR;
        // A scaler for each target: one for both would be made anew twice a frame.
        SwsContext*& scaler = scalers_[k];
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                      AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
        if (!scaler)
            return false;
        // The scaler writes every pixel of the picture (its alpha too); only the bars are
        // filled here, as a buffer used before holds an old picture.
        pixels.resize(std::size_t(width) * std::size_t(height));
        const int x = (width - w) / 2, y = (height - h) / 2;
        std::uint32_t* const rows = pixels.data();
        const auto row = [&](int r) { return rows + std::size_t(r) * std::size_t(width); };
        std::fill(rows, row(y), kBlack);
        for (int r = y; r < y + h; ++r) {
            std::fill(row(r), row(r) + x, kBlack);
            std::fill(row(r) + x + w, row(r + 1), kBlack);
        }
        std::fill(row(y + h), rows + pixels.size(), kBlack);
        std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(row(y) + x), nullptr, nullptr, nullptr};
        const int stride[4] = {width * 4, 0, 0, 0};
        return sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, stride) > 0;
    }

    // A buffer for a picture scaled for target `k`: one kept from an earlier frame when
    // there is one.
    Pixels SpareBuffer(int k)
    {
        std::vector<Pixels>& spare = targets_[k].spare;
        if (spare.empty())
            return {};
        Pixels pixels = std::move(spare.back());
        spare.pop_back();
        return pixels;
    }

    // Keeps the buffer of a picture for target `k` no longer needed for the next frames.
    void Recycle(int k, Pixels&& pixels)
    {
        std::vector<Pixels>& spare = targets_[k].spare;
        if (pixels.capacity() > 0 && spare.size() < kSpareBuffers && targets_[k].width > 0)
            spare.push_back(std::move(pixels));
        pixels = Pixels();
    }

    // Frees the entry's decoded frame and keeps its pictures' buffers.
    void RecycleAll(Entry& e)
    {
        av_frame_free(&e.source);
        for (int k = 0; k < kTargets; ++k)
            Recycle(k, std::move(e.scaled[k].pixels));
    }

    void ClearQueue()
    {
        for (Entry& e : queue_)
            RecycleAll(e);
        queue_.clear();
    }

    void Release()
    {
        for (SwsContext*& scaler : scalers_) {
            sws_freeContext(scaler);
            scaler = nullptr;
        }
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
    }

    static constexpr long long kNotAsked = -(1LL << 62);

    VideoFile file_;
    int stream_ = -1;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scalers_[kTargets] = {};  // the worker's, one for each target
    AVRational timeBase_{1, 1};
    AVRational aspect_{1, 1};
    double shape_ = 0;  // set before the worker starts
    long long frameMs_ = 40;
    long long lastMs_ = 0;  // the worker's: the last frame's time
    bool drained_ = false;  // the worker's
    DecodingPlace place_;   // the worker's once decoding started
    bool placeLogged_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;           // the worker waits for work
    std::condition_variable ready_changed_;  // WaitForFrame waits for the worker
    std::deque<Entry> queue_;
    Pixels shown_[kTargets];            // the frame given last, at each target's size
    Target targets_[kTargets];
    VideoFrame frame_;
    long long seekMs_ = 0;
    std::uint64_t seek_ = 0;
    bool seekPending_ = false;
    bool ended_ = false;
    bool stop_ = false;
    long long askedMs_ = kNotAsked;
    long long dropped_ = 0;
    std::uint64_t nextId_ = 0;
    std::thread worker_;
};

} // namespace

std::unique_ptr<SongPicture> OpenSongPicture(const std::string& path)
{
    return std::make_unique<VideoPicture>(path, nullptr);
}

std::unique_ptr<SongPicture> OpenSongPictureFromMemory(const std::string& name, const void* data, std::size_t size)
{
    const VideoMemory memory{static_cast<const unsigned char*>(data), static_cast<long long>(size), 0};
    return std::make_unique<VideoPicture>(name, &memory);
}

} // namespace lyrimo
