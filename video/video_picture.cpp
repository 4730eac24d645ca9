// The picture of a video song (video/song_picture.h): a demuxer and decoder of its own
// on a worker thread, which scales each frame straight to the target size into a short
// queue; the caller's thread only picks the frame that is due.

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

// The queue ahead holds at most this many frames and this many bytes (scaled pixels and
// the decoded frames they come from), whatever the file claims.
constexpr std::size_t kQueueFrames = 8;
constexpr std::size_t kQueueBytes = 96u << 20;
// Scaled pictures no longer needed are kept for the next frames, up to this many: a new
// buffer for every frame would cost a page fault for each of its pages.
constexpr std::size_t kSpareBuffers = 2;
constexpr std::uint32_t kBlack = 0xff000000u;
// Pictures up to this many pixels (1024 x 576, standard definition) decode on the
// picture's own worker alone.
constexpr int kOneThreadArea = 1024 * 576;

using Pixels = std::vector<std::uint32_t>;

// A decoded frame waiting to be shown, with its picture at the target size.
struct Entry {
    AVFrame* source = nullptr;          // the decoded frame, kept to scale it again
    Pixels pixels;                      // scaled for `target`
    int width = 0, height = 0;
    int target = -1;                    // the target generation the pixels were made for
    long long timeMs = 0;
    bool given = false;                 // handed out by FrameAt at its current size
    bool seekStart = false;             // the frame showing at a seek's time, not given yet
    std::uint64_t id = 0;

    std::size_t Bytes() const
    {
        std::size_t bytes = pixels.capacity() * sizeof(std::uint32_t);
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
        targetWidth_ = par->width;
        targetHeight_ = par->height;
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
        width = std::clamp(width, 1, kMaxPictureWidth);
        height = std::clamp(height, 1, kMaxPictureHeight);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (width == targetWidth_ && height == targetHeight_)
                return;
            targetWidth_ = width;
            targetHeight_ = height;
            ++target_;
            spare_.clear();  // made for the old size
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
            // Never shown at another size: the worker scales it again first.
            if (due.target == target_ && !due.given) {
                due.seekStart = false;
                due.given = true;
                // The caller keeps the pixels until another frame is given; the entry
                // takes the buffer given before, for the worker to use again.
                shown_.swap(due.pixels);
                frame_ = VideoFrame{shown_.data(), due.width, due.height, due.timeMs};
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
            if (ended_ && std::all_of(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.target == target_; }))
                return true;
            // The frame due is the one showing at `ms` once a later one is queued, or
            // when `ms` falls within its own frame's time: a start need not wait for a
            // second frame to be decoded and scaled.
            bool past = false, dueReady = false, dueCovers = false;
            for (const Entry& e : queue_) {
                if (e.timeMs > ms) {
                    past = true;
                } else {
                    dueReady = e.target == target_;
                    dueCovers = e.timeMs + frameMs_ > ms;
                }
            }
            return dueReady ? past || dueCovers : past && queue_.front().timeMs > ms;
        });
    }

private:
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
            av_frame_free(&queue_.front().source);
            Recycle(std::move(queue_.front().pixels));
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
        for (const Pixels& p : spare_)
            bytes += p.capacity() * sizeof(std::uint32_t);
        return queue_.size() >= kQueueFrames || bytes >= kQueueBytes;
    }

    Entry* StaleEntry()
    {
        for (Entry& e : queue_)
            if (e.target != target_ && e.source)
                return &e;
        return nullptr;
    }

    // Scales `entry` for the current target with the lock let go meanwhile.
    void Rescale(std::unique_lock<std::mutex>& lock, Entry& entry)
    {
        const std::uint64_t id = entry.id;
        const int target = target_;
        const int width = targetWidth_, height = targetHeight_;
        AVFrame* source = av_frame_clone(entry.source);
        Pixels pixels = SpareBuffer();
        lock.unlock();
        const bool scaled = source && Scale(source, width, height, pixels);
        av_frame_free(&source);
        lock.lock();
        for (Entry& e : queue_) {
            if (e.id != id)
                continue;
            if (!scaled) {
                e.target = target;  // cannot be scaled: left out
                e.given = true;
            } else if (target == target_) {
                std::swap(e.pixels, pixels);
                e.width = width;
                e.height = height;
                e.target = target;
                e.given = false;  // shown again at its new size
            }
        }
        Recycle(std::move(pixels));
        ready_changed_.notify_all();
    }

    // Scales `frame` and queues it (it is freed when the seek it belongs to is over).
    void Push(std::unique_lock<std::mutex>& lock, AVFrame* frame, long long timeMs, std::uint64_t seek)
    {
        const int target = target_;
        const int width = targetWidth_, height = targetHeight_;
        Pixels pixels = SpareBuffer();
        lock.unlock();
        const bool scaled = Scale(frame, width, height, pixels);
        lock.lock();
        if (seek != seek_ || !scaled) {
            av_frame_free(&frame);
            Recycle(std::move(pixels));
            return;
        }
        Entry e;
        e.source = frame;
        e.timeMs = timeMs;
        e.id = ++nextId_;
        if (target == target_) {
            e.pixels = std::move(pixels);
            e.width = width;
            e.height = height;
            e.target = target;
        } else {
            Recycle(std::move(pixels));
        }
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
    bool Scale(const AVFrame* frame, int width, int height, Pixels& pixels)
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
        scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                       AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
        if (!scaler_)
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
        return sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, dst, stride) > 0;
    }

    // A buffer for a scaled picture: one kept from an earlier frame when there is one.
    Pixels SpareBuffer()
    {
        if (spare_.empty())
            return {};
        Pixels pixels = std::move(spare_.back());
        spare_.pop_back();
        return pixels;
    }

    // Keeps the buffer of a picture no longer needed for the next frames.
    void Recycle(Pixels&& pixels)
    {
        if (pixels.capacity() > 0 && spare_.size() < kSpareBuffers)
            spare_.push_back(std::move(pixels));
        pixels = Pixels();
    }

    void ClearQueue()
    {
        for (Entry& e : queue_) {
            av_frame_free(&e.source);
            Recycle(std::move(e.pixels));
        }
        queue_.clear();
    }

    void Release()
    {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
    }

    static constexpr long long kNotAsked = -(1LL << 62);

    VideoFile file_;
    int stream_ = -1;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;  // the worker's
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
    Pixels shown_;                      // the frame given last
    std::vector<Pixels> spare_;         // buffers to scale the next frames into
    VideoFrame frame_;
    int targetWidth_ = 0, targetHeight_ = 0;
    int target_ = 0;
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
