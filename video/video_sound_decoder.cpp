#include "video/video_sound_decoder.h"

#include "player/media_error.h"
#include "video/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lyrimo {
namespace {

// Sound positions are kept within this many frames of the file's time zero (about 290
// days at 44.1 kHz), so a forged time stamp cannot overflow what is worked out from them.
constexpr long long kFarthest = 1LL << 40;

// The highest sample rate believed; a device opens at the file's rate.
constexpr int kMaxRate = 768000;

class VideoSoundDecoder : public SoundDecoder {
public:
    VideoSoundDecoder(const std::string& path, const VideoMemory* memory)
        : file_(path, memory, AVMEDIA_TYPE_AUDIO)
    {
        AVFormatContext* format = file_.Format();
        stream_ = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_ < 0)
            throw MediaError("no sound in the video file");
        // The picture has a reader of its own: this one reads only the sound's packets.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = int(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        AVStream* stream = format->streams[stream_];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            throw MediaError(std::string("cannot decode the video's sound (no decoder for ")
                             + avcodec_get_name(stream->codecpar->codec_id) + ")");
        codec_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!codec_ || !packet_ || !frame_) {
            Release();
            throw MediaError("cannot decode the video's sound (out of memory)");
        }
        int rc = avcodec_parameters_to_context(codec_, stream->codecpar);
        codec_->pkt_timebase = stream->time_base;
        // The priming and padding samples are cut here, where their place in the file's
        // time is known, rather than by the decoder, which moves the time stamps by a
        // rounded amount.
        codec_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        codec_->thread_count = 1;
        if (rc >= 0)
            rc = avcodec_open2(codec_, codec, nullptr);
        if (rc < 0) {
            Release();
            throw MediaError("cannot decode the video's sound (" + AvErrorText(rc) + ")");
        }
        rate_ = codec_->sample_rate;
        channels_ = codec_->ch_layout.nb_channels;
        if (rate_ <= 0 || rate_ > kMaxRate || channels_ <= 0) {
            Release();
            throw MediaError("cannot decode the video's sound (no sample rate or channels)");
        }
        // The caller refuses too many channels.
        if (channels_ > kMaxSoundChannels)
            return;
        av_channel_layout_default(&layout_, channels_);
        timeBase_ = stream->time_base;
        if (timeBase_.num <= 0 || timeBase_.den <= 0) {
            Release();
            throw MediaError("cannot decode the video's sound (no time base)");
        }
        originTs_ = av_rescale_q(file_.Origin(), kAvMicroseconds, timeBase_);
        // Time stamps coarser than a frame (a Matroska millisecond) are rounded; frames
        // that follow on within that rounding are taken as following on exactly.
        tolerance_ = std::max<long long>(2, av_rescale_q_rnd(1, timeBase_, AVRational{1, rate_}, AV_ROUND_UP) + 1);
        preroll_ = std::max<long long>(rate_ / 4, stream->codecpar->seek_preroll);

        if (!SeekToStart()) {
            Release();
            throw MediaError("cannot decode the video's sound (it cannot be read from its start)");
        }
        LearnGrid();
        length_ = MeasureLength();
        if (length_ <= 0) {
            Release();
            throw MediaError("cannot decode the video's sound (nothing in it decodes)");
        }
        if (!Seek(0)) {
            Release();
            throw MediaError("cannot decode the video's sound (it cannot be read from its start)");
        }
    }

    ~VideoSoundDecoder() override { Release(); }

    bool Seek(long long frame) override
    {
        if (frame < 0 || frame > length_)
            return false;
        at_ = frame;
        // Going back a little more each time a container lands later than asked.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const long long target = frame - (preroll_ << attempt);
            if (target <= 0)
                break;
            if (!SeekDemuxer(originTs_ + av_rescale_q(target, AVRational{1, rate_}, timeBase_)))
                break;
            if (NextChunk() && pendingPos_ <= target + tolerance_)
                return true;
        }
        return SeekToStart();
    }

    long Read(float* out, long frames) override
    {
        frames = long(std::clamp<long long>(length_ - at_, 0, frames));
        long done = 0;
        const std::size_t channels = std::size_t(channels_);
        while (done < frames) {
            if (pendingAt_ == pendingEnd_ && !NextChunk()) {
                // The stream ended before the length found at open: silence to the end.
                std::fill_n(out + std::size_t(done) * channels, std::size_t(frames - done) * channels, 0.0f);
                at_ += frames - done;
                done = frames;
                break;
            }
            const long long count = pendingEnd_ - pendingAt_;
            if (pendingPos_ + count <= at_) {
                pendingAt_ = pendingEnd_;  // before the read point (an overlap, or before a seek's target)
                continue;
            }
            if (pendingPos_ < at_) {
                pendingAt_ += at_ - pendingPos_;
                pendingPos_ = at_;
            }
            if (pendingPos_ > at_) {
                // A gap in the stream's times is silence.
                const long gap = long(std::min<long long>(pendingPos_ - at_, frames - done));
                std::fill_n(out + std::size_t(done) * channels, std::size_t(gap) * channels, 0.0f);
                done += gap;
                at_ += gap;
                continue;
            }
            const long take = long(std::min<long long>(pendingEnd_ - pendingAt_, frames - done));
            std::memcpy(out + std::size_t(done) * channels, pending_.data() + std::size_t(pendingAt_) * channels,
                        std::size_t(take) * channels * sizeof(float));
            pendingAt_ += take;
            pendingPos_ += take;
            at_ += take;
            done += take;
        }
        return done;
    }

