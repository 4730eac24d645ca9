// Recording a performance through the window: the "R" circle, its menu, and the
// recorder beside the song player, each on sound streams of its own (null devices).

#include <QApplication>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include "support/window_fixture.h"

using namespace lyrimo;
using namespace lyrimo::test;
namespace fs = std::filesystem;

namespace {

// The header of a new recording, byte for byte.
const std::string kHeader("\x52\x49\x46\x46\x26\x00\x00\x00\x57\x41\x56\x45\x66\x6D\x74\x20\x12\x00\x00\x00\x01\x00\x02\x00"
                          "\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00\x00\x00\x64\x61\x74\x61\x00\x00\x00\x00",
                          46);

const QColor kGreen(0, 128, 0), kRed(255, 0, 0);

std::uint32_t Le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + std::size_t(i)]);
    return v;
}

std::int16_t Le16(const std::string& b, std::size_t at) {
    return std::int16_t(std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8));
}

// A ramp of exact 16-bit values, different on the two sides.
std::vector<float> Ramp(long frames, long from) {
    std::vector<float> s;
    for (long f = from; f < from + frames; ++f) {
        s.push_back(float(f % 30000) / 32767.0f);
        s.push_back(-float(f % 20000) / 32767.0f);
    }
    return s;
}

// Every sample of the file's sound is the ramp from 0.
void ExpectRamp(const std::string& bytes, long frames) {
    const std::vector<float> ramp = Ramp(frames, 0);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ASSERT_EQ(Le16(bytes, 46 + 2 * i), std::lround(ramp[i] * 32767.0f)) << "sample " << i;
}

// A 3-second tone as "Song.mp3" with an empty lyrics stream beside it, made once.
const std::string& SongFolder() {
    static TempDir* dir = new TempDir; // lives for the whole program
    static const std::string folder = [] {
        const std::string wav = *dir / "song.wav";
        if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3 sine 440 vol 0.3 && lame --quiet -b 128 '" +
                         wav + "' '" + (*dir / "Song.mp3") + "' >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("sox or lame failed");
        WriteFile(*dir / "Song.cdg", "");
        return dir->path();
    }();
    return folder;
}

struct RecordingWindow : WindowFixture {
    explicit RecordingWindow(bool withInput = true) {
        if (!withInput) capture = nullptr;
        MarkNotFirstRun();
        state.PathList = {SongFolder() + "/Song.mp3"};
        Start();
        form->Panel3->setVisible(true);
        QApplication::processEvents();
    }
    TForm1& w() { return *form; }
    std::string Recording() const { return dir / "RecordedSongs/Song.wav"; }
    // A left click on the "R".
    void ClickR() {
        const QPoint at = w().Label6->mapTo(&w(), w().Label6->rect().center());
        QTest::mouseClick(w().windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
    bool Red() { return w().Shape4->Brush() == kRed && w().Label6->palette().color(QPalette::Window) == kRed; }
    bool Green() { return w().Shape4->Brush() == kGreen && w().Label6->palette().color(QPalette::Window) == kGreen; }
    // Whether the song device plays sound (anything but silence) over `ms`.
    bool SongSounds(long ms) {
        const std::vector<float> out = sound->Advance(ms * 44100 / 1000);
        return std::any_of(out.begin(), out.end(), [](float s) { return std::abs(s) > 0.01f; });
    }
    template <class Done>
    bool RunUntil(Done done) {
        for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(5);
        return done();
    }
};

TEST(Recording, FileIsMadeWithTheHeaderAndNamedAfterTheSong) {
    RecordingWindow f;
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Song A.mp3", "Song A.wav"},
        {"Song A.MP3", "Song A.wav"},
        {"a.b.mp3", "a.b.wav"},
        {"No extension", "No extension.wav"},
    };
    for (const auto& c : cases) {
        const std::string path = f.dir / (std::string("RecordedSongs/") + c.file);
        WriteFile(path, std::string(100000, 'x')); // an earlier recording is replaced
        EXPECT_EQ(f.w().CreateRecordingFile(c.name), path) << c.name;
        EXPECT_EQ(ReadFile(path), kHeader) << c.name;
    }
    EXPECT_TRUE(f.messages.shown.empty());

    // A name the file system refuses (".wav" makes it too long), and no recordings
    // folder: the file cannot be made.
    const std::string error = "Error.  Recording feature will be disabled.";
    EXPECT_EQ(f.w().CreateRecordingFile(std::string(255, 'x')), "Error");
    fs::remove_all(f.dir / "RecordedSongs");
    EXPECT_EQ(f.w().CreateRecordingFile("Song A.mp3"), "Error");
    EXPECT_EQ(f.messages.Texts(), (std::vector<std::string>{error, error}));
}

TEST(Recording, RunsBesideTheSongAndStopsWithIt) {
    RecordingWindow f;
    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    ASSERT_TRUE(f.Green());
    f.ClickR();
    ASSERT_TRUE(f.state.IsRecording);
    EXPECT_TRUE(f.Red());
    EXPECT_TRUE(f.state.IsPlaying && f.state.PlayerOpen);
    EXPECT_TRUE(f.w().MediaPlayer2->IsRecording());

    // The song reaches its output and the input reaches the file, together.
    EXPECT_TRUE(f.SongSounds(500));
    ASSERT_TRUE(f.capture->Feed(Ramp(22050, 0)));
    EXPECT_TRUE(f.SongSounds(500));
    ASSERT_TRUE(f.capture->Feed(Ramp(22050, 22050)));
    EXPECT_FALSE(f.recorderSound->IsOpen()) << "the recorder plays nothing";

    // A second click stops both; the recording is saved with exact sizes.
    f.ClickR();
    EXPECT_FALSE(f.state.IsRecording || f.state.IsPlaying);
    EXPECT_TRUE(f.Green());
    EXPECT_FALSE(f.w().MediaPlayer2->IsRecording());
    EXPECT_TRUE(f.RunUntil([&] { return !f.state.PlayerOpen; })) << "the song's notification ends it as usual";
    const std::string bytes = ReadFile(f.Recording());
    ASSERT_EQ(bytes.size(), 46u + 44100u * 4);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(bytes, 4), 38u + 44100u * 4);
    EXPECT_EQ(bytes.substr(8, 34), kHeader.substr(8, 34));
    EXPECT_EQ(Le32(bytes, 42), 44100u * 4);
    ExpectRamp(bytes, 44100);
    EXPECT_TRUE(f.messages.shown.empty());

