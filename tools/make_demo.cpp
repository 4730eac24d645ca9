// make-demo: makes Lyrimo's demo song from nothing but our own code.
//
//   make-demo OUTDIR
//   make-demo --scroll OUTDIR
//
// Writes OUTDIR/"Lyrimo Demo.mp3" (a melody with bass and chords synthesised here and
// encoded with lame), OUTDIR/"Lyrimo Demo.cdg" (the words, wiped in time with the melody)
// and OUTDIR/"Lyrimo Demo.zip" holding both. With --scroll it writes the same song as
// OUTDIR/"Lyrimo Scroll Demo.mp3" and ".cdg" instead, whose words scroll up a line at a
// time, pixel by pixel, and whose closing words roll round the screen from right to left.

#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "cdg/cdg_writer.h"

extern char** environ;

using namespace lyrimo;

namespace {

constexpr int kSampleRate = 44100;
constexpr double kBeatMs = 500.0; // 120 beats per minute
constexpr double kIntroBeats = 8;
constexpr double kLineBeats = 8;
constexpr int kLinesPerPage = 3;

// Colour indexes of the lyrics screen.
constexpr int kPaper = 0;
constexpr int kInk = 1;   // words not sung yet
constexpr int kSung = 2;  // words already sung
constexpr int kTitle = 3; // title page, faded in

struct Note {
    const char* syllable; // its text as it stands in the line
    int pitch;            // MIDI note number
    double beats;
};

struct Line {
    const char* text;
    std::vector<Note> notes; // followed by one beat of rest
    int chords[2];           // root of each bar's chord (MIDI), major unless listed minor
};

// Words and tune are Lyrimo's own.
const std::vector<Line> kSong = {
    {"Sing a little song to me",
     {{"Sing", 64, 1}, {"a", 67, 1}, {"lit", 69, .5}, {"tle", 67, .5}, {"song", 64, 1},
      {"to", 62, 1}, {"me", 60, 2}},
     {48, 43}},
    {"Sun is low upon the sea",
     {{"Sun", 64, 1}, {"is", 67, 1}, {"low", 69, 1}, {"up", 72, .5}, {"on", 69, .5},
      {"the", 67, 1}, {"sea", 64, 2}},
     {45, 48}},
    {"Words in colours bright",
     {{"Words", 65, 1}, {"in", 69, 1}, {"col", 67, 1}, {"ours", 64, 1}, {"bright", 67, 3}},
     {41, 43}},
    {"Keep the music near",
     {{"Keep", 64, 1}, {"the", 67, 1}, {"mu", 69, 1}, {"sic", 67, 1}, {"near", 60, 3}},
     {48, 43}},
    {"All are welcome here",
     {{"All", 65, 1}, {"are", 69, 1}, {"wel", 72, 1}, {"come", 71, 1}, {"here", 67, 3}},
     {41, 48}},
    {"Sing into the night",
     {{"Sing", 64, 1}, {"in", 67, 1}, {"to", 64, 1}, {"the", 62, 1}, {"night", 60, 3}},
     {43, 48}},
};

bool IsMinorRoot(int root) { return root % 12 == 9; } // A minor is the only minor chord here

double Frequency(int pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

double LineStartMs(std::size_t line) { return (kIntroBeats + kLineBeats * double(line)) * kBeatMs; }
double SongEndMs() { return LineStartMs(kSong.size()) + 4 * kBeatMs; }

// --- Sound ---

void AddTone(std::vector<float>& mix, double startMs, double lengthMs, double frequency,
             double level, double brightness) {
    const std::size_t first = std::size_t(startMs * kSampleRate / 1000.0);
    const std::size_t count = std::size_t(lengthMs * kSampleRate / 1000.0);
    const double attack = 0.01 * kSampleRate;
    const double release = std::min(0.08 * kSampleRate, count * 0.3);
    for (std::size_t i = 0; i < count && first + i < mix.size(); ++i) {
        const double t = double(i) / kSampleRate;
        double envelope = std::min(1.0, double(i) / attack) * std::exp(-t * 1.2);
        if (double(count - i) < release)
            envelope *= double(count - i) / release;
        const double phase = 2 * M_PI * frequency * t;
        const double wave = std::sin(phase) + brightness * 0.5 * std::sin(2 * phase) +
                            brightness * 0.25 * std::sin(3 * phase);
        mix[first + i] += float(level * envelope * wave);
    }
}

void AddBar(std::vector<float>& mix, double startMs, int root) {
    // Bass on beats one and three, a soft chord held over the bar.
    AddTone(mix, startMs, 2 * kBeatMs * 0.9, Frequency(root - 12), 0.22, 0.6);
    AddTone(mix, startMs + 2 * kBeatMs, 2 * kBeatMs * 0.9, Frequency(root - 12), 0.18, 0.6);
    const int third = IsMinorRoot(root) ? 3 : 4;
    for (int interval : {12, 12 + third, 19})
        AddTone(mix, startMs, 4 * kBeatMs, Frequency(root + interval), 0.05, 0.2);
}

std::vector<float> Synthesise() {
    std::vector<float> mix(std::size_t(SongEndMs() * kSampleRate / 1000.0), 0.0f);
    AddBar(mix, 0, 48);
    AddBar(mix, 4 * kBeatMs, 43);
    for (std::size_t l = 0; l < kSong.size(); ++l) {
        const Line& line = kSong[l];
        double ms = LineStartMs(l);
        AddBar(mix, ms, line.chords[0]);
        AddBar(mix, ms + 4 * kBeatMs, line.chords[1]);
        for (const Note& note : line.notes) {
            AddTone(mix, ms, note.beats * kBeatMs * 0.95, Frequency(note.pitch), 0.2, 0.8);
            ms += note.beats * kBeatMs;
        }
    }
    AddBar(mix, LineStartMs(kSong.size()), 48);
    return mix;
}

void Put16(std::string& out, unsigned value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// 16-bit stereo PCM, the same signal on both channels.
bool WriteWave(const std::string& path, const std::vector<float>& mix) {
    const std::uint32_t dataBytes = std::uint32_t(mix.size() * 4);
    std::string out;
    out += "RIFF";
    Put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, 2);
    Put32(out, kSampleRate);
    Put32(out, kSampleRate * 4);
    Put16(out, 4);
    Put16(out, 16);
    out += "data";
    Put32(out, dataBytes);
    for (float sample : mix) {
        const double clipped = std::tanh(double(sample) * 1.2); // soft limit
        const int value = int(std::lround(clipped * 30000));
        Put16(out, unsigned(value) & 0xFFFF);
        Put16(out, unsigned(value) & 0xFFFF);
    }
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), std::streamsize(out.size()));
    return bool(file.flush());
}

