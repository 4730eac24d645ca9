// Enqueue through the window: the files copied in a file manager, in each of the
// clipboard's file-list formats, become the enqueued list.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "cdg/cdg_writer.h"
#include "platform/clipboard.h"
#include "support/window_fixture.h"
#include "timed_play/show_window.h"
#include "zip/zip_writer.h"

namespace lyrimo {
namespace {

using test::WindowFixture;

// What a file manager's Copy puts on the clipboard for `paths`.
enum class Format { UriList, GnomeCopiedFiles };

std::unique_ptr<QMimeData> CopiedInFileManager(Format format, const std::vector<std::string>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QFile::decodeName(p.c_str())));
    if (format == Format::UriList) {
        data->setUrls(urls); // "text/uri-list", as Qt's file managers write it
    } else {
        QByteArray list = "copy";
        for (const QUrl& url : urls) list += "\n" + url.toEncoded();
        data->setData(kGnomeCopiedFilesFormat, list);
    }
    return data;
}

StringList Paths(const test::TempDir& dir, std::initializer_list<const char*> names) {
    StringList paths;
    for (const char* n : names) paths.push_back(dir / n);
    return paths;
}

struct EnqueueWindow {
    EnqueueWindow() {
        f.MarkNotFirstRun();
        f.Start();
        f.form->Svc.Clipboard = &clipboard;
        f.form->Panel3->setVisible(true); // the performance panel with the ENQ circle
        QApplication::processEvents();
    }
    TForm1& w() { return *f.form; }
    void ClickButton3() { QTest::mouseClick(w().Button3, Qt::LeftButton); }
    void ClickEnq() {
        const QPoint at = w().Label4->mapTo(&w(), w().Label4->rect().center());
        QTest::mouseClick(w().windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
    void ClickCircle(Qt::MouseButton button) {
        // A corner of the circle's square that the "ENQ" label does not cover.
        const QPoint at = w().Shape1->mapTo(&w(), QPoint(2, 2));
        QTest::mouseClick(w().windowHandle(), button, {}, at);
        QApplication::processEvents();
    }

    WindowFixture f;
    TestClipboard clipboard;
};

class EnqueueFormats : public testing::TestWithParam<Format> {};

TEST_P(EnqueueFormats, NewestBatchOnTopInReverseClipboardOrder) {
    EnqueueWindow e;
    TForm1& w = e.w();
    const auto& dir = e.f.dir;
    e.f.state.SetPosition = 4;
    e.f.state.StartCue = 1500;
    w.ListBox3->SetItems(StringList{"set 1 entry~0~0~0~0"});

    e.clipboard.Set(CopiedInFileManager(GetParam(), Paths(dir, {"a1 song.mp3", "a2.zip", "a3.mp3"})));
    e.ClickButton3();
    EXPECT_EQ(e.clipboard.Contents(), nullptr) << "the clipboard is emptied";
    EXPECT_EQ(e.f.state.EnqueueList, Paths(dir, {"a3.mp3", "a2.zip", "a1 song.mp3"}));
    EXPECT_EQ(e.f.state.SongPath, dir / "a3.mp3");

    e.clipboard.Set(CopiedInFileManager(GetParam(), Paths(dir, {"b1.mp3", "b2.mp3"})));
    e.ClickButton3();
    const StringList expected = Paths(dir, {"b2.mp3", "b1.mp3", "a3.mp3", "a2.zip", "a1 song.mp3"});
    EXPECT_EQ(e.f.state.EnqueueList, expected);
    EXPECT_EQ(w.ListBox2->Items().ToStrings(), expected);
    EXPECT_EQ(w.ListBox3->Items().ToStrings(), StringList{"set 1 entry~0~0~0~0"})
        << "the setup button leaves the performance panel's list alone";
    EXPECT_EQ(e.f.state.SongPath, dir / "b2.mp3");
    EXPECT_TRUE(e.f.state.EnqueueActive);
    EXPECT_EQ(e.f.state.SetPosition, 0);
    EXPECT_EQ(e.f.state.StartCue, 1500) << "no entry is applied, no cue changed";
    EXPECT_EQ(e.clipboard.clears, 2);
    EXPECT_TRUE(e.f.messages.shown.empty());

    // ENQ, by its label or by the circle with any button, enqueues and shows the list
    // on the performance panel too; the same file twice stands there twice.
    e.clipboard.Set(CopiedInFileManager(GetParam(), Paths(dir, {"b1.mp3"})));
    e.ClickEnq();
    e.clipboard.Set(CopiedInFileManager(GetParam(), Paths(dir, {"c1.mp3"})));
    e.ClickCircle(Qt::RightButton);
    StringList all = Paths(dir, {"c1.mp3", "b1.mp3"});
    all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(e.f.state.EnqueueList, all);
    EXPECT_EQ(w.ListBox2->Items().ToStrings(), all);
    EXPECT_EQ(w.ListBox3->Items().ToStrings(), all);
    EXPECT_EQ(e.clipboard.clears, 4);
}

INSTANTIATE_TEST_SUITE_P(Clipboard, EnqueueFormats, testing::Values(Format::UriList, Format::GnomeCopiedFiles),
                         [](const testing::TestParamInfo<Format>& p) {
                             return p.param == Format::UriList ? std::string("UriList")
                                                               : std::string("GnomeCopiedFiles");
                         });

TEST(Enqueue, NamesAsBytesAndOnlyLocalFiles) {
    EnqueueWindow e;
    // Spaces, a "%", a Latin-1 byte that is not UTF-8 and a file that is not there: all
    // taken as they are (a missing file shows itself when it is played); remote URLs
    // are left out and named.
    auto data = std::make_unique<QMimeData>();
    data->setData(kUriListFormat, "http://example.com/x.mp3\r\n"
                                  "file:///songs/My%20Song%2550.mp3\r\n"
                                  "sftp://me@host/home/me/y.mp3\r\n"
                                  "file:///songs/caf%E9.mp3\r\n"
                                  "file:///no/such/folder/gone.mp3\r\n");
    e.clipboard.Set(std::move(data));
    e.ClickButton3();
    EXPECT_EQ(e.f.state.EnqueueList,
              (StringList{"/no/such/folder/gone.mp3", "/songs/caf\xE9.mp3", "/songs/My Song%50.mp3"}));
    EXPECT_EQ(e.f.state.SongPath, "/no/such/folder/gone.mp3");
    EXPECT_EQ(e.f.messages.Texts(), (std::vector<std::string>{"Not enqueued:\n"
                                                              "http://example.com/x.mp3 (not a local file (http))\n"
                                                              "sftp://me@host/home/me/y.mp3 (not a local file (sftp))"}));
    EXPECT_EQ(e.clipboard.Contents(), nullptr);
}

TEST(Enqueue, NoFileListOnTheClipboard) {
    // Text, a picture or nothing: nothing is added, the clipboard is emptied all the
    // same and the enqueued list becomes active.
    auto text = std::make_unique<QMimeData>();
    text->setText("file:///songs/a1.mp3"); // text that looks like a URI is still text
    auto picture = std::make_unique<QMimeData>();
    picture->setImageData(QImage(4, 4, QImage::Format_RGB32));
    std::pair<const char*, std::unique_ptr<QMimeData>> contents[] = {
        {"text", std::move(text)}, {"picture", std::move(picture)}, {"nothing", nullptr}};

    for (auto& [what, data] : contents) {
        // With nothing enqueued yet there is no top line: the list's index error.
        EnqueueWindow e;
        e.f.state.SongPath = "/songs/earlier.mp3";
        e.w().ListBox3->SetItems(StringList{"set 1 entry~0~0~0~0"});
        e.clipboard.Set(std::move(data));
        e.ClickEnq();
        EXPECT_EQ(e.f.messages.Texts(), std::vector<std::string>{"List index out of bounds (0)"}) << what;
        EXPECT_EQ(e.f.state.SongPath, "/songs/earlier.mp3") << what;
        EXPECT_TRUE(e.f.state.EnqueueActive) << what;
        EXPECT_EQ(e.clipboard.clears, 1) << what;
        EXPECT_EQ(e.w().ListBox2->Count(), 0) << what;
        EXPECT_EQ(e.w().ListBox3->Items().ToStrings(), StringList{"set 1 entry~0~0~0~0"})
            << what << ": the error ends ENQ before the copy";

        // With files enqueued before, they are shown again and the top one is taken.
        e.f.messages.shown.clear();
        e.f.state.EnqueueList = {"/songs/old.mp3"};
        e.f.state.EnqueueActive = false;
        e.f.state.SetPosition = 2;
        auto again = std::make_unique<QMimeData>();
        again->setText("more text");
        e.clipboard.Set(std::move(again));
        e.ClickButton3();
        EXPECT_TRUE(e.f.messages.shown.empty()) << what;
        EXPECT_EQ(e.f.state.EnqueueList, StringList{"/songs/old.mp3"}) << what;
        EXPECT_EQ(e.w().ListBox2->Items().ToStrings(), StringList{"/songs/old.mp3"}) << what;
        EXPECT_EQ(e.f.state.SongPath, "/songs/old.mp3") << what;
        EXPECT_TRUE(e.f.state.EnqueueActive) << what;
        EXPECT_EQ(e.f.state.SetPosition, 0) << what;
        EXPECT_EQ(e.clipboard.Contents(), nullptr) << what;
    }
}

TEST(Enqueue, PlayRightAfterEnqueuePlaysTheTopFile) {
    // A second of tone with a short CD+G stream, plain and zipped.
    EnqueueWindow e;
    const auto& dir = e.f.dir;
    const std::string wav = dir / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1 sine 440 vol 0.3 && lame --quiet -b 128 '" +
                           wav + "' '" + (dir / "plain.mp3") + "'")
                              .c_str()),
              0);
    CdgWriter cdg;
    cdg.MemoryPreset(1);
    cdg.PadTo(300);
    std::string error;
    ASSERT_TRUE(cdg.WriteFile(dir / "plain.cdg", error)) << error;
    test::WriteZip(dir / "zipped.zip", {{.name = "zipped.mp3", .data = test::ReadFile(dir / "plain.mp3"), .method = 0},
                                        {.name = "zipped.cdg", .data = test::ReadFile(dir / "plain.cdg"), .method = 0}});

    // Play itself extracts a zipped file and then leaves the position alone, so the next
    // song taken from the list is the same one; a plain file moves it on.
    struct Case {
        const char* file;
        std::string playing;
        int position;
    };
    const Case cases[] = {{"zipped.zip", e.f.state.AppDir + "ziptmp/zipped.mp3", 0}, {"plain.mp3", dir / "plain.mp3", 1}};
    for (const Case& c : cases) {
        e.clipboard.Set(CopiedInFileManager(Format::UriList, Paths(dir, {c.file})));
        e.ClickButton3();
        e.w().PlayButton->click();
        EXPECT_TRUE(e.f.state.IsPlaying) << c.file;
        EXPECT_EQ(e.f.state.SongPath, c.playing) << c.file;
        EXPECT_EQ(e.w().Label5->text(), "ENC-1") << c.file;
        EXPECT_EQ(e.f.state.SetPosition, c.position) << c.file;
        e.w().StopButton->click();
    }
    EXPECT_TRUE(e.f.messages.shown.empty());
}

