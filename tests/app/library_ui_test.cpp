// Building the library, choosing songs from the library lists and searching, through the
// window's real controls.

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/folder_list.h"
#include "support/window_fixture.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using namespace lyrimo::test;
namespace fs = std::filesystem;

// The current folder and the file-creation mask belong to the whole process: only the
// window thread may change them. These stand in for the C library's calls in this
// program and count the calls made on any other thread.
namespace {
std::atomic<int> offThreadCalls{0};
void CountIfOffWindowThread() {
    if (::syscall(SYS_gettid) != ::getpid()) ++offThreadCalls;
}
} // namespace

extern "C" int chdir(const char* path) noexcept {
    CountIfOffWindowThread();
    return static_cast<int>(::syscall(SYS_chdir, path));
}

extern "C" mode_t umask(mode_t mask) noexcept {
    CountIfOffWindowThread();
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

void ClickRow(ListBox* list, int row) {
    list->SetItemIndex(row); // scroll it into view first (fires nothing)
    const QRect r = list->RowRect(row);
    ASSERT_FALSE(r.isEmpty()) << "row " << row << " not in view";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// A started window with a library of three songs (the second one zipped) in `songs/`.
struct LibraryWindow : WindowFixture {
    LibraryWindow() {
        MarkNotFirstRun();
        fs::create_directories(dir / "songs");
        WriteFile(dir / "songs/Alpha.mp3", "a");
        WriteFile(dir / "songs/Alpha.cdg", "a");
        WriteZip(dir / "songs/Beta.zip", {{.name = "Beta.mp3", .data = "mp3"}, {.name = "Beta.cdg", .data = "cdg"}});
        WriteFile(dir / "songs/Gamma.mp3", "g");
        WriteFile(dir / "filepathlist.dat", dir / "songs/Alpha.mp3\r\n" + dir / "songs/Beta.zip\r\n" + dir / "songs/Gamma.mp3\r\n");
        WriteFile(dir / "alias.dat", "Alpha.mp3~0~0~0~0\r\nBeta.zip~1~0~0~0\r\nGamma.mp3~2~1500~90000~200\r\n");
        Start();
        form->resize(1000, 756);
        form->Panel3->setVisible(true); // so its lists can be clicked
        QApplication::processEvents();
    }
    TForm1& w() { return *form; }
};

} // namespace

TEST(LibraryBuild, ButtonFillsBothListsAndWritesTheFiles) {
    WindowFixture f;
    f.MarkNotFirstRun();
    fs::create_directories(f.dir / "tree/Pop/Deep");
    WriteFile(f.dir / "tree/b.mp3", "x");
    WriteFile(f.dir / "tree/Pop/a-1-Song.mp3", "x");
    WriteFile(f.dir / "tree/Pop/Deep/c.MP3", "x");
    WriteFile(f.dir / "tree/Pop/skip.zip", "x");
    TForm1& w = f.Start();
    ASSERT_TRUE(w.DirectoryListBox1->SetDirectory(f.dir / "tree"));
    EXPECT_EQ(w.Label1->text().toStdString(), f.dir / "tree");
    w.CheckBox1->setChecked(true);
    w.CheckBox4->setChecked(true);
    w.Timer2->start(); // timed play waiting for its next song
    offThreadCalls = 0;
    w.Button2->click();
    EXPECT_EQ(offThreadCalls, 0) << "the build changed the current folder or the mask off the window thread";
    EXPECT_EQ(current_folder::get(), f.dir / "tree/Pop/Deep") << "the last folder searched is current";
    EXPECT_TRUE(w.Timer2->isActive());
    EXPECT_EQ(w.Timer2->interval(), 5000) << "the gap between songs stays 5 s";
    EXPECT_EQ(f.state.PathList, (StringList{f.dir / "tree/b.mp3", f.dir / "tree/Pop/a-1-Song.mp3", f.dir / "tree/Pop/Deep/c.MP3"}));
    EXPECT_EQ(w.ListBox1->Items(), (ItemList{"b.mp3~0~0~0~0", "c.MP3~2~0~0~0", "Song.mp3a-1-~1~0~0~0"}));
    EXPECT_EQ(w.ListBox4->Items(), w.ListBox1->Items());
    EXPECT_EQ(ReadFile(f.dir / "alias.dat"), "b.mp3~0~0~0~0\r\nc.MP3~2~0~0~0\r\nSong.mp3a-1-~1~0~0~0\r\n");
    EXPECT_EQ(ReadFile(f.dir / "dirs.txt"), f.dir / "tree/Pop\r\n" + f.dir / "tree/Pop/Deep\r\n");
    EXPECT_TRUE(f.messages.shown.empty());

    // "Zip?" switches the mask: only archives are listed.
    w.CheckBox5->setChecked(true);
    EXPECT_EQ(f.state.SongMask, "*.zip");
    w.Button2->click();
    EXPECT_EQ(f.state.PathList, StringList{f.dir / "tree/Pop/skip.zip"});
    w.CheckBox5->setChecked(false);
    EXPECT_EQ(f.state.SongMask, "*.MP3");
}

namespace {

// The system's folders, with the build held in its first folder reading until released.
class HeldFolders final : public BuildFolders {
public:
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released.notify_all();
    }
    bool CanEnter(const std::string& folder) override { return SystemFolders().CanEnter(folder); }
    bool Read(const std::string& folder, std::string_view mask, ListSubFolders subFolders,
              FolderEntries& out) override {
        {
            std::unique_lock lock(mutex_);
            released.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        }
        return SystemFolders().Read(folder, mask, subFolders, out);
    }
    std::optional<FolderId> Identity(const std::string& folder) override { return SystemFolders().Identity(folder); }

private:
    std::mutex mutex_;
    std::condition_variable released;
    bool released_ = false;
};

} // namespace

