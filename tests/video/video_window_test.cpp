// Video songs through the window on the null sound device, whose clock the test moves:
// the frame shown follows the sound, they take their place in sets, timed play and the
// space bar, and are cued, saved and recorded like MP3 songs. Their pictures are
// numbered frames (counting_picture.h), so no video decoding is needed here.

#include <QApplication>
#include <QBackingStore>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "keys/show_keys.h"
#include "library/dir_search.h"
#include "player/media_error.h"
#include "timed_play/show_window.h"
#include "ui/lyrics_window.h"
#include "video/counting_picture.h"
#include "video/video_fixtures.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;
namespace fs = std::filesystem;

namespace {

// A tone of `seconds` as the sound of a video song (the readers take a file by what it
// holds), made once per length.
const std::string& VideoSound(int seconds) {
    static TempDir* dir = new TempDir; // lives for the whole program
    static std::map<int, std::string> made;
    auto& path = made[seconds];
    if (path.empty()) {
        path = *dir / ("tone" + std::to_string(seconds) + ".wav");
        if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                         " sine 330 vol 0.3").c_str()) != 0)
            throw std::runtime_error("sox failed");
    }
    return path;
}

struct VideoShow : OwnSettings, ShowWindow {
    VideoShow() : ShowWindow({"a1", "a2"}) {
        w().PictureOpener = [this](const std::string& path) -> std::unique_ptr<SongPicture> {
            log.opened.push_back(FileNamePart(path));
            if (undecodable.count(FileNamePart(path))) throw MediaError("the picture cannot be decoded");
            return std::make_unique<CountingPicture>(log, !soundOnly.count(FileNamePart(path)));
        };
    }
    // A video song `name` + ".mp4" in the library; returns its entry.
    std::string AddVideo(const std::string& name, int seconds = 3) {
        const std::string path = dir / ("songs/" + name + ".mp4");
        fs::copy_file(VideoSound(seconds), path);
        return Add(path, name);
    }
    std::string Add(const std::string& path, const std::string& name) {
        state.PathList.push_back(path);
        return name + "~" + std::to_string(state.PathList.size() - 1) + "~0~0~0";
    }
    long Position() const { return form->MediaPlayer1->Position(); }
    // What the window paints under its controls.
    QImage Painted() {
        QImage image(w().size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        w().render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    }
    // The number of the frame the lyrics area shows (-1: none).
    long long Shown() {
        const QRect area = w().VideoArea();
        return FrameNumberAt(Painted(), area.center().x(), area.center().y());
    }
    // The number of the frame on the window's backing store as it stands, painting nothing,
    // read where no control covers the lyrics area (-1: none).
    long long OnWindow() {
        QBackingStore* store = w().backingStore();
        const auto* image = store ? dynamic_cast<const QImage*>(store->paintDevice()) : nullptr;
        if (!image) return -1;
        const QRect area = w().VideoArea();
        for (int y = area.top() + 2; y < area.bottom(); y += 8)
            for (int x = area.left() + 2; x < area.right(); x += 8)
                if (!w().childAt(x, y)) return FrameNumberAt(*image, x, y);
        return -1;
    }
    // Moves the clock by `ms` in 10 ms steps, ticking after each; false when a step
    // brought only silence.
    bool PlayFor(long ms) {
        bool sounding = true;
        for (long t = 0; t < ms; t += 10) {
            const std::vector<float> out = sound->Advance(441);
            sounding = sounding && std::any_of(out.begin(), out.end(), [](float s) { return std::abs(s) > 0.01f; });
            if (w().Timer1->isActive()) w().Timer1Timer();
        }
        return sounding;
    }
    void Key(Qt::Key key) { HoldKey(w().windowHandle(), key, 0, Repeats::Marked); }

    PictureLog log;
    std::set<std::string> undecodable, soundOnly;
};

} // namespace