bool RunLame(const std::string& wave, const std::string& mp3) {
    // lame writes its info tag (never -t), so decoders know the exact length.
    std::vector<std::string> args = {"lame", "--quiet", "-b", "128", wave, mp3};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- Lyrics ---

void At(CdgWriter& writer, double ms) { writer.PadTo(PacketIndexAt(ms)); }

void ClearScreen(CdgWriter& writer) {
    for (int repeat = 0; repeat < 16; ++repeat)
        writer.MemoryPreset(kPaper, repeat);
}

// Lines are centred on the 48 tile columns that lie wholly inside the border.
constexpr int kMaxLineLength = 48 / 2;
int CentredColumn(const TextPicture& text) { return 1 + (48 - text.tileColumns()) / 2; }

std::array<CdgRgb, 16> Palette(CdgRgb title) {
    std::array<CdgRgb, 16> table{};
    table[kPaper] = {0, 0, 5};
    table[kInk] = {15, 15, 15};
    table[kSung] = {15, 11, 0};
    table[kTitle] = title;
    return table;
}

void DrawPage(CdgWriter& writer, std::size_t firstLine, std::vector<int>& rows) {
    ClearScreen(writer);
    rows.assign(kSong.size(), 0);
    for (std::size_t l = firstLine; l < std::min(kSong.size(), firstLine + kLinesPerPage); ++l) {
        const TextPicture text(kSong[l].text);
        const int row = 3 + 5 * int(l - firstLine);
        rows[l] = row;
        DrawText(writer, text, row, CentredColumn(text), kPaper, kInk);
    }
}

// Line `l` of the song, drawn at tile row `row`, turns to the sung colour syllable by
// syllable as it is sung: each syllable's tile columns are wiped evenly over its notes.
void SingLine(CdgWriter& writer, std::size_t l, int row) {
    const Line& line = kSong[l];
    const std::string textString = line.text;
    const TextPicture text(line.text);
    const int column = CentredColumn(text);
    std::size_t searchFrom = 0;
    double ms = LineStartMs(l);
    for (const Note& note : line.notes) {
        const std::size_t at = textString.find(note.syllable, searchFrom);
        const std::size_t end = at + std::strlen(note.syllable);
        searchFrom = end;
        const int firstColumn = int(at) * 2;
        const int columns = int(end - at) * 2;
        const double length = note.beats * kBeatMs * 0.9;
        for (int c = 0; c < columns; ++c) {
            At(writer, ms + length * c / columns);
            WipeTextColumn(writer, text, firstColumn + c, row, column, kInk, kSung);
        }
        ms += note.beats * kBeatMs;
    }
}

CdgWriter Lyrics() {
    CdgWriter writer;
    // Title page, faded in from the paper colour.
    writer.LoadColourTable(Palette({0, 0, 5}));
    writer.BorderPreset(kPaper);
    ClearScreen(writer);
    const char* title[] = {"Lyrimo Demo", "", "words and music", "by Lyrimo"};
    for (int i = 0; i < 4; ++i) {
        const TextPicture text(title[i]);
        DrawText(writer, text, 4 + 3 * i, CentredColumn(text), kPaper, kTitle);
    }
    for (int step = 1; step <= 8; ++step) {
        At(writer, 125.0 * step);
        writer.LoadColourTable(Palette({0, std::uint8_t(5 + step), std::uint8_t(5 + step * 10 / 8)}));
    }

    std::vector<int> rows;
    At(writer, 3000);
    DrawPage(writer, 0, rows);
    for (std::size_t l = 0; l < kSong.size(); ++l) {
        if (l > 0 && l % kLinesPerPage == 0) {
            At(writer, LineStartMs(l) - kBeatMs); // during the rest before the page's first line
            DrawPage(writer, l, rows);
        }
        SingLine(writer, l, rows[l]);
    }
    At(writer, LineStartMs(kSong.size()));
    ClearScreen(writer);
    const TextPicture end("Thank you!");
    DrawText(writer, end, 8, CentredColumn(end), kPaper, kTitle);
    At(writer, SongEndMs());
    return writer;
}

// --- Scrolling lyrics ---
//
// The sung line stands on tile rows 8-9, with two sung lines above it and two to come
// below, three tile rows apart. Before each line the page scrolls up by three tile rows,
// one pixel at a time: each new tile row is drawn first in the memory's last row, which
// the display window does not show, and the vertical fine offset then brings it in pixel
// by pixel until a scroll preset moves the whole memory up by a tile row.

constexpr int kSungRow = 8;
constexpr int kLineSpacing = 3;

// Scroll data bytes: bits 5-4 the move (1 right / down, 2 left / up), low bits the offset.
constexpr int kUp = 2 << 4;
constexpr int kLeft = 2 << 4;

void ClearTiles(CdgWriter& writer, int row, int column, int columns) {
    for (int c = 0; c < columns; ++c)
        writer.Tile(TileMode::Normal, kPaper, kPaper, row, column + c, TileLines{});
}

// One tile row up, pixel by pixel, `packetsPerPixel` packets apart. `incoming` draws the
// tile row that comes in at the bottom (into the hidden last row) before it shows.
template <typename Draw>
void ScrollOneRowUp(CdgWriter& writer, int packetsPerPixel, Draw incoming) {
    incoming();
    for (int offset = 1; offset < kCdgTileHeight; ++offset) {
        writer.PadTo(writer.size() + std::size_t(packetsPerPixel) - 1);
        writer.Append(EncodeScrollCopy(0, offset)); // no move: the window moves down
    }
    writer.PadTo(writer.size() + std::size_t(packetsPerPixel) - 1);
    writer.Append(EncodeScrollPreset(kPaper, 0, kUp)); // the memory moves up a row
}

CdgWriter ScrollingLyrics() {
    CdgWriter writer;
    writer.LoadColourTable(Palette({0, 0, 5}));
    writer.BorderPreset(kPaper);
    ClearScreen(writer);
    const char* title[] = {"Lyrimo Scroll Demo", "", "words and music", "by Lyrimo"};
    for (int i = 0; i < 4; ++i) {
        const TextPicture text(title[i]);
        DrawText(writer, text, 4 + 3 * i, CentredColumn(text), kPaper, kTitle);
    }
    for (int step = 1; step <= 8; ++step) {
        At(writer, 125.0 * step);
        writer.LoadColourTable(Palette({0, std::uint8_t(5 + step), std::uint8_t(5 + step * 10 / 8)}));
    }

    // The first page: the first line on the sung row, the next two below it.
    At(writer, 3000);
    ClearScreen(writer);
    std::vector<int> rows(kSong.size(), -1); // tile row of each line on the screen
    for (std::size_t l = 0; l < std::min<std::size_t>(3, kSong.size()); ++l) {
        const TextPicture text(kSong[l].text);
        rows[l] = kSungRow + kLineSpacing * int(l);
        DrawText(writer, text, rows[l], CentredColumn(text), kPaper, kInk);
    }
    for (std::size_t l = 0; l < kSong.size(); ++l) {
        if (l > 0) {
            // During the rest before the line: the oldest line goes, the page moves up.
            At(writer, LineStartMs(l) - kBeatMs);
            for (std::size_t old = 0; old < l; ++old)
                if (rows[old] == kSungRow - 2 * kLineSpacing) {
                    const TextPicture text(kSong[old].text);
                    for (int r = 0; r < TextPicture::kTileRows; ++r)
                        ClearTiles(writer, rows[old] + r, CentredColumn(text), text.tileColumns());
                    rows[old] = -1;
                }
            const std::size_t next = l + 2;
            for (int step = 0; step < kLineSpacing; ++step) {
                ScrollOneRowUp(writer, 2, [&] {
                    if (next >= kSong.size() || step >= TextPicture::kTileRows)
                        return;
                    const TextPicture text(kSong[next].text);
                    const int column = CentredColumn(text);
                    for (int c = 0; c < text.tileColumns(); ++c)
                        writer.Tile(TileMode::Normal, kPaper, kInk, kCdgRows - 1, column + c,
                                    text.Tile(c, step));
                });
                for (int& row : rows)
                    if (row >= 0)
                        row -= 1;
            }
            if (next < kSong.size())
                rows[next] = kCdgRows - 1 - kLineSpacing; // its top row came in first
        }
        SingLine(writer, l, rows[l]);
    }

    // The closing words roll round from right to left, a pixel at a time: the fine offset
    // across moves the window, and a scroll copy moves the memory a tile column left,
    // bringing the column that leaves on the left back in on the right.
    At(writer, LineStartMs(kSong.size()));
    ClearScreen(writer);
    const TextPicture end("Thank you!");
    DrawText(writer, end, kSungRow, CentredColumn(end), kPaper, kTitle);
    const std::size_t last = PacketIndexAt(SongEndMs());
    for (int offset = 1; writer.size() + 2 < last; offset = (offset + 1) % kCdgTileWidth) {
        writer.Empty();
        writer.Append(offset == 0 ? EncodeScrollCopy(kLeft, 0) : EncodeScrollCopy(offset, 0));
    }
    writer.Append(EncodeScrollCopy(0, 0)); // the offsets back to 0
    At(writer, SongEndMs());
    return writer;
}

// --- Zip ---

bool AddToZip(zipFile zip, const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return false;
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = uInt(local.tm_sec);
    info.tmz_date.tm_min = uInt(local.tm_min);
    info.tmz_date.tm_hour = uInt(local.tm_hour);
    info.tmz_date.tm_mday = uInt(local.tm_mday);
    info.tmz_date.tm_mon = uInt(local.tm_mon);
    info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    info.external_fa = 0644u << 16;
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
        return false;
    const bool written =
        zipWriteInFileInZip(zip, data.data(), unsigned(data.size())) == ZIP_OK;
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "make-demo: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool scrolling = argc == 3 && std::strcmp(argv[1], "--scroll") == 0;
    if (argc != 2 && !scrolling) {
        std::fprintf(stderr, "usage: make-demo [--scroll] OUTDIR\n");
        return 2;
    }
    for (const Line& line : kSong)
        if (std::strlen(line.text) > std::size_t(kMaxLineLength))
            return Fail(std::string("line too long for the screen: ") + line.text);
    const std::string folder = argv[argc - 1];
    const std::string base = folder + (scrolling ? "/Lyrimo Scroll Demo" : "/Lyrimo Demo");
    const std::string wave = folder + "/.lyrimo-demo.wav";

    if (!WriteWave(wave, Synthesise()))
        return Fail("cannot write " + wave + ": " + std::strerror(errno));
    const bool encoded = RunLame(wave, base + ".mp3");
    std::remove(wave.c_str());
    if (!encoded)
        return Fail("lame could not encode " + base + ".mp3 (is lame installed?)");

    std::string error;
    if (!(scrolling ? ScrollingLyrics() : Lyrics()).WriteFile(base + ".cdg", error))
        return Fail("cannot write " + base + ".cdg: " + error);
    if (scrolling) {
        std::printf("%s.mp3\n%s.cdg\n", base.c_str(), base.c_str());
        return 0;
    }

    const std::string zipPath = base + ".zip";
    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return Fail("cannot write " + zipPath);
    const bool zipped = AddToZip(zip, base + ".mp3", "Lyrimo Demo.mp3") &&
                        AddToZip(zip, base + ".cdg", "Lyrimo Demo.cdg");
    if (zipClose(zip, nullptr) != ZIP_OK || !zipped)
        return Fail("cannot write " + zipPath);
    std::printf("%s.mp3\n%s.cdg\n%s\n", base.c_str(), base.c_str(), zipPath.c_str());
    return 0;
}