private:
    // The frame after the last of the sound: decoded from two seconds before the end
    // the container gives, or from the start when that fails.
    long long MeasureLength()
    {
        AVFormatContext* format = file_.Format();
        long long end = 0;
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            const long long estimate = av_rescale_q(format->duration, kAvMicroseconds, AVRational{1, rate_});
            const long long from = estimate - 2LL * rate_;
            if (from > 0 && SeekDemuxer(originTs_ + av_rescale_q(from, AVRational{1, rate_}, timeBase_)))
                end = DecodeToEnd();
        }
        if (end <= 0 && SeekToStart())
            end = DecodeToEnd();
        // An MP4's edit list gives the sound's exact end; the last coded frame is padded
        // past it, and the padding is cut here.
        const AVStream* stream = format->streams[stream_];
        if (format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && stream->duration > 0
            && stream->start_time != AV_NOPTS_VALUE && lastCount_ > 0) {
            long long span = 0;
            if (!__builtin_add_overflow(stream->start_time - originTs_, stream->duration, &span)) {
                const long long declared = av_rescale_q(span, timeBase_, AVRational{1, rate_});
                if (declared < end && end - declared < lastCount_)
                    end = declared;
            }
        }
        return end;
    }

    // With time stamps coarser than a frame, the frames' places after a seek are put back
    // on the grid that a decode from the start lays them on (one coded frame after
    // another), so a seek lands exactly where reading from the start would.
    void LearnGrid()
    {
        if (tolerance_ <= 2 || !NextChunk() || !NextChunk())
            return;
        const long long size = pendingEnd_ - pendingAt_;
        if (size > 2 * tolerance_) {
            gridOrigin_ = pendingPos_;
            gridSize_ = size;
        }
    }

    long long DecodeToEnd()
    {
        long long end = 0;
        while (NextChunk()) {
            lastCount_ = pendingEnd_ - pendingAt_;
            end = std::max(end, pendingPos_ + lastCount_);
        }
        return end;
    }

    // Moves the demuxer to the packet at or before `ts` (the stream's time base) and
    // empties the decoder; the next chunk is placed by its own time stamp.
    bool SeekDemuxer(long long ts)
    {
        if (av_seek_frame(file_.Format(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        ResetDecoding();
        return true;
    }

    bool SeekToStart()
    {
        AVFormatContext* format = file_.Format();
        const AVStream* stream = format->streams[stream_];
        const long long start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : originTs_;
        bool moved = avformat_seek_file(format, stream_, INT64_MIN, start, start, 0) >= 0
                     || av_seek_frame(format, stream_, start, AVSEEK_FLAG_BACKWARD) >= 0;
        if (!moved && format->pb && !(format->iformat->flags & AVFMT_NO_BYTE_SEEK))
            moved = av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
        if (moved)
            ResetDecoding();
        return moved;
    }

    void ResetDecoding()
    {
        avcodec_flush_buffers(codec_);
        drained_ = false;
        resync_ = true;
        pendingAt_ = pendingEnd_ = 0;
    }

    // Decodes the next frame of sound into pending_ and gives it its place; false at
    // the end of the stream.
    bool NextChunk()
    {
        AVFormatContext* format = file_.Format();
        for (;;) {
            const int received = avcodec_receive_frame(codec_, frame_);
            if (received == 0) {
                const bool placed = Place();
                av_frame_unref(frame_);
                if (placed)
                    return true;
                continue;
            }
            if (received == AVERROR_EOF || drained_)
                return false;
            // AVERROR(EAGAIN), or a frame that failed: the next packet.
            if (av_read_frame(format, packet_) < 0) {
                avcodec_send_packet(codec_, nullptr);
                drained_ = true;
                continue;
            }
            if (packet_->stream_index == stream_)
                avcodec_send_packet(codec_, packet_);  // a broken packet is passed over
            av_packet_unref(packet_);
        }
    }

    // Converts frame_ into pending_ and works out where it plays.
    bool Place()
    {
        const int count = frame_->nb_samples;
        if (count <= 0 || frame_->sample_rate != rate_ || frame_->ch_layout.nb_channels <= 0)
            return false;  // a frame at another rate is passed over (silence)
        if (!ConvertFrom(frame_))
            return false;
        pending_.resize(std::size_t(count) * std::size_t(channels_));
        auto* out = reinterpret_cast<std::uint8_t*>(pending_.data());
        const int got = swr_convert(swr_, &out, count, const_cast<const std::uint8_t**>(frame_->extended_data), count);
        if (got <= 0)
            return false;
        // Priming samples at the start and padding at the end, as the container marks them.
        long long skip = 0, discard = 0;
        if (const AVFrameSideData* side = av_frame_get_side_data(frame_, AV_FRAME_DATA_SKIP_SAMPLES);
            side && side->size >= 8) {
            skip = AV_RL32(side->data);
            discard = AV_RL32(side->data + 4);
        }
        const long long first = std::min<long long>(skip, got);
        const long long last = std::max<long long>(first, got - discard);
        if (last == first)
            return false;

        long long pos = next_;
        const long long pts = frame_->best_effort_timestamp;
        long long relative = 0;
        if (pts != AV_NOPTS_VALUE && !__builtin_sub_overflow(pts, originTs_, &relative)) {
            const long long stamped =
                std::clamp<long long>(av_rescale_q(relative, timeBase_, AVRational{1, rate_}), -kFarthest, kFarthest)
                + first;
            if (resync_ || stamped - next_ > tolerance_ || next_ - stamped > tolerance_) {
                pos = stamped;
                if (gridSize_ > 0) {
                    const long long onGrid =
                        gridOrigin_ + (stamped - gridOrigin_ + (stamped >= gridOrigin_ ? 1 : -1) * gridSize_ / 2)
                                          / gridSize_ * gridSize_;
                    if (std::abs(onGrid - stamped) <= tolerance_)
                        pos = onGrid;
                }
            }
        }
        resync_ = false;
        pendingAt_ = first;
        pendingEnd_ = last;
        pendingPos_ = pos;
        next_ = std::min(pos + (last - first), kFarthest);
        return true;
    }

    // Sets the converter up for the frame's sample format and layout (kept while they stay).
    bool ConvertFrom(const AVFrame* frame)
    {
        if (swr_ && frame->format == swrFormat_ && av_channel_layout_compare(&frame->ch_layout, &swrLayout_) == 0)
            return true;
        swr_free(&swr_);
        av_channel_layout_uninit(&swrLayout_);
        if (swr_alloc_set_opts2(&swr_, &layout_, AV_SAMPLE_FMT_FLT, rate_, const_cast<AVChannelLayout*>(&frame->ch_layout),
                                AVSampleFormat(frame->format), rate_, 0, nullptr) < 0
            || swr_init(swr_) < 0) {
            swr_free(&swr_);
            return false;
        }
        swrFormat_ = frame->format;
        av_channel_layout_copy(&swrLayout_, &frame->ch_layout);
        return true;
    }

    void Release()
    {
        swr_free(&swr_);
        av_channel_layout_uninit(&swrLayout_);
        av_channel_layout_uninit(&layout_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
    }

    VideoFile file_;
    int stream_ = -1;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVChannelLayout layout_{};     // the layout handed out
    AVChannelLayout swrLayout_{};  // the layout the converter takes
    int swrFormat_ = -1;
    AVRational timeBase_{1, 1};
    long long originTs_ = 0;   // the file's time zero in the stream's time base
    long long tolerance_ = 2;  // frames a time stamp may be off by rounding
    long long preroll_ = 0;    // frames decoded before a seek's target
    long long gridOrigin_ = 0; // where a decode from the start puts its second frame
    long long gridSize_ = 0;   // and the frames' size (0: no grid, the stamps are exact)
    long long lastCount_ = 0;  // frames of the last decoded frame of the stream

    std::vector<float> pending_;  // the last decoded frame, interleaved
    long long pendingAt_ = 0;     // its next frame to hand out, and the end of its frames
    long long pendingEnd_ = 0;
    long long pendingPos_ = 0;    // where pending_[pendingAt_] plays
    long long next_ = 0;          // where the frame after the decoded ones plays
    long long at_ = 0;            // the frame the next Read starts at
    bool resync_ = true;          // the next chunk is placed by its time stamp alone
    bool drained_ = false;        // the decoder has been told the stream ended
};

} // namespace

std::unique_ptr<SoundDecoder> OpenVideoSound(const std::string& path)
{
    return std::make_unique<VideoSoundDecoder>(path, nullptr);
}

std::unique_ptr<SoundDecoder> OpenVideoSoundFromMemory(const std::string& name, const void* data, std::size_t size)
{
    const VideoMemory memory{static_cast<const unsigned char*>(data), static_cast<long long>(size), 0};
    return std::make_unique<VideoSoundDecoder>(name, &memory);
}

} // namespace lyrimo
