#pragma once
// Sound fixtures for the player tests, made on the spot with sox and lame in a
// private temporary folder, plus a poster that queues notifications like an event loop.

#include "player/sound_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lyrimo::test {

using lyrimo::test::TempDir; // support/temp_dir.h

inline void RunOrFail(const std::string& command)
{
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0)
        throw std::runtime_error("command failed: " + command);
}

// A two-tone WAV (440 Hz left, 660 Hz right; one tone for mono) of `frames` frames.
inline std::string MakeWav(const TempDir& dir, const std::string& name, int rate, int channels, long frames)
{
    const std::string path = dir / name;
    std::string tones = channels == 1 ? "sine 440" : "sine 440 sine 660";
    RunOrFail("sox -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -n -b 16 '" + path
              + "' synth " + std::to_string(frames) + "s " + tones + " vol 0.5");
    return path;
}

// A 16-bit PCM WAV written byte by byte, so its header can claim any channel count
// (sox refuses the absurd ones). Sample c of frame f is (c + 1) * 1000 + f % 1000.
inline std::string MakePcmWav(const TempDir& dir, const std::string& name, int channels, long frames)
{
    const auto put16 = [](std::string& b, unsigned long v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    };
    const auto put32 = [&](std::string& b, unsigned long v) {
        put16(b, v & 0xFFFF);
        put16(b, v >> 16);
    };
    const auto ch = static_cast<unsigned long>(channels);
    const unsigned long dataBytes = static_cast<unsigned long>(frames) * ch * 2;
    std::string b = "RIFF";
    put32(b, 36 + dataBytes);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, ch);
    put32(b, 44100);
    put32(b, 44100 * ch * 2);
    put16(b, ch * 2);  // wraps for the absurd counts, as a forged header would
    put16(b, 16);
    b += "data";
    put32(b, dataBytes);
    for (long f = 0; f < frames; ++f)
        for (unsigned long c = 0; c < ch; ++c)
            put16(b, (c + 1) * 1000 + static_cast<unsigned long>(f % 1000));
    const std::string path = dir / name;
    WriteFile(path, b);
    return path;
}

// lame with its info tag (never -t), so the decoder finds the exact length.
inline std::string EncodeMp3(const std::string& wav, const std::string& mp3)
{
    RunOrFail("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'");
    return mp3;
}


// The file's first `limit` bytes (all of it by default).
inline std::string ReadBytes(const std::string& path, std::size_t limit = std::string::npos)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const std::size_t size = std::min<std::size_t>(std::filesystem::file_size(path, ec), limit);
    std::string bytes(ec ? 0 : size, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

// Every frame of a file from `from` on, as its decoder hands them out.
inline std::vector<float> DecodeAll(const std::string& path, long long from = 0)
{
    auto decoder = OpenSoundDecoder(path);
    if (!decoder->Seek(from))
        throw std::runtime_error("seek failed");
    std::vector<float> all;
    std::vector<float> buf(4096 * std::size_t(decoder->Channels()));
    for (long n; (n = decoder->Read(buf.data(), 4096)) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + n * decoder->Channels());
    return all;
}

// Whether `got` equals `want` from sample `from` on. After a seek libmpg123's
// synthesis filter can round the last bit of a float differently, so samples count
// as equal within 1e-6 (a 30th of a 16-bit step); a shift by even one frame of a
// tone differs by orders of magnitude more.
inline bool SameSound(const std::vector<float>& got, const std::vector<float>& want, std::size_t from = 0)
{
    if (from + got.size() > want.size())
        return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::abs(got[i] - want[from + i]) > 1e-6f)
            return false;
    return true;
}

// Queues posted calls like an event loop would; the test runs them when it chooses.
class PostQueue {
public:
    std::function<void(std::function<void()>)> Poster()
    {
        return [this](std::function<void()> call) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            cv_.notify_all();
        };
    }
    std::size_t Size()
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // Waits (up to a generous limit) until `count` calls are queued.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }
    // Runs what is queued now, on the calling thread.
    void RunAll()
    {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(calls_);
        }
        for (auto& call : now)
            call();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
};

} // namespace lyrimo::test
