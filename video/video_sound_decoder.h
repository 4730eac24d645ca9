#pragma once
// The sound of a video song, read with libavformat and libavcodec: interleaved float
// frames at the file's own rate and channel count (libswresample only changes the
// sample format and layout, never the rate). Frame f is the sound at f / Rate seconds
// after the file's time zero, so the sound and the picture share one clock: the
// encoder's priming samples, the container's edit list and start time are accounted
// for, a gap in the stream's times is silence and an overlap is dropped. Length is the
// exact count Read hands out from 0 to the end; Seek is sample-exact.

#include "player/sound_decoder.h"

#include <cstddef>
#include <memory>
#include <string>

namespace lyrimo {

// Opens the sound of the video file `path`. Throws MediaError: "not a video file
// (...)", "no sound in the video file", "cannot decode the video's sound (...)".
std::unique_ptr<SoundDecoder> OpenVideoSound(const std::string& path);

// The same on a file's bytes in memory (they must stay while the decoder reads them);
// `name` only helps the container's probe.
std::unique_ptr<SoundDecoder> OpenVideoSoundFromMemory(const std::string& name, const void* data, std::size_t size);

} // namespace lyrimo