TEST(VideoSong, TheFrameShownIsTheOneDueAtThePosition) {
    VideoShow f;
    f.AddVideo("v1");
    f.w().ApplySongEntry("v1~2~1000~0~0"); // from a start cue at 1 s
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "v1");
    EXPECT_EQ(f.log.opened, std::vector<std::string>{"v1.mp4"});
    ASSERT_EQ(f.log.seeks, std::vector<long long>{1000}) << "the picture is sought with the sound";
    EXPECT_EQ(f.Position(), 1000);
    EXPECT_EQ(f.log.targets.back(), f.w().size()) << "setup mode: the whole window";
    EXPECT_EQ(f.Shown(), 25) << "the first frame shown is the one at the cue";
    EXPECT_EQ(f.log.asked.front(), 1000);

    f.w().show(); // on the screen, with a backing store the frames are painted on
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.w()));
    for (int step = 0; step < 4; ++step) {
        f.PlayFor(130);
        EXPECT_EQ(f.Shown(), f.Position() / kFrameMs) << f.Position();
        EXPECT_EQ(f.OnWindow(), f.Shown()) << "painted at the tick that gave it, not at a later pass of the event loop";
    }

    // The lyrics offset: ']' five times puts the picture 100 ms later, as it does the CD+G one.
    for (int i = 0; i < 5; ++i) f.Key(Qt::Key_BracketRight);
    ASSERT_EQ(f.w().Stage.lyricsOffsetMs, 100);
    f.PlayFor(200);
    EXPECT_EQ(f.log.asked.back(), f.Position() - 100);
    EXPECT_EQ(f.Shown(), (f.Position() - 100) / kFrameMs);

    // Another key: the sound goes on from where it was, and the picture with it.
    const long before = f.Position();
    f.Key(Qt::Key_Plus);
    ASSERT_EQ(f.w().MediaPlayer1->Key(), 1);
    EXPECT_TRUE(f.PlayFor(300)) << "no silence at the key change";
    EXPECT_EQ(f.Position(), before + 300);
    EXPECT_EQ(f.Shown(), (f.Position() - 100) / kFrameMs);

    // A seek with the position bar: sound and picture start together from there.
    f.w().StopButton->click();
    EXPECT_EQ(f.log.open, 0) << "Stop ends the picture's decoding";
    f.w().TrackBar2->SetPosition(200);
    f.w().TrackBar2Exit();
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "v1");
    const int cue = f.state.StartCue;
    EXPECT_GT(cue, 2000);
    EXPECT_EQ(f.log.seeks.back(), cue - 100);
    EXPECT_EQ(f.Position(), cue);
    EXPECT_EQ(f.Shown(), (cue - 100) / kFrameMs);
    EXPECT_TRUE(f.messages.shown.empty());
}

TEST(VideoSong, EveryModeAndTheLyricsWindowShowThePictureWithoutAGapInTheSound) {
    VideoShow f;
    f.w().ApplySongEntry(f.AddVideo("v1", 1));
    f.w().PlayButton->click();
    ASSERT_TRUE(f.PlayFor(100));
    EXPECT_EQ(f.Shown(), f.Position() / kFrameMs);
    const std::size_t logged = f.state.PlayLog.size();

    struct Step {
        Qt::Key key;
        const char* panels;
        QSize area; // empty: the whole window
    };
    const Step steps[] = {
        {Qt::Key_P, "--34", {600, 432}}, // performance mode
        {Qt::Key_W, "--34", {600, 432}}, // the lyrics window beside it
        {Qt::Key_P, "----", {}},         // lyrics only
        {Qt::Key_D, "12--", {}},         // setup mode again
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.panels);
        f.Key(s.key);
        EXPECT_EQ(Panels(f.w()), s.panels);
        EXPECT_TRUE(f.PlayFor(50)) << "no silence while the picture changes size";
        const QSize area = s.area.isEmpty() ? f.w().size() : s.area;
        EXPECT_EQ(f.w().VideoArea(), QRect(QPoint(0, 0), area));
        EXPECT_EQ(f.log.targets.back(), area);
        EXPECT_EQ(f.Shown(), f.Position() / kFrameMs);
        EXPECT_EQ(FrameNumberAt(f.Painted(), area.width() - 1, area.height() - 1), f.Position() / kFrameMs);
        ASSERT_TRUE(f.w().LyricsWin || s.key != Qt::Key_W);
        if (f.w().LyricsWin) {
            const QImage& shown = f.w().LyricsWin->Frame();
            EXPECT_EQ(FrameNumberAt(shown, shown.width() / 2, shown.height() / 2), f.Position() / kFrameMs);
        }
    }
    EXPECT_EQ(f.state.PlayLog.size(), logged) << "the player was neither stopped nor opened again";
    EXPECT_EQ(f.log.opened.size(), 1u);

    // A window of another size.
    f.w().resize(f.w().width() - 120, f.w().height() - 60);
    QApplication::processEvents();
    EXPECT_TRUE(f.PlayFor(50));
    EXPECT_EQ(f.log.targets.back(), f.w().size());
    EXPECT_EQ(f.Shown(), f.Position() / kFrameMs);

    // The end of the song: black again, in both windows, and the picture closed.
    f.PlayToEnd();
    EXPECT_EQ(f.Playing(), "");
    EXPECT_EQ(f.log.open, 0);
    EXPECT_EQ(f.Shown(), -1);
    ASSERT_TRUE(f.w().LyricsWin);
    EXPECT_EQ(f.w().LyricsWin->Frame().pixelColor(5, 5), QColor(Qt::black));
    EXPECT_FALSE(f.w().LyricsWin->ShowsVideo());
    EXPECT_TRUE(f.messages.shown.empty());
}

