// Levelling through the window: 'n' (kept in the settings, shown in the corner of the
// lyrics area and of the lyrics window, working there too), songs played at their gain
// (a zipped one too), and the measuring worker giving way to a song that starts.

#include <gtest/gtest.h>

#include <QLabel>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>

#include "library/levelling.h"
#include "level/level_sound.h"
#include "player/loudness_worker.h"
#include "player/media_player.h"
#include "player/sound_fixtures.h"
#include "timed_play/show_window.h"
#include "ui/lyrics_window.h"
#include "ui/stage_settings.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;
using namespace std::chrono_literals;

namespace {

// Levelling as the settings hold it when the window starts.
struct LevelSetting {
    explicit LevelSetting(bool on) { SaveLevelling(on); }
};

struct LevelWindow : LevelSetting, ShowWindow {
    explicit LevelWindow(bool on = false) : LevelSetting(on) {
        w().activateWindow();
        QCoreApplication::processEvents();
    }
    void Press(QWindow* window, Qt::Key key) {
        QTest::keyClick(window, key);
        QCoreApplication::processEvents();
    }
    QString Corner() {
        const auto* label = w().findChild<QLabel*>("StageStatus");
        return label && label->isVisible() ? label->text() : QString();
    }
    // The first `frames` frames the song now starting plays, from the device's clock.
    std::vector<float> PlayAll(const std::string& entry, long frames) {
        w().ApplySongEntry(entry);
        w().PlayButton->click();
        std::vector<float> heard;
        for (long done = 0; done < frames; done += 4410) {
            const std::vector<float> part = sound->Advance(std::min(4410L, frames - done));
            heard.insert(heard.end(), part.begin(), part.end());
        }
        PlayToEnd();
        return heard;
    }
};

TEST(Levelling, NTurnsItOnAndOffKeptInTheSettingsAndShownInBothCorners) {
    LevelWindow f;
    EXPECT_FALSE(f.w().Stage.levelling);
    EXPECT_EQ(f.w().LevelWorker(), nullptr) << "no worker while off";
    f.Press(f.w().windowHandle(), Qt::Key_N);
    EXPECT_TRUE(f.w().Stage.levelling);
    EXPECT_TRUE(LoadLevelling());
    EXPECT_NE(f.w().LevelWorker(), nullptr);
    EXPECT_EQ(f.Corner(), "Level -18 LUFS");
    f.w().Edit1->setFocus();
    QCoreApplication::processEvents();
    f.Press(f.w().windowHandle(), Qt::Key_N);
    EXPECT_TRUE(f.w().Stage.levelling) << "typing a search";
    f.w().ListBox1->setFocus();
    QCoreApplication::processEvents();

    f.Press(f.w().windowHandle(), Qt::Key_W); // the lyrics window shows it and takes the key
    ASSERT_NE(f.w().LyricsWin, nullptr);
    EXPECT_EQ(f.w().LyricsWin->Status(), "Level -18 LUFS");
    f.Press(f.w().LyricsWin->windowHandle(), Qt::Key_N);
    EXPECT_FALSE(f.w().Stage.levelling);
    EXPECT_FALSE(LoadLevelling());
    EXPECT_EQ(f.w().LevelWorker(), nullptr);
    EXPECT_EQ(f.w().LyricsWin->Status(), "");
    EXPECT_EQ(f.Corner(), "");
    f.w().LyricsWin->close();
}

TEST(Levelling, KeptOnItStartsWithTheWindowAndSaysWhichLinesItLeftOut) {
    {
        LevelWindow probe; // the folder's songs, to name them in the file
        WriteFile(probe.dir / kLoudnessFile, "garbage\r\n");
    }
    LevelSetting on(true);
    ShowWindow f;
    EXPECT_TRUE(f.w().Stage.levelling);
    ASSERT_NE(f.w().LevelWorker(), nullptr);
    EXPECT_TRUE(f.w().LevelWorker()->WaitUntil([](const auto& p) { return p.idle; }, 60s));
    EXPECT_EQ(f.w().LevelWorker()->Look().measured, 5u) << "the library";
    const auto* label = f.w().findChild<QLabel*>("StageStatus");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Level -18 LUFS");
    SaveLevelling(false);
}

TEST(Levelling, ASongPlaysAtItsGainZippedOrNotAndAsRecordedWhileOff) {
    LevelWindow f;
    const std::string archive = f.dir / "songs/zipped.zip";
    WriteZip(archive, {{.name = "zipped.mp3", .data = ReadFile(f.Path("a1"))},
                       {.name = "zipped.cdg", .data = ReadFile(f.dir / "songs/a1.cdg")}});
    f.state.PathList.push_back(archive);
    const std::vector<float> asRecorded = DecodeAll(f.Path("a1"));
    const std::string plain = f.Entry("a1"), zipped = "zipped~5~0~0~0";
    const long frames = long(asRecorded.size() / 2);

    EXPECT_EQ(f.PlayAll(plain, frames), asRecorded) << "off: bit for bit";
    f.Press(f.w().windowHandle(), Qt::Key_N);
    LoudnessWorker& worker = *f.w().LevelWorker();
    worker.SetListed({f.Path("a1"), archive});
    ASSERT_TRUE(worker.WaitUntil([](const auto& p) { return p.idle; }, 60s));
    for (const std::string& entry : {plain, zipped}) {
        SCOPED_TRACE(entry);
        const auto measured = worker.Find(entry == plain ? f.Path("a1") : archive);
        ASSERT_TRUE(measured);
        const float gain = LinearGain(LevelGainDb(*measured, -18.0));
        EXPECT_LT(gain, 0.5f) << "a loud tone";
        const std::vector<float> heard = f.PlayAll(entry, frames);
        ASSERT_EQ(heard.size(), asRecorded.size());
        for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], asRecorded[i] * gain) << "sample " << i;
        EXPECT_NEAR(MeasureSamples(heard).lufs, -18.0, 0.1);
    }
    f.Press(f.w().windowHandle(), Qt::Key_N);
    EXPECT_EQ(f.PlayAll(plain, frames), asRecorded) << "off again";
}