TEST(LibraryBuild, ATimer2TickDuringTheBuildIsHandledAfterIt) {
    WindowFixture f;
    f.MarkNotFirstRun();
    fs::create_directories(f.dir / "tree");
    WriteFile(f.dir / "tree/a.mp3", "x");
    TForm1& w = f.Start();
    HeldFolders held;
    w.Svc.Folders = &held;
    ASSERT_TRUE(w.DirectoryListBox1->SetDirectory(f.dir / "tree"));

    // The build is held open until Timer2 ticks. This slot runs right after the window's
    // own slot for the same tick; the tick's handler (which switches Timer2 off) must not
    // have run while the library is half built.
    int ticks = 0;
    bool onAfterTick = false;
    QObject::connect(w.Timer2, &QTimer::timeout, &w, [&] {
        if (ticks++ > 0) return;
        onAfterTick = w.Timer2->isActive();
        w.Timer2->setInterval(60000); // no second tick in this test
        held.Release();
    });
    w.Timer2->start(10);
    w.Button2->click();
    ASSERT_EQ(ticks, 1) << "the tick fell inside the build";
    EXPECT_TRUE(onAfterTick) << "the tick was handled during the build";
    EXPECT_EQ(f.state.PathList, StringList{f.dir / "tree/a.mp3"});
    EXPECT_TRUE(w.Timer2->isActive());

    // Once the build is over the held-back tick is handled, at once.
    QElapsedTimer clock;
    clock.start();
    while (w.Timer2->isActive() && clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(w.Timer2->isActive()) << "the tick held back during the build was lost";
}

TEST(LibraryBuild, ClearAllThrowsTheLibraryAndSetsAway) {
    LibraryWindow f;
    WriteFile(f.dir / "set2.dat", "Alpha.mp3~0~0~0~0\r\n");
    WriteFile(f.dir / "dirs.txt", "x\r\n");
    f.state.SetList[2] = {"Alpha.mp3~0~0~0~0"};
    f.w().ClearAllButton->click();
    EXPECT_TRUE(f.state.PathList.empty() && f.state.AliasList.empty() && f.state.SetList[2].empty());
    EXPECT_EQ(f.w().ListBox1->Count() + f.w().ListBox4->Count(), 0);
    for (const char* gone : {"filepathlist.dat", "alias.dat", "set2.dat"}) EXPECT_FALSE(fs::exists(f.dir / gone)) << gone;
    for (const char* kept : {"snog.ini", "dirs.txt"}) EXPECT_TRUE(fs::exists(f.dir / kept)) << kept;
    EXPECT_EQ(current_folder::get() + "/", f.state.AppDir);
}

TEST(LibraryLists, ParkSelectsTheSongAndExtractsAZip) {
    LibraryWindow f;
    f.w().SetEnd->setText("123");
    ClickRow(f.w().ListBox1, 2);
    EXPECT_EQ(f.state.SongPath, f.dir / "songs/Gamma.mp3");
    EXPECT_EQ(f.state.StartCue, 1500);
    EXPECT_EQ(f.w().SetStart->text().toStdString(), "Set Start");
    EXPECT_EQ(f.w().SetEnd->text().toStdString(), "SetEnd");
    EXPECT_TRUE(f.state.SetList[1].empty());

    ClickRow(f.w().ListBox1, 1);
    EXPECT_EQ(f.state.SongPath, f.state.AppDir + "ziptmp/Beta.mp3");
    EXPECT_EQ(f.state.FoundName, "Beta.cdg");
    EXPECT_EQ(ReadFile(f.dir / "ziptmp/Beta.mp3"), "mp3");
    for (int n = 1; n <= 10; ++n) EXPECT_FALSE(fs::exists(f.dir / files::SetFile(n)));
}

TEST(LibraryLists, ASetButtonAppendsTheSong) {
    LibraryWindow f;
    f.w().RadioButton[3]->setChecked(true);
    f.state.CurrentSet = 1;
    f.state.SetPosition = 4;
    ClickRow(f.w().ListBox1, 0);
    ClickRow(f.w().ListBox1, 0); // twice: twice in the set
    const StringList twice{"Alpha.mp3~0~0~0~0", "Alpha.mp3~0~0~0~0"};
    EXPECT_EQ(f.state.SetList[3], twice);
    EXPECT_EQ(f.w().ListBox2->Items(), twice);
    EXPECT_EQ(f.w().ListBox3->Items(), twice);
    EXPECT_EQ(ReadFile(f.dir / "set3.dat"), "Alpha.mp3~0~0~0~0\r\nAlpha.mp3~0~0~0~0\r\n");
    EXPECT_EQ(f.state.CurrentSet, 3);
    EXPECT_EQ(f.state.SetPosition, 0);

    // The same from the performance panel's library list leaves the current set alone
    // and suspends the space bar.
    f.state.CurrentSet = 1;
    f.state.SetPosition = 4;
    ClickRow(f.w().ListBox4, 2);
    EXPECT_EQ(f.state.SetList[3].back(), "Gamma.mp3~2~1500~90000~200");
    EXPECT_EQ(f.w().ListBox1->ItemIndex(), 2);
    EXPECT_EQ(f.state.CurrentSet, 1);
    EXPECT_EQ(f.state.SetPosition, 4);
    EXPECT_TRUE(f.state.KeysSuspended);
}

TEST(LibraryLists, EnqueueModeAppendsThePath) {
    LibraryWindow f;
    f.w().RadioButton[2]->setChecked(true); // choosing a set ends the enqueued list: enqueue after it
    f.state.EnqueueActive = true;
    ClickRow(f.w().ListBox4, 0);
    EXPECT_EQ(f.state.EnqueueList, StringList{f.dir / "songs/Alpha.mp3"});
    EXPECT_EQ(f.w().ListBox2->Items(), ItemList{f.dir / "songs/Alpha.mp3"});
    EXPECT_EQ(f.w().ListBox3->Items(), ItemList{f.dir / "songs/Alpha.mp3"});
    EXPECT_TRUE(f.state.SetList[2].empty());
    EXPECT_FALSE(fs::exists(f.dir / "set2.dat"));
    EXPECT_FALSE(f.state.KeysSuspended);
}

TEST(LibraryLists, KeysNeverChooseASong) {
    LibraryWindow f;
    f.w().RadioButton[5]->setChecked(true);
    f.w().ListBox1->SetItemIndex(0);
    f.w().ListBox1->setFocus();
    QApplication::processEvents();
    QTest::keyClick(f.w().windowHandle(), Qt::Key_Down);
    EXPECT_EQ(f.w().ListBox1->ItemIndex(), 0) << "the selection stays where it was at key-down";
    EXPECT_TRUE(f.state.SetList[5].empty());
    // A mouse click right after a key acts normally.
    ClickRow(f.w().ListBox1, 1);
    EXPECT_EQ(f.state.SetList[5], StringList{"Beta.zip~1~0~0~0"});
}

TEST(Search, FindsAndChoosesResults) {
    LibraryWindow f;
    struct Case {
        const char* text;
        ItemList found;
    };
    const Case cases[] = {
        {"mma", {"Gamma.mp3~2~1500~90000~200"}},
        {"A.", {"Alpha.mp3~0~0~0~0", "Beta.zip~1~0~0~0", "Gamma.mp3~2~1500~90000~200"}},
        {"~1~", {"Beta.zip~1~0~0~0"}},
        {"nothing like it", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        f.w().ListBox5->setVisible(false);
        const ItemList before = f.w().ListBox5->Items();
        f.w().Edit1->setText(c.text);
        f.w().Edit1DblClick();
        // A search that finds nothing leaves the earlier results as they were.
        EXPECT_EQ(f.w().ListBox5->Items(), c.found.empty() ? before : c.found) << c.text;
        EXPECT_EQ(f.w().ListBox5->isVisible(), !c.found.empty()) << c.text;
        if (c.found.empty()) {
            EXPECT_EQ(f.w().Edit1->text().toStdString(), "No Match");
        }
    }

    // "Add To Set" with set 2 checked.
    f.w().RadioButton[2]->setChecked(true);
    f.w().RadioButton[23]->setChecked(true);
    f.w().Edit1->setText("beta");
    f.w().Edit1DblClick();
    ClickRow(f.w().ListBox5, 0);
    EXPECT_EQ(f.state.SetList[2], StringList{"Beta.zip~1~0~0~0"});
    EXPECT_EQ(f.w().ListBox3->Items(), ItemList{"Beta.zip~1~0~0~0"});
    EXPECT_EQ(f.w().ListBox2->ItemIndex(), 0);
    EXPECT_FALSE(f.w().ListBox5->isVisible());
    EXPECT_FALSE(f.state.PlayNextPending);

    // "Play Next".
    f.w().RadioButton[24]->setChecked(true);
    f.w().Edit1DblClick();
    ClickRow(f.w().ListBox5, 0);
    EXPECT_TRUE(f.state.PlayNextPending);
    EXPECT_EQ(f.state.SetList[2].size(), 1u);
}

TEST(Search, NoMatchShowsTheSetListAndChangesNothingElse) {
    LibraryWindow f;
    TForm1& w = f.w();
    f.state.SetList[1] = {"Gamma.mp3~2~1500~90000~200"};
    w.ListBox3->SetItems(f.state.SetList[1]);
    auto setListInView = [&] {
        QWidget* shown = w.Panel3->childAt(w.ListBox3->geometry().center());
        return shown && (shown == w.ListBox3 || w.ListBox3->isAncestorOf(shown));
    };
    auto search = [&](const char* text) {
        w.Edit1->setText(text);
        QTest::mouseDClick(w.Edit1, Qt::LeftButton);
    };
    ASSERT_TRUE(setListInView());

    // Results of an earlier search showing over the set list, then a search that fails.
    search("a.");
    ASSERT_TRUE(w.ListBox5->isVisible());
    ASSERT_FALSE(setListInView());
    const ItemList results = w.ListBox5->Items();
    search("nothing like it");
    EXPECT_EQ(w.Edit1->text().toStdString(), "No Match");
    EXPECT_FALSE(w.ListBox5->isVisible());
    EXPECT_TRUE(setListInView());
    EXPECT_EQ(w.ListBox3->Items(), ItemList{"Gamma.mp3~2~1500~90000~200"});
    EXPECT_EQ(w.ListBox5->Items(), results);

    // A result chosen for "Play Next" stays chosen after a search that finds nothing.
    search("beta");
    ClickRow(w.ListBox5, 0);
    ASSERT_TRUE(f.state.PlayNextPending);
    search("nothing like it");
    EXPECT_TRUE(setListInView());
    EXPECT_TRUE(f.state.PlayNextPending);
    ASSERT_EQ(w.ListBox5->ItemIndex(), 0);
    EXPECT_EQ(w.ListBox5->Item(0), "Beta.zip~1~0~0~0");
    EXPECT_TRUE(f.messages.shown.empty());
}
