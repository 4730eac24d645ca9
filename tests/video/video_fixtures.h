#pragma once
// Video song fixtures made on the spot with FFmpeg's command-line tool: a grey picture
// whose top band carries the frame's number as eight black or white blocks (bit i in
// block i, 40 x 40 pixels each in a 320 x 240 frame at 25 frames a second), and a
// 440 Hz tone. A test reads the number back from any frame it is given.

#include "support/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace lyrimo::test {

constexpr int kFixtureWidth = 320;
constexpr int kFixtureHeight = 240;
constexpr int kFixtureFps = 25;
constexpr int kBlocks = 8;
constexpr int kBlockSize = 40;

inline void RunFfmpeg(const std::string& arguments)
{
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

// The numbered picture as an ffmpeg input (lavfi), `seconds` long.
inline std::string NumberedPicture(double seconds, int width = kFixtureWidth, int height = kFixtureHeight)
{
    return "-f lavfi -i \"color=c=gray:s=" + std::to_string(width) + "x" + std::to_string(height)
           + ":r=" + std::to_string(kFixtureFps) + ":d=" + std::to_string(seconds)
           + ",geq=lum='if(lt(Y\\," + std::to_string(kBlockSize) + ")\\,255*mod(floor(N/pow(2\\,floor(X/"
           + std::to_string(kBlockSize) + ")))\\,2)\\,128)':cb=128:cr=128\"";
}

// The tone as an ffmpeg input.
inline std::string Tone(int rate, double seconds, int channels = 2)
{
    return "-f lavfi -i \"sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration="
           + std::to_string(seconds) + "\" -ac " + std::to_string(channels);
}

// A song of both: `codecs` are ffmpeg's output options (codecs, container).
inline std::string MakeVideoSong(const TempDir& dir, const std::string& name, const std::string& codecs, int rate,
                                 double seconds = 4)
{
    const std::string path = dir / name;
    RunFfmpeg(NumberedPicture(seconds) + " " + Tone(rate, seconds) + " " + codecs + " '" + path + "'");
    return path;
}

// Reads the number of the frame drawn at (x, y) with `scale` pixels per fixture pixel,
// from 0xffRRGGBB words `stride` words apart.
inline int ReadFrameNumber(const std::uint32_t* pixels, int stride, double x, double y, double scale)
{
    int number = 0;
    for (int bit = 0; bit < kBlocks; ++bit) {
        const int px = int(x + (bit * kBlockSize + kBlockSize / 2) * scale);
        const int py = int(y + (kBlockSize / 2) * scale);
        const std::uint32_t p = pixels[std::size_t(py) * std::size_t(stride) + std::size_t(px)];
        if (((p >> 8) & 0xff) > 192)
            number |= 1 << bit;
    }
    return number;
}

} // namespace lyrimo::test
