// CD+G decoding speed. Prints:
//   cdg-packets-per-s  decoder throughput without drawing on a realistic 10-minute stream
//                      (times are this thread's CPU time: the machine is shared)
//   cdg-vs-ffmpeg      that throughput / FFmpeg's CD+G decoder on the same file, same run
//   preroll-3min-ms    skipping to a cue at 3:00 (54,001 packets from the file), median
//   tile-draw-us       one scaled tile into a 1000 x 756 window image, median
//   cdg-scroll-packets-per-s  throughput on the same stream with one packet in ten a
//                      scroll (presets and copies in every direction, fine offsets)
//   preroll-3min-scroll-ms    the pre-roll to 3:00 on that scrolling stream, median
// The Google Benchmark tables go to stderr.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cdg/cdg_decoder.h"
#include "cdg/cdg_file.h"
#include "cdg/cdg_scaler.h"
#include "cdg/cdg_writer.h"

extern char** environ;

using namespace lyrimo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSongPackets = 10 * 60 * 300; // ten minutes of CD+G data

// A ten-minute stream with every packet an instruction: about 60 % normal tiles, 35 % XOR
// tiles (the wipes), and the rest colour loads and presets as lyric files send them:
// a page every 20 s cleared by 16 repeated memory presets and a border preset, a colour
// change at every line (both halves of the table) and the palette re-sent now and then.
// The scrolling stream makes every tenth packet a scroll instead: a preset or a copy,
// across, down or both, with the fine offsets set on half of them.
std::vector<CdgPacketBytes> MakeSongStream(bool scrolling) {
    CdgWriter writer;
    std::mt19937 random(7);
    std::mt19937 scrolls(11);
    std::array<CdgRgb, 16> table{};
    for (int i = 0; i < 16; ++i)
        table[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(15 - i), std::uint8_t(i / 2)};
    writer.LoadColourTable(table);
    while (writer.size() < kSongPackets) {
        const std::size_t at = writer.size();
        if (scrolling && at % 10 == 9) {
            const int across = int(scrolls() % 3) << 4 |
                               (scrolls() % 2 ? int(scrolls() % 6) : 0);
            const int down = int(scrolls() % 3) << 4 |
                             (scrolls() % 2 ? int(scrolls() % 12) : 0);
            if (scrolls() % 2)
                writer.Append(EncodeScrollCopy(across, down));
            else
                writer.Append(EncodeScrollPreset(int(scrolls() % 16), across, down));
            continue;
        }
        if (at % 6000 < 17) { // a new page
            writer.MemoryPreset(0, int(at % 6000));
            if (at % 6000 == 16)
                writer.BorderPreset(0);
            continue;
        }
        const unsigned roll = random() % 1000;
        TileLines lines;
        for (auto& line : lines)
            line = std::uint8_t(random() & 0x3F);
        const int row = 1 + int(random() % 16);
        const int column = 1 + int(random() % 48);
        if (roll < 610) {
            writer.Tile(TileMode::Normal, 0, 1 + int(random() % 15), row, column, lines);
        } else if (roll < 965) {
            writer.Tile(TileMode::Xor, 0, 3, row, column, lines);
        } else if (roll < 966) { // a line's highlight colour changes
            table[2] = {std::uint8_t(random() & 15), std::uint8_t(random() & 15), 8};
            writer.LoadColourTable(table);
        } else { // the palette re-sent unchanged
            writer.LoadColourTable(table);
        }
    }
    std::vector<CdgPacketBytes> all = writer.packets();
    all.resize(kSongPackets);
    return all;
}

const std::vector<CdgPacketBytes>& SongStream() {
    static const std::vector<CdgPacketBytes> packets = MakeSongStream(false);
    return packets;
}

const std::vector<CdgPacketBytes>& ScrollingStream() {
    static const std::vector<CdgPacketBytes> packets = MakeSongStream(true);
    return packets;
}

