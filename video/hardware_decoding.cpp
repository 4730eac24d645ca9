/*
 * Settles where a decoder will work before it is opened, brings its frames into memory afterwards,
 * and logs the outcome. The choice is left in the codec context as a device reference and a format
 * callback, which libavcodec calls once it knows the stream's formats, so a place on the card is
 * still only provisional.
 */
#include "video/hardware_decoding.h"

#include "video/video_file.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

#include <cstdio>
#include <mutex>

namespace lyrimo {
namespace {

// libavcodec offers the formats it can decode into; the card's when the hardware path
// opened, else the first of the software ones.
AVPixelFormat PickFormat(AVCodecContext* context, const AVPixelFormat* offered)
{
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_VAAPI)
            return *f;
    return avcodec_default_get_format(context, offered);
}

bool HasVaapiPath(const AVCodec* codec)
{
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (!config)
            return false;
        // The device-context method is required because only a device is attached below; no frames
        // context is set up here.
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI && config->pix_fmt == AV_PIX_FMT_VAAPI
            && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            return true;
    }
}

} // namespace

DecodingPlace UseHardwareDecoding(AVCodecContext* context, const AVCodec* codec, const char* device)
{
    if (!HasVaapiPath(codec))
        return {false, std::string("in software (no VA-API path for ") + codec->name + ")"};
    AVBufferRef* card = nullptr;
    const int rc = av_hwdevice_ctx_create(&card, AV_HWDEVICE_TYPE_VAAPI, device, nullptr, 0);
    // The context is still untouched here, so it can be opened as a plain software decoder.
    if (rc < 0)
        return {false, std::string("in software (no VA-API device ") + (device ? std::string("at ") + device : "opened")
                           + ": " + AvErrorText(rc) + ")"};
    context->hw_device_ctx = card;  // the context owns it from here
    context->get_format = PickFormat;
    return {true, "on the graphics card (VA-API)"};
}

bool MoveIntoMemory(AVFrame* frame)
{
    if (!frame->hw_frames_ctx)
        return true;
    AVFrame* copy = av_frame_alloc();
    const bool copied = copy && av_hwframe_transfer_data(copy, frame, 0) >= 0 && av_frame_copy_props(copy, frame) >= 0;
    if (copied) {
        // av_frame_move_ref overwrites its destination without releasing it, so the card's surface
        // must be let go first.
        av_frame_unref(frame);
        av_frame_move_ref(frame, copy);
    }
    av_frame_free(&copy);
    return copied;
}

void LogDecodingPlace(const DecodingPlace& place)
{
    // Shared by the whole process and guarded, since pictures decode on their own threads: card,
    // card, software writes two lines.
    static std::mutex mutex;
    static std::string last;
    std::lock_guard<std::mutex> lock(mutex);
    if (place.description == last)
        return;
    last = place.description;
    std::fprintf(stderr, "lyrimo: video pictures decode %s\n", place.description.c_str());
}

} // namespace lyrimo
