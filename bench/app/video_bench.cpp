// Figures of a video song through the real window, on the offscreen platform (or the one
// QT_QPA_PLATFORM names) with the sound on SDL's disk driver, which takes sound at the
// pace it would be heard. The song is 60 s of 1920 x 1080 at 30 frames a second, H.264 +
// AAC, made with ffmpeg; the window is fitted to a 1366 x 768 screen.
//   video-frame-lag-ms        99th percentile, over the whole song, of Position when the
//                             window has painted a new frame minus that frame's time
//   video-dropped-frames      frames of the song the window never painted
//   video-key-to-sound-ms     space bar (a key event into the window) to the first sound
//                             handed to the device, median of VIDEO_BENCH_RUNS (9)
//   video-key-to-frame-ms     the same press to the window's paint of the first frame
//   video-start-cue-ms        Play with a start cue at 42 s to the first sound, median
//   video-start-cue-frame-ms  the same Play to the paint of the first frame
//   video-start-cue-frame-error-ms  the largest distance, over those runs, between the
//                             first frame painted and the frame showing at the cue
// VIDEO_BENCH_SONG=PATH plays that file instead of making one. VIDEO_BENCH_LYRICS_WINDOW=1
// plays the song with the main window in performance mode and the lyrics window full
// screen on a 1920 x 1080 second screen (the offscreen platform's), for the lag then.

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "bench/app/bench_songs.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "player/null_sound_device.h"
#include "player/sdl_sound_device.h"
#include "ui/lyrics_window.h"
#include "video/song_picture.h"

using namespace lyrimo;
using namespace lyrimo::bench;

namespace {

[[noreturn]] void Die(const std::string& what) { bench::Die("video_bench", what); }

constexpr long long kSongMs = 60000;
constexpr int kFps = 30;
constexpr long long kCueMs = 42000;

// What the window did with the frames of the song playing.
struct FrameLog {
    std::optional<long long> pending;        // given to the window, not painted yet
    long long given = 0;                     // frames the picture gave the window
    long long dropped = 0;                   // the picture's own count, when it closed
    std::vector<long long> painted;          // the frames painted, by their time
    std::vector<double> lagMs;               // Position after each such paint minus the frame's time
    std::vector<double> askedLagMs;          // the time the window asked for minus the frame's, as given
    std::optional<Clock::time_point> firstPaint;
    std::optional<long long> firstFrame;
    Clock::time_point givenAt;               // when the frame pending was given
    std::vector<double> paintMs;             // from each frame given to the end of its paint

    void Reset() { *this = FrameLog{}; }
};

// The real picture, watched: notes each frame it gives the window.
class WatchedPicture final : public SongPicture {
public:
    WatchedPicture(std::unique_ptr<SongPicture> inner, FrameLog& log) : inner_(std::move(inner)), log_(log) {}
    ~WatchedPicture() override { log_.dropped += inner_->Dropped(); }
    bool HasPicture() const override { return inner_->HasPicture(); }
    void SetTarget(int width, int height) override { inner_->SetTarget(width, height); }
    void SetSecondTarget(int width, int height) override { inner_->SetSecondTarget(width, height); }
    void Seek(long long ms) override { inner_->Seek(ms); }
    const VideoFrame* FrameAt(long long ms) override {
        const VideoFrame* frame = inner_->FrameAt(ms);
        if (frame) {
            ++log_.given;
            log_.askedLagMs.push_back(double(ms - frame->timeMs));
            log_.pending = frame->timeMs;
            log_.givenAt = Clock::now();
        }
        return frame;
    }
    double Shape() const override { return inner_->Shape(); }
    long long NextFrameMs() const override { return inner_->NextFrameMs(); }
    long long Dropped() const override { return inner_->Dropped(); }
    bool WaitForFrame(long long ms, int timeoutMs) override { return inner_->WaitForFrame(ms, timeoutMs); }

private:
    std::unique_ptr<SongPicture> inner_;
    FrameLog& log_;
};

// Runs `afterPaint` once the main window has handled a paint event: the frame given to
// it is then on its backing store.
class BenchApplication final : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* watched = nullptr;
    std::function<void()> afterPaint;
    bool notify(QObject* receiver, QEvent* e) override {
        const bool paint = e->type() == QEvent::Paint && receiver == watched;
        const bool done = QApplication::notify(receiver, e);
        if (paint && afterPaint) afterPaint();
        return done;
    }
};