void Describe(const std::vector<CdgPacketBytes>& packets) {
    std::size_t counts[64] = {};
    for (const auto& p : packets)
        ++counts[p[1] & 0x3F];
    std::fprintf(stderr,
                 "stream: %zu packets: tiles %zu, XOR tiles %zu, memory presets %zu, border "
                 "presets %zu, colour loads %zu + %zu, scroll presets %zu, scroll copies %zu\n",
                 packets.size(), counts[6], counts[38], counts[1], counts[2], counts[30],
                 counts[31], counts[20], counts[24]);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of this thread: the machine is shared, so wall time measures the neighbours too.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double DecodeSeconds(CdgDecoder& decoder, const std::vector<CdgPacketBytes>& packets) {
    const double start = ThreadSeconds();
    for (const auto& packet : packets)
        decoder.Execute(packet.data());
    benchmark::DoNotOptimize(decoder.CdgScreen[100][100]);
    return ThreadSeconds() - start;
}

// The window's side of drawing: a 1000 x 756 image, tiles of 20 x 42.
struct WindowSurface : CdgSurface {
    static constexpr int kWidth = 1000, kHeight = 756;
    std::vector<std::uint32_t> window = std::vector<std::uint32_t>(kWidth * kHeight);
    std::vector<std::uint32_t> backBuffer = std::vector<std::uint32_t>(kWidth * kHeight);
    TileScaler tiles{kWidth / kCdgColumns, kHeight / kCdgRows};
    ScreenScaler screen{kWidth, kHeight};
    const CdgDecoder* decoder = nullptr;
    ImageView view(std::vector<std::uint32_t>& image) { return {image.data(), kWidth, kHeight, kWidth}; }
    void DrawScaledTile(int column, int row, const std::uint32_t* tile) override {
        tiles.Draw(tile, view(window), column, row);
    }
    void PresentScreen() override {
        screen.Draw(&decoder->CdgScreen[0][0], view(backBuffer));
        std::copy(backBuffer.begin(), backBuffer.end(), window.begin());
    }
};

std::string WriteStream(const std::vector<CdgPacketBytes>& packets, const char* name) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("lyrimo-bench-" + std::string(name) + "-" +
                               std::to_string(::getpid()) + ".cdg"))
                                 .string();
    CdgWriter writer;
    for (const auto& packet : packets)
        writer.Append(packet);
    std::string error;
    if (!writer.WriteFile(file, error))
        std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), error.c_str());
    return file;
}

std::string StreamFile() {
    static const std::string path = WriteStream(SongStream(), "song");
    return path;
}

std::string ScrollingStreamFile() {
    static const std::string path = WriteStream(ScrollingStream(), "scrolling");
    return path;
}

double PrerollMs(CdgDecoder& decoder, const std::string& stream = StreamFile()) {
    CdgFile file;
    const double start = ThreadSeconds();
    file.open(stream);
    const std::uint32_t count = DecodeUntil(decoder, file, 180000.0L);
    const double ms = (ThreadSeconds() - start) * 1000;
    if (count != 54001)
        std::fprintf(stderr, "unexpected pre-roll count %u\n", count);
    return ms;
}

struct Timing {
    double wall = -1; // negative when ffmpeg could not run
    double cpu = -1;  // user + system time of the process
};

// Times `ffmpeg -i FILE -f null -`.
Timing FfmpegSeconds(const std::string& file) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", file,
                                     "-f", "null", "-"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    Timing timing;
    timing.wall = Seconds(Clock::now() - start);
    timing.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return timing;
}

// --- Google Benchmark views of the same work ---

void BM_DecodeSong(benchmark::State& state) {
    auto decoder = std::make_unique<CdgDecoder>();
    const auto& packets = SongStream();
    for (auto _ : state)
        DecodeSeconds(*decoder, packets);
    state.SetItemsProcessed(state.iterations() * std::int64_t(packets.size()));
}
BENCHMARK(BM_DecodeSong)->Unit(benchmark::kMillisecond);

void BM_Preroll3Min(benchmark::State& state) {
    WindowSurface surface;
    auto decoder = std::make_unique<CdgDecoder>(&surface);
    surface.decoder = decoder.get();
    for (auto _ : state)
        PrerollMs(*decoder);
}
BENCHMARK(BM_Preroll3Min)->Unit(benchmark::kMillisecond);

void BM_DecodeScrollingSong(benchmark::State& state) {
    auto decoder = std::make_unique<CdgDecoder>();
    const auto& packets = ScrollingStream();
    for (auto _ : state)
        DecodeSeconds(*decoder, packets);
    state.SetItemsProcessed(state.iterations() * std::int64_t(packets.size()));
}
BENCHMARK(BM_DecodeScrollingSong)->Unit(benchmark::kMillisecond);

void BM_TileDraw(benchmark::State& state) {
    WindowSurface surface;
    std::uint32_t tile[kCdgTileHeight * kCdgTileWidth];
    for (int i = 0; i < kCdgTileHeight * kCdgTileWidth; ++i)
        tile[i] = std::uint32_t(i * 977) | kOpaque;
    int n = 0;
    for (auto _ : state) {
        surface.DrawScaledTile(n % kCdgColumns, (n / kCdgColumns) % kCdgRows, tile);
        ++n;
    }
    benchmark::DoNotOptimize(surface.window.data());
}
BENCHMARK(BM_TileDraw);

} // namespace

