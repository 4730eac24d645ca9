// The quit signals reach the event loop, whoever opens sound meanwhile; the handlers that
// were there before come back afterwards.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

#include "platform/quit_signals.h"
#include "player/sdl_sound_device.h"

using namespace lyrimo;

namespace {

// Runs the event loop until `done` or 2 s have passed.
template <typename Done> bool RunEventsUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

using Handler = void (*)(int);
Handler CurrentHandler(int signal) {
    struct sigaction now = {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

void Ignore(int) {}

} // namespace

TEST(QuitSignals, EachSignalReachesTheEventLoopAlsoWithSoundOpen) {
    std::vector<int> got;
    QuitSignals quit([&got](int signal) { got.push_back(signal); });
    ASSERT_EQ(quit.Error(), "");
    // Sound opened after the handlers were installed (SDL's dummy driver).
    SdlSoundDevice output;
    output.Open(SoundFormat{}, [](float*, int) { return SoundDevice::Pulled{}; });
    output.Start();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        got.clear();
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(got.empty()) << "handed on by the event loop, never from the handler";
        EXPECT_TRUE(RunEventsUntil([&] { return !got.empty(); }));
        EXPECT_EQ(got, std::vector<int>{signal});
    }
    EXPECT_EQ(quit.Received(), 3);
    output.Close();
}

TEST(QuitSignals, SoundLeavesTheSignalsAloneAndTheHandlersBeforeComeBack) {
    // Opening sound installs no handler of its own: without ours the signals keep their
    // default action, so a kill still ends the process.
    {
        SdlSoundDevice output;
        output.Open(SoundFormat{}, [](float*, int) { return SoundDevice::Pulled{}; });
        for (int signal : QuitSignals::kSignals) EXPECT_EQ(CurrentHandler(signal), SIG_DFL) << signal;
        output.Close();
    }
    ::signal(SIGHUP, &Ignore);
    {
        QuitSignals quit([](int) {});
        EXPECT_NE(CurrentHandler(SIGHUP), &Ignore);
    }
    EXPECT_EQ(CurrentHandler(SIGHUP), &Ignore);
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}