// The integrated loudness FFmpeg's ebur128 filter gives interleaved stereo floats at
// 44.1 kHz: a measure independent of ours. NaN when ffmpeg cannot be run.
double FfmpegLoudness(const TempDir& dir, const std::vector<float>& samples) {
    const std::string raw = dir / "heard.f32";
    WriteFile(raw, std::string(reinterpret_cast<const char*>(samples.data()),
                               samples.size() * sizeof(float)));
    const std::string command =
        "ffmpeg -hide_banner -nostats -nostdin -f f32le -ar 44100 -ac 2 -i '" + raw +
        "' -af ebur128 -f null - 2>&1 | awk '/Integrated loudness/{f=1} f && $1==\"I:\"{print $2; "
        "exit}'";
    double lufs = NAN;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &lufs) != 1) lufs = NAN;
        ::pclose(pipe);
    }
    return lufs;
}

// A set of four songs whose loudness spans about 20 LU, played back to back by timed play
// through the window: with levelling off each is heard exactly as recorded; with 'n' each
// is heard at one level (measured on what the device played, by FFmpeg) and none clips.
TEST(Levelling, ASetOfSongsOfDifferentLoudnessIsHeardAtOneLevel) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    LevelWindow f;
    TempDir made;
    std::mt19937 random(99);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double pi = std::numbers::pi;
    const std::pair<const char*, std::function<double(double)>> songs[] = {
        {"a1", [](double t) { return Tone(t, 0.04); }}, // quiet
        {"a2",
         [pi](double t) { // a loud chord that swells
             return 0.3 *
                    (std::sin(2 * pi * 220 * t) + std::sin(2 * pi * 277 * t) +
                     std::sin(2 * pi * 330 * t)) *
                    (0.75 + 0.25 * std::sin(2 * pi * 5 * t));
         }},
        {"a3",
         [&](double t) { // drum-like bursts: loud, with peaks far above it
             return 0.95 * noise(random) * std::exp(-std::fmod(t, 0.125) / 0.04);
         }},
        {"b1",
         [pi](double t) {
             return 0.1 * std::sin(2 * pi * 55 * t) + 0.04 * std::sin(2 * pi * 110 * t);
         }}, // soft bass
    };
    std::vector<std::vector<float>> asRecorded;
    for (const auto& [name, sample] : songs) {
        std::filesystem::copy_file(MakeLevelSong(made, name, 3.0, sample), f.Path(name),
                                   std::filesystem::copy_options::overwrite_existing);
        asRecorded.push_back(DecodeAll(f.Path(name)));
    }
    f.state.SetList[1] = {f.Entry("a1"), f.Entry("a2"), f.Entry("a3"), f.Entry("b1")};
    // Plays set 1 from its first entry with "Timer" ticked; what the device played of each.
    auto playSet = [&] {
        f.state.CurrentSet = 1;
        f.state.SetPosition = 0;
        f.w().ApplySongEntry(f.state.SetList[1][0]);
        f.w().CheckBox2->setChecked(true);
        f.w().PlayButton->click();
        std::vector<std::vector<float>> heard;
        for (std::size_t i = 0; i < std::size(songs); ++i) {
            if (i > 0) f.Tick();
            EXPECT_EQ(f.Playing(), songs[i].first);
            std::vector<float> song;
            while (song.size() < asRecorded[i].size()) {
                const std::vector<float> part = f.sound->Advance(441);
                song.insert(song.end(), part.begin(), part.end());
                if (f.w().Timer1->isActive()) f.w().Timer1Timer();
            }
            song.resize(asRecorded[i].size());
            heard.push_back(std::move(song));
            f.PlayToEnd();
        }
        f.w().CheckBox2->setChecked(false);
        f.w().Timer2->stop(); // the gap after the last song
        return heard;
    };

    const auto off = playSet();
    for (std::size_t i = 0; i < off.size(); ++i)
        EXPECT_TRUE(off[i] == asRecorded[i]) << songs[i].first << ": off, bit for bit";

    f.Press(f.w().windowHandle(), Qt::Key_N);
    ASSERT_TRUE(f.w().LevelWorker()->WaitUntil([](const auto& p) { return p.idle; }, 120s));
    for (const auto& [name, sample] : songs)
        ASSERT_TRUE(f.w().LevelWorker()->Find(f.Path(name))) << name;
    const auto on = playSet();
    double low = 1e9, high = -1e9;
    for (std::size_t i = 0; i < on.size(); ++i) {
        const double before = FfmpegLoudness(made, asRecorded[i]);
        const double heard = FfmpegLoudness(made, on[i]);
        ASSERT_FALSE(std::isnan(heard));
        low = std::min(low, heard);
        high = std::max(high, heard);
        const float peak =
            std::abs(*std::max_element(on[i].begin(), on[i].end(),
                                       [](float a, float b) { return std::abs(a) < std::abs(b); }));
        EXPECT_LT(peak, 1.0f) << songs[i].first << ": clipped";
        std::printf("%s: %.1f LUFS as recorded, %.1f LUFS heard, peak %.2f dBFS\n", songs[i].first,
                    before, heard, 20 * std::log10(peak));
    }
    EXPECT_LE(high - low, 1.0) << "the spread of what was heard";
    SaveLevelling(false);
}

