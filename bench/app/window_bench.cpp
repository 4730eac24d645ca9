// Figures of the main window, measured through its real controls on the offscreen
// platform:
//   list-100k-ms         100,000 entries into both library lists, painted (median of 7)
//   sync-max-packet-lag  largest |PacketCount - Position x PacketRate| after any lyrics
//                        tick while a 3-minute song plays on the null device, with ticks
//                        1 to 25 ms apart
//   play-latency-ms      Play click to the first sound frame handed to the device, for a
//                        3-minute song on SDL's disk driver (median of 9)
//   zip-play-latency-ms  the same for a zipped song of about 5 MB (extraction included)

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/shared_state.h"
#include "app/tform1.h"
#include "cdg/cdg_file.h"
#include "cdg/cdg_writer.h"
#include "platform/current_folder.h"
#include "platform/messages.h"
#include "platform/screen.h"
#include "platform/shortcuts.h"
#include "player/null_sound_device.h"
#include "player/sdl_sound_device.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "window_bench: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// A sound device that notes when it is first handed sound.
class TimingDevice final : public SoundDevice {
public:
    explicit TimingDevice(std::shared_ptr<SoundDevice> inner) : inner_(std::move(inner)) {}
    void Open(const SoundFormat& format, PullCallback pull) override {
        inner_->Open(format, [this, pull](float* out, int frames) {
            const Pulled got = pull(out, frames);
            if (got.frames > 0 && !handed_.load()) {
                first_ = Clock::now();
                handed_.store(true);
            }
            return got;
        });
    }
    void Start() override { inner_->Start(); }
    void Pause() override { inner_->Pause(); }
    void Close() override { inner_->Close(); }
    long OutputDelayFrames() const override { return inner_->OutputDelayFrames(); }
    void Reset() { handed_.store(false); }
    bool Handed() const { return handed_.load(); }
    Clock::time_point First() const { return first_; }

private:
    std::shared_ptr<SoundDevice> inner_;
    std::atomic<bool> handed_{false};
    Clock::time_point first_;
};

struct Window {
    SharedState state;
    CapturedMessages messages;
    FixedScreen screen{{1024, 768}};
    NoShortcuts shortcuts;
    std::unique_ptr<TForm1> form;
    explicit Window(std::shared_ptr<SoundDevice> sound) {
        state.AppDir = current_folder::get();
        Services services{&messages, &screen, &shortcuts, [sound](int player) {
                              return PlayerSound{player == 1 ? sound : std::make_shared<NullSoundDevice>(), nullptr};
                          }};
        form = std::make_unique<TForm1>(state, services);
        form->FormCreate();
        form->show();
        QApplication::processEvents();
    }
};