struct Window {
    SharedState state;
    CapturedMessages messages;
    FixedScreen screen{{1366, 768}};
    NoShortcuts shortcuts;
    std::shared_ptr<TimingDevice> device = std::make_shared<TimingDevice>(std::make_shared<SdlSoundDevice>());
    FrameLog log; // outlives the window, whose picture writes to it when it closes
    std::unique_ptr<TForm1> form;
    BenchApplication& app_;

    Window(BenchApplication& app, const std::string& folder, const std::string& song) : app_(app) {
        state.AppDir = folder;
        Services services{&messages, &screen, &shortcuts, [out = device](int player) {
                              return PlayerSound{player == 1 ? std::shared_ptr<SoundDevice>(out)
                                                             : std::make_shared<NullSoundDevice>(),
                                                 nullptr};
                          }};
        form = std::make_unique<TForm1>(state, services);
        form->PictureOpener = [this](const std::string& path) -> std::unique_ptr<SongPicture> {
            return std::make_unique<WatchedPicture>(OpenSongPicture(path), log);
        };
        form->FormCreate();
        form->show();
        QApplication::processEvents();
        state.PathList = {song};
        app.watched = form.get();
        app.afterPaint = [this] {
            if (!log.pending) return;
            const long long frame = *log.pending;
            log.pending.reset();
            log.painted.push_back(frame);
            log.lagMs.push_back(double(form->MediaPlayer1->Position() - form->Stage.lyricsOffsetMs - frame));
            log.paintMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - log.givenAt).count());
            if (!log.firstPaint) {
                log.firstPaint = Clock::now();
                log.firstFrame = frame;
            }
        };
    }
    ~Window() {
        if (state.IsPlaying) form->StopButton->click();
        app_.afterPaint = nullptr;
        app_.watched = nullptr;
    }
    void Key(int key) {
        QWindow* window = form->windowHandle();
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString(QChar(key)).toLower();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(window, &press);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(window, &up);
    }
    void WaitFor(const std::function<bool()>& done, int ms, const char* what) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() > until)
                Die(std::string("timed out waiting for ") + what +
                    (messages.shown.empty() ? "" : " (" + messages.shown.back().text + ")"));
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    // Set 1 holds the one entry, chosen from its start.
    void Choose(const std::string& entry) {
        state.SetList[1] = {entry};
        state.CurrentSet = 1;
        state.SetPosition = 0;
    }
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto at = std::size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

// The whole song through the window's own event loop.
void FrameLag(BenchApplication& app, const std::string& folder, const std::string& song) {
    Window win(app, folder, song);
    win.Choose("Song.mp4~0~0~0~0");
    win.Key(Qt::Key_Space);
    if (!win.state.IsPlaying) Die("the space bar did not start the song");
    if (qEnvironmentVariableIntValue("VIDEO_BENCH_LYRICS_WINDOW")) {
        win.form->SwitchPerformanceMode();
        win.form->ToggleLyricsWindow();
        if (!win.form->LyricsWin || !win.form->LyricsWin->OnSecondScreen()) Die("no lyrics window on a second screen");
        QApplication::processEvents();
        std::fprintf(stderr, "video_bench: the lyrics window %dx%d\n", win.form->LyricsWin->width(),
                     win.form->LyricsWin->height());
    }
    const QRect area = win.form->VideoArea();
    std::fprintf(stderr, "video_bench: the window %dx%d shows the picture in %dx%d\n", win.form->width(),
                 win.form->height(), area.width(), area.height());
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(50);
    const auto until = Clock::now() + std::chrono::milliseconds(kSongMs + 15000);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!win.state.IsPlaying || Clock::now() > until) loop.quit();
    });
    watch.start();
    loop.exec();
    if (win.state.IsPlaying) Die("the song did not end");
    FrameLog& log = win.log;
    if (log.lagMs.empty()) Die("no frame was painted");
    std::vector<long long> frames = log.painted;
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    const long long expected = kSongMs * kFps / 1000;
    const long long missing = std::max(0LL, expected - static_cast<long long>(frames.size()));
    std::fprintf(stderr,
                 "video_bench: %zu frames painted (%lld given, the picture dropped %lld, the first at %lld ms); "
                 "lag median %.1f ms, max %.1f ms; when given: median %.1f ms, 99th percentile %.1f ms; "
                 "painted after given: median %.1f ms, 99th percentile %.1f ms\n",
                 frames.size(), log.given, log.dropped, frames.front(), Percentile(log.lagMs, 0.5),
                 *std::max_element(log.lagMs.begin(), log.lagMs.end()), Percentile(log.askedLagMs, 0.5),
                 Percentile(log.askedLagMs, 0.99), Percentile(log.paintMs, 0.5), Percentile(log.paintMs, 0.99));
    std::printf("video-frame-lag-ms %.1f\n", Percentile(log.lagMs, 0.99));
    std::printf("video-dropped-frames %lld\n", missing);
    std::fflush(stdout);
}