// The lyrics window gets each frame made at its own size (the counting picture's second
// colour), not the main window's enlarged: opened during a song, at another size while
// playing, open when a song starts; once it closes, no frame is made for it.
TEST(VideoSong, TheLyricsWindowShowsTheFrameMadeAtItsOwnSize) {
    VideoShow f;
    f.w().ApplySongEntry(f.AddVideo("v1", 3));
    f.Key(Qt::Key_P); // performance mode: the main window's picture is 600 x 432
    f.w().PlayButton->click();
    ASSERT_TRUE(f.PlayFor(100));
    EXPECT_TRUE(f.log.secondTargets.empty()) << "no lyrics window, no second size";
    f.Key(Qt::Key_W);
    ASSERT_TRUE(f.w().LyricsWin);
    auto secondTarget = [&] { return f.log.secondTargets.empty() ? QSize() : f.log.secondTargets.back(); };
    // What the lyrics window shows, all of it one frame at its own size.
    auto lyricsShow = [&](QSize size) {
        const QImage& shown = f.w().LyricsWin->Frame();
        EXPECT_EQ(shown.size(), size);
        const QColor expected = QColor::fromRgb(FrameColour(f.Position() / kFrameMs, kSecondBlue));
        for (const QPoint at : {QPoint(size.width() / 2, size.height() / 2), QPoint(0, 0),
                                QPoint(size.width() - 1, size.height() - 1)})
            EXPECT_EQ(shown.pixelColor(at), expected) << at.x() << "," << at.y();
    };
    for (const QSize size : {QSize(960, 540), QSize(1280, 720)}) {
        SCOPED_TRACE(size.width());
        f.w().LyricsWin->resize(size);
        QApplication::processEvents();
        EXPECT_TRUE(f.PlayFor(50)) << "no silence while the lyrics window changes size";
        EXPECT_EQ(secondTarget(), size);
        lyricsShow(size);
        EXPECT_EQ(f.Shown(), f.Position() / kFrameMs) << "the same frame in the main window";
        EXPECT_EQ(f.log.targets.back(), QSize(600, 432));
    }
    // A song started with the window open: its first frame is made at the window's size.
    f.w().StopButton->click();
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "v1");
    EXPECT_EQ(secondTarget(), QSize(1280, 720));
    lyricsShow(QSize(1280, 720));

    f.Key(Qt::Key_W); // closes it
    EXPECT_EQ(secondTarget(), QSize(0, 0));
    const std::size_t targets = f.log.secondTargets.size();
    EXPECT_TRUE(f.PlayFor(100));
    EXPECT_EQ(f.log.secondTargets.size(), targets);
    EXPECT_EQ(f.Shown(), f.Position() / kFrameMs);
    EXPECT_TRUE(f.messages.shown.empty());
}

