#pragma once
// Decoding a video's picture on the graphics card through VA-API where the system offers
// it (a render device that opens, and a VA-API path for the codec); in software
// otherwise. A frame decoded on the card is copied into memory before it is scaled, so
// the queue of frames ahead never holds the card's few surfaces.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>

namespace lyrimo {

// Where a picture's frames are decoded.
struct DecodingPlace {
    bool hardware = false;
    std::string description;  // for the log: "on the graphics card (VA-API)", "in software (...)"
};

// Sets `context` (before avcodec_open2) to decode on the card when `codec` has a VA-API
// path and the render device `device` opens (null: the system's default device). Should
// the card then refuse the stream, libavcodec falls back to software by itself.
DecodingPlace UseHardwareDecoding(AVCodecContext* context, const AVCodec* codec, const char* device);

// Brings a frame decoded on the card into memory (its pixels, times and properties);
// a frame already in memory is left as it is. False when the card's copy fails.
bool MoveIntoMemory(AVFrame* frame);

// Writes "lyrimo: video pictures decode <where>" to stderr the first time a picture
// decodes in the process, and again only when the place changes.
void LogDecodingPlace(const DecodingPlace& place);

} // namespace lyrimo
