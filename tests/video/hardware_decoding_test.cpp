// Decoding on the graphics card where the system offers it: with no render device, or a
// codec the card has no path for, the picture decodes in software and says why; frames
// in memory are left as they are.

#include "player/media_error.h"
#include "video/hardware_decoding.h"
#include "video/video_file.h"
#include "video_fixtures.h"

#include <gtest/gtest.h>

namespace lyrimo {
namespace {

using test::TempDir;

TEST(HardwareDecoding, WithoutACardTheFramesDecodeInSoftware)
{
    TempDir dir;
    const std::string song
        = test::MakeVideoSong(dir, "song.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", 44100, 1);
    VideoFile file(song, nullptr);
    AVFormatContext* format = file.Format();
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(stream, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    ASSERT_NE(codec, nullptr);

    // The stream's parameters must be in the context before it opens: H.264 in an MP4 keeps its
    // parameter sets in the header, not in the packets.
    AVCodecContext* context = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_parameters_to_context(context, format->streams[stream]->codecpar), 0);
    // The device path does not exist, so the outcome is the same on a machine with a card. The
    // call comes before avcodec_open2, which is when a decoder takes up hw_device_ctx.
    const DecodingPlace place = UseHardwareDecoding(context, codec, "/nonexistent/dri/renderD199");
    EXPECT_FALSE(place.hardware);
    // rfind from position 0 matches only at the start, so the rest of the reason may vary.
    EXPECT_EQ(place.description.rfind("in software (no VA-API", 0), 0u) << place.description;
    EXPECT_EQ(context->hw_device_ctx, nullptr);
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // EAGAIN means the decoder wants more input; starting with it enters the loop, which ends at
    // the first frame, an error or the end of the file.
    int received = AVERROR(EAGAIN);
    while (received == AVERROR(EAGAIN) && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream)
            avcodec_send_packet(context, packet);
        // Sound packets are released too; the decoder holds its own reference to what it was sent.
        av_packet_unref(packet);
        received = avcodec_receive_frame(context, frame);
    }
    ASSERT_EQ(received, 0);
    // The same address afterwards shows that the frame was neither copied nor replaced.
    const std::uint8_t* pixels = frame->data[0];
    EXPECT_TRUE(MoveIntoMemory(frame));
    EXPECT_EQ(frame->data[0], pixels);
    EXPECT_EQ(frame->width, test::kFixtureWidth);

    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

TEST(HardwareDecoding, ACodecTheCardHasNoPathForStaysInSoftware)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // The context is never opened here; the choice rests on the codec alone.
    const DecodingPlace place = UseHardwareDecoding(context, codec, nullptr);
    EXPECT_FALSE(place.hardware);
    EXPECT_EQ(place.description, "in software (no VA-API path for rawvideo)");
    EXPECT_EQ(context->hw_device_ctx, nullptr);
    avcodec_free_context(&context);
}

} // namespace
} // namespace lyrimo