TEST(VideoSong, ASetOfMp3ZippedAndVideoSongsPlaysInOrderByTheSpaceBarAndByTimedPlay) {
    VideoShow f;
    WriteZip(f.dir / "songs/zipped.zip", {{.name = "zipped.mp3", .data = ReadFile(f.Path("a1"))},
                                          {.name = "zipped.cdg", .data = ReadFile(f.dir / "songs/a1.cdg")}});
    const std::string zipped = f.Add(f.dir / "songs/zipped.zip", "zipped");
    const std::string video = f.AddVideo("v1", 1);
    f.state.SetList[1] = {f.Entry("a1"), zipped, video, f.Entry("a2")};
    f.state.CurrentSet = 1;
    f.state.SetPosition = 0;
    const char* const order[] = {"a1", "zipped", "v1", "a2"};

    // The space bar: each press starts the next song, the next press stops it.
    for (const char* song : order) {
        SCOPED_TRACE(song);
        f.Key(Qt::Key_Space);
        ASSERT_EQ(f.Playing(), song);
        f.PlayFor(200);
        const bool isVideo = song == std::string("v1");
        EXPECT_EQ(f.Shown(), isVideo ? f.Position() / kFrameMs : -1);
        // CD+G packets are read every millisecond; a video song's tick waits for its next frame.
        if (isVideo) EXPECT_GT(f.w().Timer1->interval(), 1);
        else EXPECT_EQ(f.w().Timer1->interval(), 1);
        f.Key(Qt::Key_Space);
        EXPECT_EQ(f.Playing(), "");
        EXPECT_EQ(f.log.open, 0);
    }
    EXPECT_EQ(f.log.opened, std::vector<std::string>{"v1.mp4"});

    // Timed play: each song's end arms the gap, whose tick starts the next.
    f.state.SetPosition = 0;
    f.w().ApplySongEntry(f.state.SetList[1][0]);
    f.w().CheckBox2->setChecked(true);
    f.w().PlayButton->click();
    for (std::size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(order[i]);
        ASSERT_EQ(f.Playing(), order[i]);
        if (i == 2) {
            f.PlayFor(500);
            EXPECT_EQ(f.Shown(), f.Position() / kFrameMs);
        }
        f.PlayToEnd();
        EXPECT_EQ(f.Playing(), "");
        EXPECT_TRUE(f.w().Timer2->isActive());
        if (i + 1 < std::size(order)) f.Tick();
    }
    EXPECT_EQ(f.log.opened.size(), 2u);
    EXPECT_EQ(f.log.open, 0);
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

TEST(VideoSong, ARefusedFileGivesOneMessageAndTimedPlayGoesOn) {
    VideoShow f;
    WriteFile(f.dir / "songs/broken.mp4", std::string(4000, 'x'));
    const std::string broken = f.Add(f.dir / "songs/broken.mp4", "broken");
    const std::string noPicture = f.AddVideo("undecodable");
    f.undecodable.insert("undecodable.mp4");
    const std::string soundOnly = f.AddVideo("sound only", 1);
    f.soundOnly.insert("sound only.mp4");
    f.state.SetList[1] = {broken, noPicture, soundOnly, f.Entry("a1")};
    f.state.CurrentSet = 1;
    f.state.SetPosition = 0;
    f.w().CheckBox2->setChecked(true);

    // The file that holds no sound, then the one whose picture cannot be decoded: each
    // named in one message, passed over, and the next tried after another gap.
    f.Tick();
    EXPECT_EQ(f.Playing(), "");
    ASSERT_EQ(f.messages.shown.size(), 1u);
    EXPECT_EQ(f.messages.shown[0].text.rfind("OOPS!!! broken.mp4: ", 0), 0u) << f.messages.shown[0].text;
    EXPECT_GT(f.messages.shown[0].text.size(), std::string("OOPS!!! broken.mp4: ").size()) << "with the reason";
    EXPECT_TRUE(f.w().CheckBox2->isChecked());
    EXPECT_TRUE(f.w().Timer2->isActive());
    f.Tick();
    EXPECT_EQ(f.Playing(), "");
    EXPECT_EQ(f.messages.Texts().back(), "OOPS!!! undecodable.mp4: the picture cannot be decoded");
    EXPECT_EQ(f.messages.shown.size(), 2u);
    EXPECT_FALSE(f.state.PlayerOpen || f.w().MediaPlayer1->IsOpen());
    EXPECT_EQ(f.log.open, 0);
    EXPECT_TRUE(f.w().Timer2->isActive());

    // Sound without a picture: it plays on a black lyrics area.
    f.Tick();
    ASSERT_EQ(f.Playing(), "sound only");
    EXPECT_TRUE(f.PlayFor(300));
    const QImage surface = f.Painted();
    for (const QPoint at : {QPoint(30, 30), QPoint(300, 200), QPoint(surface.width() - 1, surface.height() - 1)})
        EXPECT_EQ(surface.pixelColor(at), QColor(Qt::black)) << at.x() << "," << at.y();
    f.PlayToEnd();
    f.Tick();
    EXPECT_EQ(f.Playing(), "a1");
    EXPECT_EQ(f.messages.shown.size(), 2u);
}

TEST(VideoSong, IsCuedSavedAndRecordedLikeAnMp3) {
    VideoShow f;
    const std::string entry = f.AddVideo("v1");
    f.state.AliasList = StringList{f.Entry("a1"), f.Entry("a2"), entry};
    f.w().ListBox1->SetItems(f.state.AliasList);
    f.state.SetList[3] = {entry};
    f.w().ApplySongEntry(entry);
    f.w().PlayButton->click();
    f.PlayFor(500);
    f.w().SetStart->click();
    f.PlayFor(700);
    f.w().SetEnd->click(); // Play took the song's end as the end cue: cleared
    f.w().SetEnd->click(); // marked here; the song stops
    EXPECT_EQ(f.Playing(), "");
    EXPECT_EQ(f.log.open, 0);
    f.w().TrackBar1->SetPosition(90);
    f.w().SaveButton->click();
    const std::string saved = "v1.mp4~2~500~1200~90";
    EXPECT_NE(ReadFile(f.dir / "alias.dat").find(saved), std::string::npos);
    EXPECT_EQ(ReadFile(f.dir / "set3.dat"), saved + "\r\n");

    // Played from its saved entry: from the start cue to the end cue, the picture with it.
    f.w().ApplySongEntry(saved);
    f.w().PlayButton->click();
    EXPECT_EQ(f.log.seeks.back(), 500);
    EXPECT_EQ(f.Shown(), 500 / kFrameMs);
    f.PlayFor(800);
    EXPECT_EQ(f.Playing(), "") << "stopped at the end cue";

    // "R": the song plays with its picture while the singer is recorded.
    f.w().Panel3->setVisible(true);
    QTest::mouseClick(f.w().windowHandle(), Qt::LeftButton, {}, f.w().Label6->mapTo(&f.w(), f.w().Label6->rect().center()));
    ASSERT_TRUE(f.state.IsRecording);
    EXPECT_EQ(f.Playing(), "v1");
    EXPECT_TRUE(f.w().MediaPlayer2->IsRecording());
    EXPECT_TRUE(f.PlayFor(200));
    EXPECT_EQ(f.Shown(), f.Position() / kFrameMs);
    std::vector<float> input(2 * 4410, 0.25f);
    ASSERT_TRUE(f.capture->Feed(input));
    QTest::mouseClick(f.w().windowHandle(), Qt::LeftButton, {}, f.w().Label6->mapTo(&f.w(), f.w().Label6->rect().center()));
    EXPECT_FALSE(f.state.IsRecording);
    EXPECT_EQ(fs::file_size(f.dir / "RecordedSongs/v1.wav"), 46u + 4410 * 4);
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

// A real file made by FFmpeg's tool (H.264 and AAC in MP4, each frame's number drawn in
// blocks), through the FFmpeg reader: the number read back from the window is the one
// due at the position, through a start cue, the lyrics offset, a key change and a seek.
// Times sit mid-frame (20 ms past a 40 ms step), so rounding never decides.
TEST(VideoSong, ARealFileShowsTheFrameDueThroughCueOffsetKeyAndSeek) {
    static TempDir* made = new TempDir;
    const std::string file = MakeVideoSong(*made, "real.mp4", "-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p "
                                                              "-c:a aac -b:a 96k", 44100, 4);
    VideoShow f;
    f.w().PictureOpener = nullptr; // the FFmpeg reader
    fs::copy_file(file, f.dir / "songs/real.mp4");
    f.Add(f.dir / "songs/real.mp4", "real");
    // The frame the window shows once the picture has caught up with the clock the test
    // moved at once.
    auto shown = [&] {
        const long long due = f.Position() - f.w().Stage.lyricsOffsetMs;
        EXPECT_TRUE(f.w().Picture()->WaitForFrame(due, 5000));
        f.w().Timer1Timer();
        const QImage surface = f.Painted();
        const QRect area = f.w().VideoArea();
        const double scale = std::min(double(area.width()) / kFixtureWidth, double(area.height()) / kFixtureHeight);
        return ReadFrameNumber(reinterpret_cast<const std::uint32_t*>(surface.constBits()),
                               int(surface.bytesPerLine() / 4), (area.width() - kFixtureWidth * scale) / 2,
                               (area.height() - kFixtureHeight * scale) / 2, scale);
    };

    f.w().ApplySongEntry("real~2~1020~0~0");
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "real");
    ASSERT_TRUE(f.w().Picture() && f.w().Picture()->HasPicture());
    EXPECT_EQ(shown(), 25) << "the frame at the start cue";
    f.PlayFor(400);
    EXPECT_EQ(shown(), 35);
    for (int i = 0; i < 6; ++i) f.Key(Qt::Key_BracketRight); // the picture 120 ms later
    f.PlayFor(200);
    EXPECT_EQ(shown(), 37);
    f.Key(Qt::Key_Plus);
    EXPECT_TRUE(f.PlayFor(400));
    EXPECT_EQ(shown(), 47);

    f.w().StopButton->click();
    f.w().TrackBar2->SetPosition(180);
    f.w().TrackBar2Exit();
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "real");
    EXPECT_EQ(f.Position(), f.state.StartCue);
    EXPECT_EQ((f.state.StartCue - 120) % 40, 20) << "a cue mid-frame: " << f.state.StartCue;
    EXPECT_EQ(shown(), (f.state.StartCue - 120) / 40);
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

// The real picture, with the frame it gave last kept for the test to look at.
class SeenPicture final : public SongPicture {
public:
    SeenPicture(std::unique_ptr<SongPicture> inner, const VideoFrame*& last) : inner_(std::move(inner)), last_(last) {}
    bool HasPicture() const override { return inner_->HasPicture(); }
    double Shape() const override { return inner_->Shape(); }
    void SetTarget(int width, int height) override { inner_->SetTarget(width, height); }
    void SetSecondTarget(int width, int height) override { inner_->SetSecondTarget(width, height); }
    void Seek(long long ms) override { inner_->Seek(ms); }
    const VideoFrame* FrameAt(long long ms) override {
        const VideoFrame* frame = inner_->FrameAt(ms);
        if (frame) last_ = frame;
        return frame;
    }
    long long NextFrameMs() const override { return inner_->NextFrameMs(); }
    long long Dropped() const override { return inner_->Dropped(); }
    bool WaitForFrame(long long ms, int timeoutMs) override { return inner_->WaitForFrame(ms, timeoutMs); }

private:
    std::unique_ptr<SongPicture> inner_;
    const VideoFrame*& last_;
};

// A real file through FFmpeg's reader, performance mode beside the lyrics window: the
// lyrics window shows pixel for pixel the frame scaled for its size, the one due at the
// position and the same the main window shows, at two sizes, the second taken while
// playing.
TEST(VideoSong, ARealFileShowsTheLyricsWindowItsOwnFrameAtEachSize) {
    static TempDir* made = new TempDir;
    const std::string file = MakeVideoSong(*made, "real.mp4", "-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p "
                                                              "-c:a aac -b:a 96k", 44100, 4);
    VideoShow f;
    const VideoFrame* given = nullptr;
    f.w().PictureOpener = [&](const std::string& path) -> std::unique_ptr<SongPicture> {
        given = nullptr;
        return std::make_unique<SeenPicture>(OpenSongPicture(path), given);
    };
    fs::copy_file(file, f.dir / "songs/real.mp4");
    f.w().ApplySongEntry(f.Add(f.dir / "songs/real.mp4", "real"));
    f.Key(Qt::Key_P);
    f.Key(Qt::Key_W);
    ASSERT_TRUE(f.w().LyricsWin);
    LyricsWindow& lyrics = *f.w().LyricsWin;
    lyrics.resize(800, 600);
    QApplication::processEvents();
    // The frame number in a picture fitted into `image` (4:3, black bars).
    auto number = [](const QImage& image, QRect area) {
        const double scale = std::min(double(area.width()) / kFixtureWidth, double(area.height()) / kFixtureHeight);
        return ReadFrameNumber(reinterpret_cast<const std::uint32_t*>(image.constBits()), int(image.bytesPerLine() / 4),
                               area.x() + (area.width() - kFixtureWidth * scale) / 2,
                               area.y() + (area.height() - kFixtureHeight * scale) / 2, scale);
    };
    // Plays on until a frame at the lyrics window's size is shown (the first after a
    // change of size may come at the old one); checks it and returns its number.
    auto lyricsShown = [&](QSize size) {
        for (int tries = 0; tries < 50; ++tries) {
            EXPECT_TRUE(f.w().Picture()->WaitForFrame(f.Position(), 5000));
            f.w().Timer1Timer();
            if (given && given->secondPixels && QSize(given->secondWidth, given->secondHeight) == size) break;
            f.PlayFor(40);
        }
        const QImage& shown = lyrics.Frame();
        EXPECT_EQ(shown.size(), size);
        if (!given || !given->secondPixels || shown.size() != QSize(given->secondWidth, given->secondHeight)) {
            ADD_FAILURE() << "no frame made at the lyrics window's size";
            return -1;
        }
        for (int y = 0; y < shown.height(); ++y)
            if (std::memcmp(shown.constScanLine(y), given->secondPixels + std::size_t(y) * std::size_t(size.width()),
                            std::size_t(size.width()) * 4) != 0) {
                ADD_FAILURE() << "the lyrics window shows other pixels, row " << y;
                break;
            }
        const int main = number(f.Painted(), f.w().VideoArea());
        EXPECT_EQ(main, number(shown, shown.rect())) << "the same frame in both windows";
        return main;
    };

    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "real");
    f.PlayFor(420); // mid-frame: 20 ms past a 40 ms step
    EXPECT_EQ(lyricsShown(QSize(800, 600)), f.Position() / 40);
    lyrics.resize(1000, 600); // wider: bars left and right
    QApplication::processEvents();
    f.PlayFor(400);
    EXPECT_EQ(lyricsShown(QSize(1000, 600)), f.Position() / 40);
    EXPECT_EQ(lyrics.Frame().pixelColor(50, 300), QColor(Qt::black));
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

// A wide (16:9) picture in performance mode's 600 x 432 area stands between black bars;
// the lyrics window takes the picture without them, so on a wide screen it fills the
// screen rather than standing small in a frame of bars on all four sides. Leaving the
// mode, the frame shown stands in until one comes at the new size: with its aspect kept.
TEST(VideoSong, TheLyricsWindowAndAnotherModeFitThePictureNotTheBarsOfTheAreaItWasMadeFor) {
    static TempDir* made = new TempDir;
    const std::string file = *made / "wide.mp4";
    RunFfmpeg(NumberedPicture(2, 640, 360) + " " + Tone(44100, 2) +
              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" + file + "'");
    VideoShow f;
    f.w().PictureOpener = nullptr; // the FFmpeg reader
    fs::copy_file(file, f.dir / "songs/wide.mp4");
    f.w().ApplySongEntry(f.Add(f.dir / "songs/wide.mp4", "wide"));
    f.Key(Qt::Key_P);
    f.Key(Qt::Key_W);
    ASSERT_TRUE(f.w().LyricsWin);
    f.w().LyricsWin->resize(800, 450); // a wide screen
    f.w().PlayButton->click();
    ASSERT_EQ(f.Playing(), "wide");
    f.PlayFor(200);
    ASSERT_TRUE(f.w().Picture()->WaitForFrame(f.Position(), 5000));
    f.w().Timer1Timer();

    // The main window: 600 x 338 in the middle of 600 x 432.
    const QImage painted = f.Painted();
    EXPECT_EQ(painted.pixelColor(300, 20), QColor(Qt::black));
    EXPECT_EQ(painted.pixelColor(300, 411), QColor(Qt::black));
    EXPECT_NE(painted.pixelColor(300, 380), QColor(Qt::black));
    // The lyrics window: the picture (grey below its band of blocks) to every edge.
    const QImage& shown = f.w().LyricsWin->Frame();
    ASSERT_EQ(shown.size(), QSize(800, 450));
    for (const QPoint at : {QPoint(1, 225), QPoint(798, 225), QPoint(400, 448), QPoint(600, 100)})
        EXPECT_GT(shown.pixelColor(at).green(), 100) << at.x() << "," << at.y();

    // Lyrics only in a wide window, before the next frame: the frame shown, fitted to the
    // whole window.
    f.w().Timer1->stop();
    f.w().resize(1000, 450);
    QApplication::processEvents();
    f.Key(Qt::Key_P);
    const QRect area = f.w().VideoArea();
    ASSERT_EQ(area.size(), f.w().size());
    const PicturePlace at = PlacePicture(area.width(), area.height(), 640.0 / 360);
    ASSERT_TRUE(at.y > 3 || at.x > 3) << "the window is as wide as the picture";
    const QImage standIn = f.Painted();
    auto grey = [&](int x, int y) { return standIn.pixelColor(x, y).green() > 100; };
    if (at.y > 3) {
        EXPECT_TRUE(grey(area.width() / 2, at.y + at.height - 3));
        EXPECT_FALSE(grey(area.width() / 2, at.y + at.height + 2));
    }
    if (at.x > 3) {
        EXPECT_TRUE(grey(at.x + 3, area.height() / 2));
        EXPECT_FALSE(grey(at.x - 3, area.height() / 2));
    }
    EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
}

// The malformed files through the window and the FFmpeg readers: each either plays or is
// named in one message with its reason, and the window plays the next song after it.
TEST(VideoSong, MalformedFilesPlayOrAreRefusedWithTheirReason) {
    struct Case {
        const char* file;
        const char* message; // "" when it plays
    };
    const std::string notVideo = "not a video file (Invalid data found when processing input)";
    const Case cases[] = {
        {"truncated.mp4", ""},
        {"no-video-stream.mp4", ""}, // a black lyrics area
        {"truncated-before-its-index.mp4", "OOPS!!! truncated-before-its-index.mp4: "},
        {"not-a-video.webm", "OOPS!!! not-a-video.webm: "},
        {"no-sound-stream.mkv", "OOPS!!! no-sound-stream.mkv: no sound in the video file"},
        {"zero-size-frames.avi", "OOPS!!! zero-size-frames.avi: the video's picture has no size"},
        {"huge-dimensions.avi",
         "OOPS!!! huge-dimensions.avi: the video's picture is too large (12000 x 9000, at most 7680 x 4320)"},
    };
    VideoShow f;
    f.w().PictureOpener = nullptr;
    const std::string stored = std::string(std::getenv("LYRIMO_SOURCE_DIR")) + "/tests/data/malformed/video/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A stored fuzz input: its first byte only picks the fuzzer's name for it.
        WriteFile(f.dir / (std::string("songs/") + c.file), ReadFile(stored + c.file).substr(1));
        const std::string entry = f.Add(f.dir / (std::string("songs/") + c.file), "x");
        f.messages.shown.clear();
        f.w().ApplySongEntry(entry);
        f.w().PlayButton->click();
        if (!*c.message) {
            EXPECT_TRUE(f.state.IsPlaying);
            EXPECT_TRUE(f.messages.shown.empty()) << f.messages.shown.front().text;
            f.PlayFor(100);
            f.w().StopButton->click();
        } else {
            EXPECT_FALSE(f.state.IsPlaying || f.state.PlayerOpen);
            ASSERT_EQ(f.messages.shown.size(), 1u);
            const std::string& text = f.messages.shown[0].text;
            if (std::string(c.message).back() == ' ') EXPECT_EQ(text, c.message + notVideo);
            else EXPECT_EQ(text, c.message);
        }
        f.w().ApplySongEntry(f.Entry("a1"));
        f.w().PlayButton->click();
        EXPECT_EQ(f.Playing(), "a1") << "the show goes on";
        f.w().StopButton->click();
    }
}