    // Again: the earlier take is replaced, and the song's end stops the recording.
    f.ClickR();
    ASSERT_TRUE(f.state.IsRecording);
    EXPECT_EQ(ReadFile(f.Recording()), kHeader);
    ASSERT_TRUE(f.capture->Feed(Ramp(1000, 0)));
    f.SongSounds(3100);
    EXPECT_TRUE(f.RunUntil([&] { return !f.state.IsRecording; }));
    EXPECT_TRUE(f.Green());
    EXPECT_FALSE(f.state.IsPlaying || f.state.PlayerOpen);
    EXPECT_EQ(fs::file_size(f.Recording()), 46u + 1000 * 4);
    f.ClickR(); // and a new one starts at once
    EXPECT_TRUE(f.state.IsRecording && f.Red());
}

TEST(Recording, ClosingOnePlayerLeavesTheOtherRunning) {
    RecordingWindow f;
    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    f.ClickR();
    ASSERT_TRUE(f.state.IsRecording);
    f.w().MediaPlayer2->Close();
    EXPECT_TRUE(f.SongSounds(200)) << "the song goes on without the recorder";
    f.w().MediaPlayer2->FileName = f.Recording();
    f.w().MediaPlayer2->Open();
    f.w().MediaPlayer2->StartRecording();
    f.w().MediaPlayer1->Close();
    ASSERT_TRUE(f.capture->Feed(Ramp(4410, 0))) << "the recording goes on without the song";
    f.w().MediaPlayer2->Close();
    EXPECT_EQ(fs::file_size(f.Recording()), 46u + 4410 * 4);
}

TEST(Recording, ThatCannotStartReturnsToIdle) {
    {   // No input.
        RecordingWindow f(false);
        f.w().ApplySongEntry("Song.mp3~0~0~0~0");
        f.ClickR();
        EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"OOPS!!! no sound device: no sound input"});
        EXPECT_FALSE(f.state.IsRecording);
        EXPECT_TRUE(f.Green());
        EXPECT_TRUE(f.state.IsPlaying && f.SongSounds(100)) << "the song plays on";
    }
    {   // The file cannot be made.
        RecordingWindow f;
        fs::remove_all(f.dir / "RecordedSongs");
        f.w().ApplySongEntry("Song.mp3~0~0~0~0");
        f.ClickR();
        EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"Error.  Recording feature will be disabled."});
        EXPECT_FALSE(f.state.IsRecording);
        EXPECT_TRUE(f.Green());
        EXPECT_TRUE(f.state.IsPlaying && f.SongSounds(100));
    }
}

