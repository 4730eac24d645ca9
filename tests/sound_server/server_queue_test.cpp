// The SDL device on a real PulseAudio daemon (a private one, as sound_server_play runs):
// how much sound the server keeps queued for the player's stream.

#include "player/sdl_sound_device.h"
#include "sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace lyrimo::sound_server;

// The server's own account of the one stream playing: its buffer and its sink's latency
// in microseconds (pactl list sink-inputs), summed; -1 when it shows none.
long ServerLatencyUs(const std::string& dir) {
    const std::string out = dir + "/inputs.txt";
    if (std::system(("pactl list sink-inputs > " + out + " 2>&1").c_str()) != 0)
        return -1;
    const std::string text = ReadText(out);
    long total = 0;
    int found = 0;
    for (const char* field : {"Buffer Latency: ", "Sink Latency: "}) {
        const auto at = text.find(field);
        if (at == std::string::npos)
            continue;
        total += std::atol(text.c_str() + at + std::strlen(field));
        ++found;
    }
    return found == 2 ? total : -1;
}

class ServerQueue : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        ::unsetenv("PULSE_LATENCY_MSEC");
    }
    // Opens and starts `device` (a quiet tone), and returns the server's latency for it.
    long PlayAndAsk(lyrimo::SdlSoundDevice& device) {
        device.Open({kRate, kChannels}, [](float* out, int frames) {
            for (int i = 0; i < frames * kChannels; ++i)
                out[i] = 0.01f;
            return lyrimo::SoundDevice::Pulled{frames, false};
        });
        device.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ServerLatencyUs(dir_);
    }

    ScratchFolder scratch_{"lyrimo-server-queue"};
    const std::string dir_ = scratch_.Path();
    SoundServer server_{dir_};
};

// The player's stream asks for a queue of kServerQueueMs (the server splits it between
// the stream's buffer and its sink), the device reckons with that much, and the
// variable that carried the request to libpulse no longer asks anything of the streams
// opened after (the sound input, the recorder of the tests).
TEST_F(ServerQueue, ThePlayersStreamKeepsItsQueueInTheServer) {
    lyrimo::SdlSoundDevice device;
    const long us = PlayAndAsk(device);
    const long wantUs = lyrimo::SdlSoundDevice::kServerQueueMs * 1000L;
    // What the server shows is the queue's fill of the moment, which swings below what
    // was asked for; SDL's own queue, one 512-frame buffer, shows about 12 ms.
    EXPECT_GE(us, wantUs * 5 / 8) << "the server keeps less than the queue asked for";
    EXPECT_LE(us, wantUs * 3 / 2);
    EXPECT_GT(device.OutputDelayFrames(), 512);
    ASSERT_NE(std::getenv("PULSE_LATENCY_MSEC"), nullptr);
    EXPECT_STREQ(std::getenv("PULSE_LATENCY_MSEC"), "0");
    device.Close();
}

// A queue the user asked for is theirs: the device leaves it, and reckons with SDL's
// buffer, as it cannot know what the server made of it.
TEST_F(ServerQueue, AQueueTheUserSetIsLeftAlone) {
    ::setenv("PULSE_LATENCY_MSEC", "100", 1);
    lyrimo::SdlSoundDevice device;
    const long us = PlayAndAsk(device);
    EXPECT_GE(us, 55000L) << "the server was not asked for the queue the user set";
    EXPECT_EQ(device.OutputDelayFrames(), 512);
    EXPECT_STREQ(std::getenv("PULSE_LATENCY_MSEC"), "100");
    device.Close();
}

} // namespace