TEST(Enqueue, TheApplicationsClipboard) {
    // The clipboard the application itself uses: a file list read in clipboard order,
    // preferred to the GNOME list when both are offered, and emptied afterwards.
    QClipboard* system = QGuiApplication::clipboard();
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile("/songs/a1.mp3"), QUrl::fromLocalFile("/songs/a 2.mp3")});
    data->setData(kGnomeCopiedFilesFormat, "copy\nfile:///songs/other.mp3");
    system->setMimeData(data.release());

    QtClipboard clipboard;
    const CopiedFiles files = clipboard.Files();
    EXPECT_TRUE(files.isFileList);
    EXPECT_EQ(files.paths, (std::vector<std::string>{"/songs/a1.mp3", "/songs/a 2.mp3"}));
    clipboard.Clear();
    const QMimeData* after = system->mimeData();
    EXPECT_TRUE(!after || after->formats().isEmpty()) << "the clipboard is empty";
    EXPECT_FALSE(clipboard.Files().isFileList);
}

TEST(Enqueue, SaveAfterAnEnqueuedSongWritesNoLibraryRowAndNoSetLine) {
    // The enqueued file has no library entry, and its index reads 0 like the first
    // song's: Save must say so and leave "alias.dat" and every set file as they are,
    // however the file came to play.
    enum class Before { Nothing, LibraryClick, SetRowClick, PanelRowClick };
    enum class Start { Space, Tick, Play };
    struct Case {
        const char* name;
        Before before;
        Start start;
    };
    const Case cases[] = {
        {"space", Before::Nothing, Start::Space},
        {"timed play", Before::Nothing, Start::Tick},
        {"Play", Before::Nothing, Start::Play},
        {"library click, space", Before::LibraryClick, Start::Space},
        {"library click, timed play", Before::LibraryClick, Start::Tick},
        {"set row click, space", Before::SetRowClick, Start::Space},
        {"set row click, timed play", Before::SetRowClick, Start::Tick},
        {"panel set row click, space", Before::PanelRowClick, Start::Space},
        {"panel set row click, timed play", Before::PanelRowClick, Start::Tick},
    };
    auto clickRow = [](ListBox* list, int row) {
        list->SetItemIndex(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(row).center());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ShowWindow f;
        TForm1& w = f.w();
        std::filesystem::copy_file(f.Path("a1"), f.dir / "extra.mp3");
        std::filesystem::copy_file(f.dir / "songs/a1.cdg", f.dir / "extra.cdg");
        const std::string alias = "a1~0~0~0~0\r\na2~1~0~0~0\r\na3~2~0~0~0\r\nb1~3~0~0~0\r\nb2~4~0~0~0\r\n";
        const std::string set1 = "a1~0~500~0~0\r\nb1~3~0~0~0\r\n";
        test::WriteFile(f.dir / "alias.dat", alias);
        test::WriteFile(f.dir / "set1.dat", set1);
        f.state.AliasList = StringList{f.Entry("a1"), f.Entry("a2"), f.Entry("a3"), f.Entry("b1"), f.Entry("b2")};
        w.ListBox1->SetItems(f.state.AliasList);
        w.ListBox4->SetItems(f.state.AliasList);
        f.state.SetList[1] = {"a1~0~500~0~0", "b1~3~0~0~0"};
        w.RadioButton[1]->setChecked(true); // set 1 shown, then the enqueued list over it
        w.Panel3->setVisible(true);
        w.activateWindow();
        TestClipboard clipboard;
        w.Svc.Clipboard = &clipboard;
        auto copied = std::make_unique<QMimeData>();
        copied->setUrls({QUrl::fromLocalFile(QFile::decodeName((f.dir / "extra.mp3").c_str()))});
        clipboard.Set(std::move(copied));
        w.Label4Click();
        QApplication::processEvents();
        ASSERT_TRUE(f.state.EnqueueActive);

        switch (c.before) {
        case Before::Nothing: break;
        case Before::LibraryClick: clickRow(w.ListBox4, 2); break;
        case Before::SetRowClick: clickRow(w.ListBox2, 0); break;
        case Before::PanelRowClick: clickRow(w.ListBox3, 0); break;
        }
        switch (c.start) {
        case Start::Space:
            QTest::keyClick(w.windowHandle(), Qt::Key_Space);
            QApplication::processEvents();
            break;
        case Start::Tick:
            w.CheckBox2->setChecked(true);
            f.Tick();
            break;
        case Start::Play: w.PlayButton->click(); break;
        }
        ASSERT_EQ(f.Playing(), "extra");
        w.SaveButton->click();
        EXPECT_EQ(test::ReadFile(f.dir / "alias.dat"), alias);
        EXPECT_EQ(test::ReadFile(f.dir / "set1.dat"), set1);
        EXPECT_EQ(f.messages.Texts(), std::vector<std::string>{"This song was taken from the clipboard and has no "
                                                               "library entry: nothing was saved."});
        w.Svc.Clipboard = nullptr;
    }
}

} // namespace
} // namespace lyrimo
