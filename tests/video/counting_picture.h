#pragma once
// A video song's picture without a video file: frame n is due at n x 40 ms and is one
// colour that tells its number (red the low byte, green the high byte, blue 0x5a), at
// the size asked for; at the second target's size its blue is 0xa5 instead, so a test
// tells which of the two a window shows. The window tests read the number back.

#include <QColor>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/song_picture.h"

namespace lyrimo::test {

constexpr long long kFrameMs = 40;

// What the window asked of the pictures it opened.
struct PictureLog {
    std::vector<std::string> opened;
    std::vector<long long> seeks;
    std::vector<QSize> targets;
    std::vector<QSize> secondTargets;
    std::vector<long long> asked; // the times FrameAt was asked for
    int open = 0;                 // pictures not yet closed
};

constexpr int kMainBlue = 0x5a;
constexpr int kSecondBlue = 0xa5;

inline std::uint32_t FrameColour(long long n, int blue = kMainBlue) {
    return 0xff000000u | std::uint32_t(n & 0xff) << 16 | std::uint32_t((n >> 8) & 0xff) << 8 | std::uint32_t(blue);
}

// The number of the frame whose colour `c` is, at either size; -1 for anything else
// (black, a CD+G picture).
inline long long FrameNumber(QColor c) {
    return c.blue() == kMainBlue || c.blue() == kSecondBlue ? c.red() + 256 * c.green() : -1;
}
inline long long FrameNumberAt(const QImage& image, int x, int y) { return FrameNumber(image.pixelColor(x, y)); }

class CountingPicture final : public SongPicture {
public:
    CountingPicture(PictureLog& log, bool picture) : log_(log), picture_(picture) { ++log_.open; }
    ~CountingPicture() override { --log_.open; }
    bool HasPicture() const override { return picture_; }
    void SetTarget(int width, int height) override {
        log_.targets.emplace_back(width, height);
        width_ = width;
        height_ = height;
        last_ = -1; // the frame showing is given again at the new size
    }
    void SetSecondTarget(int width, int height) override {
        log_.secondTargets.emplace_back(width, height);
        secondWidth_ = width;
        secondHeight_ = height;
    }
    void Seek(long long ms) override {
        log_.seeks.push_back(ms);
        last_ = -1;
    }
    const VideoFrame* FrameAt(long long ms) override {
        log_.asked.push_back(ms);
        if (!picture_ || width_ <= 0 || height_ <= 0) return nullptr;
        const long long n = ms / kFrameMs;
        if (n == last_) return nullptr;
        if (last_ >= 0 && n > last_ + 1) dropped_ += n - last_ - 1;
        last_ = n;
        pixels_.assign(std::size_t(width_) * std::size_t(height_), FrameColour(n));
        frame_ = {.pixels = pixels_.data(), .width = width_, .height = height_, .timeMs = n * kFrameMs};
        if (secondWidth_ > 0 && secondHeight_ > 0) {
            second_.assign(std::size_t(secondWidth_) * std::size_t(secondHeight_), FrameColour(n, kSecondBlue));
            frame_.secondPixels = second_.data();
            frame_.secondWidth = secondWidth_;
            frame_.secondHeight = secondHeight_;
        }
        return &frame_;
    }
    long long NextFrameMs() const override { return picture_ ? (last_ + 1) * kFrameMs : -1; }
    long long Dropped() const override { return dropped_; }
    bool WaitForFrame(long long, int) override { return true; }

private:
    PictureLog& log_;
    bool picture_;
    int width_ = 0, height_ = 0;
    int secondWidth_ = 0, secondHeight_ = 0;
    long long last_ = -1;
    long long dropped_ = 0;
    std::vector<std::uint32_t> pixels_, second_;
    VideoFrame frame_;
};

} // namespace lyrimo::test