struct Start {
    double soundMs = 0;
    double frameMs = 0;
    long long frame = 0; // the time of the first frame painted
};

// Starts the chosen entry with `start` (the space bar or Play) and waits for its first
// sound and its first frame painted; then stops it.
Start StartOnce(Window& win, const std::string& entry, const std::function<void()>& start) {
    win.Choose(entry);
    win.device->Reset();
    win.log.Reset();
    const auto t0 = Clock::now();
    start();
    win.WaitFor([&] { return win.device->Handed() && win.log.firstPaint; }, 3000, "the first sound and frame");
    if (!win.state.IsPlaying) Die("the song did not start");
    Start s{Ms(t0, win.device->First()), Ms(t0, *win.log.firstPaint), *win.log.firstFrame};
    win.form->StopButton->click();
    if (win.state.IsPlaying) Die("Stop did not stop the song");
    QApplication::processEvents();
    return s;
}

void Starts(BenchApplication& app, const std::string& folder, const std::string& song, int runs) {
    Window win(app, folder, song);
    std::vector<double> sound, frame;
    for (int r = 0; r < runs; ++r) {
        const Start s = StartOnce(win, "Song.mp4~0~0~0~0", [&] { win.Key(Qt::Key_Space); });
        std::fprintf(stderr, "video_bench: space bar: sound %.1f ms, frame %.1f ms (at %lld ms)\n", s.soundMs,
                     s.frameMs, s.frame);
        sound.push_back(s.soundMs);
        frame.push_back(s.frameMs);
    }
    std::printf("video-key-to-sound-ms %.1f\n", Median(sound));
    std::printf("video-key-to-frame-ms %.1f\n", Median(frame));
    std::fflush(stdout);

    // The frame showing at the cue: the last one due at or before it.
    const long long cueFrame = kCueMs * kFps / 1000 * 1000 / kFps;
    sound.clear();
    frame.clear();
    long long worst = 0;
    for (int r = 0; r < runs; ++r) {
        const Start s = StartOnce(win, "Song.mp4~0~" + std::to_string(kCueMs) + "~0~0", [&] {
            win.form->ApplySongEntry(win.state.SetList[1][0]);
            win.form->PlayButton->click();
        });
        std::fprintf(stderr, "video_bench: start cue: sound %.1f ms, frame %.1f ms (at %lld ms)\n", s.soundMs,
                     s.frameMs, s.frame);
        sound.push_back(s.soundMs);
        frame.push_back(s.frameMs);
        worst = std::max(worst, std::llabs(s.frame - cueFrame));
    }
    std::printf("video-start-cue-ms %.1f\n", Median(sound));
    std::printf("video-start-cue-frame-ms %.1f\n", Median(frame));
    std::printf("video-start-cue-frame-error-ms %lld\n", worst);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    char folderTemplate[] = "/tmp/lyrimo-video-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    if (qEnvironmentVariableIntValue("VIDEO_BENCH_LYRICS_WINDOW")) {
        // The main window's screen and a TV beside it.
        std::ofstream(folder + "/screens.json") << R"({"screens": [
  {"name": "Laptop", "x": 0, "y": 0, "width": 1366, "height": 768},
  {"name": "TV", "x": 1366, "y": 0, "width": 1920, "height": 1080}]})";
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + folder.c_str() + "/screens.json");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    BenchApplication app(argc, argv);
    const int starts =
        qEnvironmentVariableIsSet("VIDEO_BENCH_RUNS") ? std::max(1, qEnvironmentVariableIntValue("VIDEO_BENCH_RUNS")) : 9;

    const std::string before = current_folder::get();
    current_folder::change(folder);
    std::filesystem::create_directory(folder + "/ziptmp");
    // The window's settings of its own (a lyrics offset left by another run would move the picture).
    qputenv("XDG_CONFIG_HOME", QByteArray(folder.c_str()) + "/config");
    std::string song = qEnvironmentVariable("VIDEO_BENCH_SONG").toStdString();
    if (song.empty()) {
        song = folder + "/Song.mp4";
        Run("video_bench", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=60 "
                           "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=60 "
                           "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k '" +
                               song + "'");
    }

    Starts(app, folder, song, starts);
    FrameLag(app, folder, song);

    current_folder::change(before);
    std::filesystem::remove_all(folder);
    return 0;
}