int main(int argc, char** argv) {
    // Keep the Google Benchmark pass short unless asked otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string minTime = "--benchmark_min_time=0.2";
    bool hasMinTime = false;
    for (int i = 1; i < argc; ++i)
        hasMinTime |= std::string(argv[i]).rfind("--benchmark_min_time", 0) == 0;
    if (!hasMinTime)
        args.push_back(minTime.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& packets = SongStream();
    Describe(packets);

    // Decoder throughput, median of 9 passes over the ten minutes.
    auto decoder = std::make_unique<CdgDecoder>();
    std::vector<double> rates;
    for (int i = 0; i < 9; ++i)
        rates.push_back(double(packets.size()) / DecodeSeconds(*decoder, packets));
    const double rate = Median(rates);
    std::printf("cdg-packets-per-s %.0f\n", rate);

    // FFmpeg on the same file, median of 3 runs. The figure compares CPU time with CPU
    // time (the decoder's thread, FFmpeg's process); the wall-time rate goes to stderr.
    std::vector<double> ffmpegRates;
    std::vector<double> ffmpegWallRates;
    for (int i = 0; i < 3; ++i) {
        const Timing timing = FfmpegSeconds(StreamFile());
        if (timing.wall <= 0)
            break;
        ffmpegRates.push_back(double(packets.size()) / std::max(timing.cpu, 1e-3));
        ffmpegWallRates.push_back(double(packets.size()) / timing.wall);
    }
    if (ffmpegRates.empty()) {
        std::fprintf(stderr, "ffmpeg did not run: cdg-vs-ffmpeg not measured\n");
    } else {
        std::fprintf(stderr, "ffmpeg: %.0f packets per CPU second, %.0f per wall second\n",
                     Median(ffmpegRates), Median(ffmpegWallRates));
        std::printf("cdg-vs-ffmpeg %.1f\n", rate / Median(ffmpegRates));
    }

    // Pre-roll to 3:00 with the window's surface, median of 21.
    WindowSurface surface;
    auto rolled = std::make_unique<CdgDecoder>(&surface);
    surface.decoder = rolled.get();
    std::vector<double> prerolls;
    for (int i = 0; i < 21; ++i)
        prerolls.push_back(PrerollMs(*rolled));
    std::printf("preroll-3min-ms %.2f\n", Median(prerolls));

    // One scaled tile: median over batches of 900 tiles (every place on the screen).
    std::uint32_t tile[kCdgTileHeight * kCdgTileWidth];
    for (int i = 0; i < kCdgTileHeight * kCdgTileWidth; ++i)
        tile[i] = std::uint32_t(i * 977) | kOpaque;
    std::vector<double> tileTimes;
    for (int batch = 0; batch < 31; ++batch) {
        const double start = ThreadSeconds();
        for (int row = 0; row < kCdgRows; ++row)
            for (int column = 0; column < kCdgColumns; ++column)
                surface.DrawScaledTile(column, row, tile);
        benchmark::DoNotOptimize(surface.window.data());
        tileTimes.push_back((ThreadSeconds() - start) * 1e6 / (kCdgRows * kCdgColumns));
    }
    std::printf("tile-draw-us %.3f\n", Median(tileTimes));

    // The same with one packet in ten a scroll: throughput (median of 9 passes) and the
    // pre-roll to 3:00 with the window's surface (median of 21).
    const auto& scrolling = ScrollingStream();
    Describe(scrolling);
    auto scroller = std::make_unique<CdgDecoder>();
    std::vector<double> scrollRates;
    for (int i = 0; i < 9; ++i)
        scrollRates.push_back(double(scrolling.size()) / DecodeSeconds(*scroller, scrolling));
    std::printf("cdg-scroll-packets-per-s %.0f\n", Median(scrollRates));
    WindowSurface scrollSurface;
    auto scrollRolled = std::make_unique<CdgDecoder>(&scrollSurface);
    scrollSurface.decoder = scrollRolled.get();
    std::vector<double> scrollPrerolls;
    for (int i = 0; i < 21; ++i)
        scrollPrerolls.push_back(PrerollMs(*scrollRolled, ScrollingStreamFile()));
    std::printf("preroll-3min-scroll-ms %.2f\n", Median(scrollPrerolls));

    std::filesystem::remove(StreamFile());
    std::filesystem::remove(ScrollingStreamFile());
    benchmark::Shutdown();
    return 0;
}