// A song of `seconds` at `kbps` with a CD+G stream that draws a tile every 100 ms.
void MakeSong(const std::string& folder, const std::string& name, int seconds, int kbps) {
    const std::string wav = folder + "/" + name + ".wav";
    Run("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) + " sine 330 vol 0.3");
    Run("lame --quiet -b " + std::to_string(kbps) + " '" + wav + "' '" + folder + "/" + name + ".mp3'");
    std::filesystem::remove(wav);
    CdgWriter w;
    std::array<CdgRgb, 16> colours{};
    for (int i = 0; i < 16; ++i) colours[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(15 - i), 8};
    w.LoadColourTable(colours);
    w.MemoryPreset(0);
    TileLines lines{};
    lines.fill(0x2A);
    const std::size_t packets = std::size_t(seconds) * 300 + 300;
    for (int k = 0; w.size() < packets; ++k) {
        w.Tile(k % 3 ? TileMode::Normal : TileMode::Xor, k % 16, (k + 3) % 16, k % 18, (k * 7) % 50, lines);
        w.PadTo(w.size() + 29);
    }
    std::string error;
    if (!w.WriteFile(folder + "/" + name + ".cdg", error)) {
        std::fprintf(stderr, "window_bench: %s\n", error.c_str());
        std::exit(1);
    }
}

double ListFigure() {
    Window win(std::make_shared<NullSoundDevice>());
    win.form->Panel3->setVisible(true);
    StringList entries;
    for (int i = 0; i < 100000; ++i)
        entries.push_back("Artist " + std::to_string(i) + " - Song Title " + std::to_string(i) + ".mp3~" + std::to_string(i) + "~0~0~0");
    std::vector<double> runs;
    for (int r = 0; r < 7; ++r) {
        win.form->ListBox1->Clear();
        win.form->ListBox4->Clear();
        QApplication::processEvents();
        const auto t0 = Clock::now();
        win.form->ListBox1->SetItems(entries);
        win.form->ListBox4->SetItems(win.form->ListBox1->Items());
        win.form->ListBox1->repaint();
        win.form->ListBox4->repaint();
        runs.push_back(Ms(t0, Clock::now()));
    }
    return Median(runs);
}

double SyncFigure(const std::string& folder) {
    auto device = std::make_shared<NullSoundDevice>();
    Window win(device);
    win.state.PathList = {folder + "/Long.mp3"};
    win.form->ApplySongEntry("Long.mp3~0~0~0~0");
    win.form->PlayButton->click();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(1, 25);
    long double worst = 0;
    while (win.form->MediaPlayer1->Position() < 179000 && win.form->Timer1->isActive()) {
        device->Advance(44100L * step(random) / 1000);
        win.form->Timer1Timer();
        const long double lag = std::fabs(static_cast<long double>(win.state.PacketCount) -
                                          win.form->MediaPlayer1->Position() * PacketRate);
        worst = std::max(worst, lag);
    }
    win.form->StopButton->click();
    return static_cast<double>(worst);
}

double LatencyFigure(const std::string& entry, const std::string& path) {
    auto device = std::make_shared<TimingDevice>(std::make_shared<SdlSoundDevice>());
    Window win(device);
    win.state.PathList = {path};
    std::vector<double> runs;
    for (int r = 0; r < 9; ++r) {
        win.form->ApplySongEntry(entry);
        device->Reset();
        const auto t0 = Clock::now();
        win.form->PlayButton->click();
        for (int i = 0; i < 2000 && !device->Handed(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (!device->Handed() || !win.state.IsPlaying) {
            std::fprintf(stderr, "window_bench: the song did not start (%s)\n",
                         win.messages.shown.empty() ? "" : win.messages.shown.back().text.c_str());
            std::exit(1);
        }
        runs.push_back(Ms(t0, device->First()));
        win.form->StopButton->click();
        QApplication::processEvents();
    }
    return Median(runs);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    QApplication app(argc, argv);

    char folderTemplate[] = "/tmp/lyrimo-window-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string before = current_folder::get();
    current_folder::change(folder);
    std::filesystem::create_directory(folder + "/ziptmp");
    MakeSong(folder, "Long", 180, 128);
    MakeSong(folder, "Big", 180, 320);
    lyrimo::test::WriteZip(folder + "/Big.zip", {{.name = "Big.mp3", .data = [&] {
                                                      std::ifstream in(folder + "/Big.mp3", std::ios::binary);
                                                      return std::string(std::istreambuf_iterator<char>(in), {});
                                                  }()},
                                                 {.name = "Big.cdg", .data = [&] {
                                                      std::ifstream in(folder + "/Big.cdg", std::ios::binary);
                                                      return std::string(std::istreambuf_iterator<char>(in), {});
                                                  }()}});
    std::fprintf(stderr, "zip size %.1f MB\n", std::filesystem::file_size(folder + "/Big.zip") / 1e6);

    std::printf("list-100k-ms %.2f\n", ListFigure());
    std::fflush(stdout);
    std::printf("sync-max-packet-lag %.3f\n", SyncFigure(folder));
    std::fflush(stdout);
    std::printf("play-latency-ms %.1f\n", LatencyFigure("Long.mp3~0~0~0~0", folder + "/Long.mp3"));
    std::fflush(stdout);
    std::printf("zip-play-latency-ms %.1f\n", LatencyFigure("Big.zip~0~0~0~0", folder + "/Big.zip"));

    current_folder::change(before);
    std::filesystem::remove_all(folder);
    return 0;
}