// Endless sound, to catch the worker in the middle of a song.
struct EndlessTone final : SoundDecoder {
    EndlessTone() {
        rate_ = 44100;
        channels_ = 2;
        length_ = 1LL << 40;
    }
    bool Seek(long long) override { return true; }
    long Read(float* out, long frames) override {
        std::fill_n(out, frames * 2, 0.25f);
        return frames;
    }
};

TEST(Levelling, TheWorkerStopsWhenASongStartsWithoutDelayingItAndGoesOnAfter) {
    LevelWindow f;
    f.w().LevelDecoderOpener = [](const std::string&) { return std::make_unique<EndlessTone>(); };
    f.Press(f.w().windowHandle(), Qt::Key_N);
    LoudnessWorker& worker = *f.w().LevelWorker();
    ASSERT_TRUE(worker.WaitUntil([](const auto& p) { return p.chunks > 2; }, 60s)) << "measuring";

    const std::vector<float> song = DecodeAll(f.Path("a2"));
    f.w().ApplySongEntry(f.Entry("a2"));
    f.w().PlayButton->click();
    // The song's sound leaves the device from the clock's first tick after Play.
    EXPECT_EQ(f.sound->Advance(441), std::vector<float>(song.begin(), song.begin() + 882));
    EXPECT_EQ(f.w().MediaPlayer1->Position(), 10);
    ASSERT_TRUE(worker.WaitUntil([](const auto& p) { return p.stopped; }, 60s)) << "stopped for the song";
    const auto stopped = worker.Look();
    for (int i = 0; i < 30; ++i) f.sound->Advance(441); // the song plays on
    f.RunEvents();
    EXPECT_TRUE(f.state.IsPlaying);
    EXPECT_EQ(worker.Look().chunks, stopped.chunks) << "nothing measured while the song plays";
    EXPECT_TRUE(worker.Look().stopped);

    f.PlayToEnd();
    EXPECT_FALSE(f.state.IsPlaying);
    EXPECT_TRUE(worker.WaitUntil([&](const auto& p) { return p.chunks > stopped.chunks; }, 60s)) << "goes on after";
    SaveLevelling(false);
}

} // namespace