TEST(Recording, FailedWriteStopsTheRecordingAndSaysSo) {
    RecordingWindow f;
    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    f.ClickR();
    ASSERT_TRUE(f.state.IsRecording);
    ASSERT_TRUE(f.capture->Feed(Ramp(10000, 0)));
    ASSERT_TRUE(f.RunUntil([&] { return fs::file_size(f.Recording()) == 46u + 10000 * 4; }));
    // The disk fills: no file of this process may grow past 100,001 bytes from now on.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = 100001;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    ASSERT_TRUE(f.capture->Feed(Ramp(30000, 10000)));
    const bool stopped = f.RunUntil([&] { return !f.state.IsRecording; });
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(f.Green());
    ASSERT_EQ(f.messages.Texts().size(), 1u);
    EXPECT_EQ(f.messages.Texts()[0],
              "OOPS!!! the recording stopped: cannot write the recording file (File too large)");
    EXPECT_TRUE(f.state.IsPlaying && f.SongSounds(100)) << "the song plays on";
    EXPECT_FALSE(f.capture->Feed(Ramp(10, 0))) << "nothing more is recorded";

    // What is on the disk is whole frames, and the header says how many.
    const std::string bytes = ReadFile(f.Recording());
    const long frames = long(bytes.size() - 46) / 4;
    EXPECT_EQ(bytes.size(), 46u + std::size_t(frames) * 4);
    EXPECT_EQ(frames, (100001 - 46) / 4);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(Le32(bytes, 42), bytes.size() - 46);
    ExpectRamp(bytes, frames);
}

TEST(Recording, QuittingSavesTheRecording) {
    RecordingWindow f;
    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    f.ClickR();
    ASSERT_TRUE(f.capture->Feed(Ramp(5000, 0)));
    f.w().close();
    EXPECT_FALSE(f.state.IsRecording);
    const std::string bytes = ReadFile(f.Recording());
    ASSERT_EQ(bytes.size(), 46u + 5000 * 4);
    EXPECT_EQ(Le32(bytes, 42), 5000u * 4);
}

TEST(Recording, TheMenuListsPlaysAndStopsRecordings) {
    RecordingWindow f;
    WriteFile(f.dir / "RecordedSongs/b take.wav", "");
    WriteFile(f.dir / "RecordedSongs/.hidden.wav", "");
    fs::create_directories(f.dir / "RecordedSongs/folder");
    // A recording of half a second of the ramp.
    f.w().ApplySongEntry("Song.mp3~0~0~0~0");
    f.ClickR();
    ASSERT_TRUE(f.capture->Feed(Ramp(22050, 0)));
    f.ClickR();
    ASSERT_TRUE(f.RunUntil([&] { return !f.state.PlayerOpen; }));

    // The pop-up opens under the panel's top, at the set list's left edge.
    f.w().Label6ContextPopup({});
    EXPECT_TRUE(f.w().PopupMenu4->isVisible());
    EXPECT_EQ(f.w().PopupMenu4->pos(),
              f.w().mapToGlobal(QPoint(f.w().Panel3->x() + f.w().ListBox3->x(), f.w().Panel3->y())));
    f.w().PopupMenu4->hide();

    f.w().ListRecordedSongs1->trigger();
    EXPECT_TRUE(f.state.RecordedListShown);
    EXPECT_EQ(current_folder::get(), f.dir / "RecordedSongs");
    EXPECT_EQ(f.w().ListBox3->Items(), (ItemList{"b take.wav", "Song.wav"}));

    // The "R" is inert meanwhile.
    f.ClickR();
    EXPECT_FALSE(f.state.IsRecording);
    EXPECT_TRUE(f.Green());

    // Stop does nothing while nothing plays; a click on a row names the file to play.
    f.w().StopRecordedSong1->trigger();
    f.w().ListBox3->SetItemIndex(1);
    f.w().ListBox3Click();
    f.w().PlayRecordedSong1->trigger();
    EXPECT_TRUE(f.state.IsPlaying && f.state.PlayerOpen);
    EXPECT_EQ(f.state.PositionScale, 500 / 255);
    EXPECT_EQ(f.w().MediaPlayer1->TrackLength(), 500);
    const std::vector<float> heard = f.sound->Advance(100);
    const std::vector<float> ramp = Ramp(100, 0);
    for (std::size_t i = 0; i < ramp.size(); ++i) ASSERT_NEAR(heard[i], ramp[i], 1e-4) << i;
    f.w().StopRecordedSong1->trigger();
    EXPECT_FALSE(f.state.IsPlaying);
    EXPECT_FALSE(f.SongSounds(100));

    // Another recording started while one plays: the end notification of the one it
    // replaces belongs to that play and leaves the new one playing.
    fs::copy_file(f.Recording(), f.dir / "RecordedSongs/b take.wav", fs::copy_options::overwrite_existing);
    for (int row : {0, 1}) {
        f.w().ListBox3->SetItemIndex(row);
        f.w().ListBox3Click();
        f.w().PlayRecordedSong1->trigger();
    }
    EXPECT_TRUE(f.SongSounds(50));
    QTest::qWait(50);
    QApplication::processEvents();
    EXPECT_TRUE(f.state.IsPlaying && f.w().MediaPlayer1->IsPlaying());
    EXPECT_EQ(f.w().MediaPlayer1->FileName, "Song.wav");
    EXPECT_TRUE(f.SongSounds(50)) << "the recording played last goes on";
    f.w().StopRecordedSong1->trigger();

    // A name that is not there.
    f.w().MediaPlayer1->FileName = "gone.wav";
    f.w().PlayRecordedSong1->trigger();
    EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"Can't find gone.wav"});
}

} // namespace

