/*
 * Checks the building of a song library from a chosen folder. A build searches that folder and, if
 * asked, its sub-folders level by level, collects the song paths, then makes one entry per path
 * holding its index, and writes the folder list, the path list and the entry list in that order.
 * The tests compare the returned result with the files on disk, since an index is only of use
 * while both lists agree. Folders are real temporary ones; where a folder must refuse entry, the
 * folder calls are replaced or real permissions are changed.
 */
#include "library/library_build.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/dir_search.h"
#include "library/song_entry.h"
#include "platform/current_folder.h"
#include "support/temp_dir.h"

using namespace lyrimo;
using lyrimo::test::ReadFile;
using lyrimo::test::TempDir;
using lyrimo::test::WriteFile;

namespace {

// A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
// may fail again further down.
void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

std::string Crlf(const StringList& lines) { return JoinListText(lines); }

// A library with the chosen folder in `root` and the list files in `app`.
struct Library {
    // Two separate folders, so the list files a build writes do not turn up in the folder it
    // searches.
    TempDir root;
    TempDir app;
    BuildOptions options(bool subFolders, std::string mask = kSongMaskMp3) const {
        BuildOptions o;
        o.folder = root.path();
        o.includeSubFolders = subFolders;
        o.mask = std::move(mask);
        o.appDir = app.path() + "/";
        return o;
    }
};

// Every path has exactly one entry, whose index is its line and whose name is its file name.
void ExpectConsistent(const BuildResult& r) {
    // Equal sizes, indexes within range and no index seen twice together prove that paths and
    // entries pair off one to one, whatever order the entries are sorted in.
    ASSERT_EQ(r.pathList.size(), r.aliasList.size());
    std::set<int> indexes;
    for (const auto& entry : r.aliasList) {
        const auto fields = ReadEntryFields(entry);
        ASSERT_EQ(fields.size(), 4u) << entry;
        const int index = *ParseWholeNumber(fields[0]);
        ASSERT_GE(index, 0);
        ASSERT_LT(std::size_t(index), r.pathList.size());
        EXPECT_TRUE(indexes.insert(index).second) << entry;
        // The expected entry is made from the path's own file name, so this check fits builds
        // without the filter; a filtered display name would not match.
        EXPECT_EQ(entry, MakeNewEntry(FileNamePart(r.pathList[std::size_t(index)]), index));
    }
}

// The current folder belongs to the whole process, so a test that changes it would affect the ones
// run after it. It is noted when the fixture is made and put back in the destructor, which runs
// even when an ASSERT ends the test early.
class RestoreCurrentFolder : public ::testing::Test {
protected:
    std::string saved_ = current_folder::get();
    ~RestoreCurrentFolder() override { current_folder::change(saved_); }
};

using LibraryBuild = RestoreCurrentFolder;

} // namespace

TEST_F(LibraryBuild, ChosenFolderOnly) {
    Library lib;
    const std::string& root = lib.root.path();
    for (const char* n : {"Moon River.mp3", "SONG.Mp3", "b.mp3", "Song.cdg", ".Hidden.mp3", "notes.txt"})
        WriteFile(root + "/" + n, "x");
    MakeDir(root + "/Hits.mp3");
    MakeDir(root + "/Pop");
    WriteFile(root + "/Pop/Inner.mp3", "x");

    auto options = lib.options(false);
    options.folder = root + "/"; // a final "/" adds no second one to the paths
    const BuildResult r = BuildLibrary(options);
    EXPECT_TRUE(r.complete()) << r.error;
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(r.scanDirs.empty());
    const StringList paths = {root + "/b.mp3", root + "/Moon River.mp3", root + "/SONG.Mp3"};
    EXPECT_EQ(r.pathList, paths);
    // The number in an entry is the line of its path in the path list, counted from 0: "Moon
    // River.mp3~1~0~0~0" points at the second path.
    EXPECT_EQ(r.aliasList, (StringList{"b.mp3~0~0~0~0", "Moon River.mp3~1~0~0~0", "SONG.Mp3~2~0~0~0"}));
    EXPECT_EQ(ReadFile(lib.app / kPathListFile), Crlf(paths));
    EXPECT_EQ(ReadFile(lib.app / kAliasFile), Crlf(r.aliasList));
    // The folder list is written only by a build that includes sub-folders.
    EXPECT_FALSE(FileExists(lib.app / kScanDirsFile));
    EXPECT_EQ(r.currentFolder, root);

    // A folder named relative to the current folder gives the same absolute paths.
    ASSERT_TRUE(current_folder::change(root + "/Pop"));
    options.folder = "..";
    // From root/Pop the name ".." must come out as root itself, not as root/Pop/.., because the
    // saved paths are compared as text.
    EXPECT_EQ(BuildLibrary(options).pathList, paths);
    ASSERT_TRUE(current_folder::change(root));
    options.folder = "./Pop/.";
    EXPECT_EQ(BuildLibrary(options).pathList, StringList{root + "/Pop/Inner.mp3"});
}

TEST_F(LibraryBuild, SubFoldersBreadthFirst) {
    Library lib;
    const std::string& root = lib.root.path();
    WriteFile(root + "/Zed.mp3", "x");
    for (const char* d : {"pop", "Pop2", "pop/Inner", "pop/Inner/Deep", ".hidden", "Empty", "Hits.mp3", "Rock", "Rock/a"})
        MakeDir(root + "/" + d);
    for (const char* f : {"pop/p.mp3", "pop/Inner/i.mp3", "pop/Inner/Deep/d.mp3", ".hidden/h.mp3", "Hits.mp3/hit.MP3",
                          "Rock/r.mp3", "Rock/.r.mp3", "Rock/a/a.mp3", "Pop2/q.mp3"})
        WriteFile(root + "/" + f, "x");

    const std::string before = current_folder::get();
    const BuildResult r = BuildLibrary(lib.options(true));
    EXPECT_TRUE(r.complete()) << r.error;
    EXPECT_TRUE(r.messages.empty());
    // One full level comes before the next: pop/Inner waits until Rock is listed, and
    // pop/Inner/Deep until Rock/a is. Hidden folders are searched although hidden files are
    // skipped, an empty folder is still listed, and a folder called Hits.mp3 is entered like any
    // other.
    const StringList dirs = {root + "/.hidden", root + "/Empty", root + "/Hits.mp3", root + "/pop", root + "/Pop2",
                             root + "/Rock", root + "/pop/Inner", root + "/Rock/a", root + "/pop/Inner/Deep"};
    EXPECT_EQ(r.scanDirs, dirs);
    EXPECT_EQ(ReadFile(lib.app / kScanDirsFile), Crlf(dirs));
    // The chosen folder's own songs get the lowest indexes, then folder by folder.
    const StringList paths = {root + "/Zed.mp3",        root + "/.hidden/h.mp3",     root + "/Hits.mp3/hit.MP3",
                              root + "/pop/p.mp3",      root + "/Pop2/q.mp3",        root + "/Rock/r.mp3",
                              root + "/pop/Inner/i.mp3", root + "/Rock/a/a.mp3", root + "/pop/Inner/Deep/d.mp3"};
    EXPECT_EQ(r.pathList, paths);
    EXPECT_EQ(ReadFile(lib.app / kPathListFile), Crlf(paths));
    ExpectConsistent(r);
    // The build leaves the current folder alone and names the one to make current.
    EXPECT_EQ(r.currentFolder, root + "/pop/Inner/Deep");
    EXPECT_EQ(current_folder::get(), before);

    // A second build gives the same library and folder list, nothing twice.
    const std::string alias = ReadFile(lib.app / kAliasFile);
    const BuildResult again = BuildLibrary(lib.options(true));
    EXPECT_EQ(again.pathList, r.pathList);
    EXPECT_EQ(again.aliasList, r.aliasList);
    EXPECT_EQ(again.scanDirs, r.scanDirs);
    EXPECT_EQ(ReadFile(lib.app / kAliasFile), alias);
    EXPECT_EQ(ReadFile(lib.app / kScanDirsFile), Crlf(dirs));
}

// Builds a chain of 105 nested folders with one song in each, s0 in the chosen folder and s105 at
// the bottom. Levels 102 to 105 are left out without any message.
TEST_F(LibraryBuild, SearchesDownToLevel101) {
    Library lib;
    std::string folder = lib.root.path();
    WriteFile(folder + "/s0.mp3", "x");
    StringList expectedDirs;
    for (int level = 1; level <= 105; ++level) {
        folder += "/d";
        MakeDir(folder);
        WriteFile(folder + "/s" + std::to_string(level) + ".mp3", "x");
        if (level <= kMaxFolderLevel) expectedDirs.push_back(folder);
    }
    const BuildResult r = BuildLibrary(lib.options(true));
    EXPECT_TRUE(r.complete()) << r.error;
    EXPECT_EQ(r.scanDirs, expectedDirs);
    // 102 songs: one from the chosen folder and one from each of the levels 1 to 101.
    ASSERT_EQ(r.pathList.size(), 102u);
    EXPECT_EQ(r.pathList.back(), expectedDirs.back() + "/s101.mp3");
    EXPECT_TRUE(r.messages.empty());
}

TEST_F(LibraryBuild, ZipMaskListsArchivesOnly) {
    Library lib;
    const std::string& root = lib.root.path();
    for (const char* n : {"One.zip", "TWO.ZIP", "One.mp3", "One.cdg"}) WriteFile(root + "/" + n, "x");
    MakeDir(root + "/Sub");
    WriteFile(root + "/Sub/Three.zip", "x");
    const BuildResult zips = BuildLibrary(lib.options(true, kSongMaskZip));
    // Masks ignore case, so TWO.ZIP is found by the same mask as One.zip.
    EXPECT_EQ(zips.pathList, (StringList{root + "/One.zip", root + "/TWO.ZIP", root + "/Sub/Three.zip"}));
    const BuildResult mp3s = BuildLibrary(lib.options(true, kSongMaskMp3));
    EXPECT_EQ(mp3s.pathList, StringList{root + "/One.mp3"});
}

TEST_F(LibraryBuild, VideoSongsListedBesideMp3sAndNeverWithZips) {
    Library lib;
    const std::string& root = lib.root.path();
    for (const char* n : {"b.mp3", "Song.cdg", "notes.txt", "clip.mp4.txt", "one.zip", "DISC-01-Alpha.mp3"})
        WriteFile(root + "/" + n, "x");
    MakeDir(root + "/Sub");
    WriteFile(root + "/Sub/c.mp3", "x");

    // Without a video file, the two list files are what they were before video songs.
    const BuildResult plain = BuildLibrary(lib.options(true));
    const std::string paths = ReadFile(lib.app / kPathListFile);
    const std::string aliases = ReadFile(lib.app / kAliasFile);
    EXPECT_EQ(paths, Crlf({root + "/b.mp3", root + "/DISC-01-Alpha.mp3", root + "/Sub/c.mp3"}));
    // Entries are sorted by name over all folders while paths stay folder by folder, so c.mp3 from
    // Sub (index 2) comes before DISC-01-Alpha.mp3 (index 1). That is why each entry has to carry
    // its index.
    EXPECT_EQ(aliases, Crlf({"b.mp3~0~0~0~0", "c.mp3~2~0~0~0", "DISC-01-Alpha.mp3~1~0~0~0"}));

    // Every video extension in any case, named, filtered and sorted as the MP3s are;
    // hidden files and folders with such names are not songs.
    for (const char* n : {"a.MP4", "DISC-02-Beta.mkv", "d.webm", "e.Avi", "f.mov", "g.mpg", ".hidden.mp4"})
        WriteFile(root + "/" + n, "x");
    WriteFile(root + "/Sub/h.m4v", "x");
    MakeDir(root + "/Folder.mp4");
    auto filtered = lib.options(true);
    // The filter is on so that video names go through the same rewriting as MP3 names:
    // DISC-02-Beta.mkv is shown as "Beta.mkvDISC-02-".
    filtered.filter = true;
    const BuildResult r = BuildLibrary(filtered);
    EXPECT_EQ(r.pathList, (StringList{root + "/a.MP4", root + "/b.mp3", root + "/d.webm", root + "/DISC-01-Alpha.mp3",
                                      root + "/DISC-02-Beta.mkv", root + "/e.Avi", root + "/f.mov", root + "/g.mpg",
                                      root + "/Sub/c.mp3", root + "/Sub/h.m4v"}));
    // The two lists are not ordered alike. Among the paths a dot comes before the letters, so
    // d.webm precedes DISC-01-Alpha.mp3; here "Alpha.mp3DISC-01-" precedes "a.MP4". Sorting both
    // with one comparison would break one of the two expectations.
    EXPECT_EQ(r.aliasList, (StringList{"Alpha.mp3DISC-01-~3~0~0~0", "a.MP4~0~0~0~0", "Beta.mkvDISC-02-~4~0~0~0",
                                       "b.mp3~1~0~0~0", "c.mp3~8~0~0~0", "d.webm~2~0~0~0",
                                       "e.Avi~5~0~0~0", "f.mov~6~0~0~0", "g.mpg~7~0~0~0", "h.m4v~9~0~0~0"}));
    for (const auto& entry : r.aliasList) EXPECT_EQ(ReadEntryFields(entry).size(), 4u) << entry;

    // "Zip?" lists the archives alone.
    EXPECT_EQ(BuildLibrary(lib.options(true, kSongMaskZip)).pathList, StringList{root + "/one.zip"});

    // The video files gone again, the files are byte for byte those of the first build.
    for (const char* n : {"a.MP4", "DISC-02-Beta.mkv", "d.webm", "e.Avi", "f.mov", "g.mpg", ".hidden.mp4", "Sub/h.m4v"})
        ASSERT_EQ(::unlink((root + "/" + n).c_str()), 0);
    BuildLibrary(lib.options(true));
    EXPECT_EQ(ReadFile(lib.app / kPathListFile), paths);
    EXPECT_EQ(ReadFile(lib.app / kAliasFile), aliases);
    EXPECT_EQ(plain.aliasList.size(), 3u);
}

TEST(FilterSongName, Table) {
    // Everything up to and including the second hyphen moves to the end: "AB-12-Song Title.mp3"
    // splits into "AB-12-" and "Song Title.mp3", then swaps. Spaces are kept, so the first case
    // begins with one. With fewer than two hyphens, or nothing after the second, the name stays as
    // it is.
    const std::pair<const char*, const char*> cases[] = {
        {"DISC04-07 - Singer - Moon River.zip", " Singer - Moon River.zipDISC04-07 -"},
        {"AB-12-Song Title.mp3", "Song Title.mp3AB-12-"},
        {"Song Title - Singer.mp3", "Song Title - Singer.mp3"},
        {"Moon River.mp3", "Moon River.mp3"},
        {"A-B-", "A-B-"},           // second hyphen is the last character
        {"--x", "x--"},
        {"a-b-c-d", "c-da-b-"},     // only the first two hyphens count
        {"", ""},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(FilterSongName(name), shown) << name;
}

TEST_F(LibraryBuild, FilterRewritesDisplayNamesOnly) {
    Library lib;
    WriteFile(lib.root / "DISC04-07 - Singer - Moon River.zip", "x");
    auto options = lib.options(false, kSongMaskZip);
    options.filter = true;
    const BuildResult r = BuildLibrary(options);
    // The path keeps the name on disk, since the rewritten name, with its extension in the middle,
    // could not be used to open the file.
    EXPECT_EQ(r.pathList, StringList{lib.root / "DISC04-07 - Singer - Moon River.zip"});
    EXPECT_EQ(r.aliasList, StringList{" Singer - Moon River.zipDISC04-07 -~0~0~0~0"});
}

TEST_F(LibraryBuild, FolderLinksFollowedButNeverTwice) {
    Library lib;
    TempDir outside;
    const std::string& root = lib.root.path();
    MakeDir(root + "/A");
    WriteFile(root + "/A/a.mp3", "x");
    ASSERT_EQ(::symlink(root.c_str(), (root + "/A/loop").c_str()), 0);         // back to the chosen folder
    ASSERT_EQ(::symlink((root + "/A").c_str(), (root + "/B").c_str()), 0);     // same folder as A
    ASSERT_EQ(::symlink((root + "/A").c_str(), (root + "/A/self").c_str()), 0); // itself
    WriteFile(outside / "o.mp3", "x");
    ASSERT_EQ(::symlink(outside.path().c_str(), (root + "/C").c_str()), 0);    // a folder elsewhere
    ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/D").c_str()), 0);

    const BuildResult r = BuildLibrary(lib.options(true));
    EXPECT_TRUE(r.complete()) << r.error;
    // A folder counts once, under the first path that reaches it. A sorts before B, so B is
    // dropped as the same folder; loop and self lead back to folders already met, D leads nowhere.
    // C is new, so its songs are listed under the link's path and not under the real one.
    EXPECT_EQ(r.scanDirs, (StringList{root + "/A", root + "/C"}));
    EXPECT_EQ(r.pathList, (StringList{root + "/A/a.mp3", root + "/C/o.mp3"}));
    EXPECT_TRUE(r.messages.empty());
}

TEST_F(LibraryBuild, NamesWithLineBreaksAreLeftOutAndReportedOnce) {
    // Every index must still name its own song once the list files are read back.
    auto expectFilesConsistent = [](const Library& lib, const BuildResult& r) {
        StringList paths, entries;
        ASSERT_TRUE(LoadListFile(lib.app / kPathListFile, paths).ok);
        ASSERT_TRUE(LoadListFile(lib.app / kAliasFile, entries).ok);
        BuildResult loaded;
        loaded.pathList = paths;
        loaded.aliasList = entries;
        // Had "new\nline.mp3" been written, it would load as two lines and each later index would
        // point one line too early. Loading the files again is what brings such a shift to light.
        EXPECT_EQ(paths, r.pathList);
        ExpectConsistent(loaded);
    };

    Library lib;
    const std::string& root = lib.root.path();
    for (const char* n : {"cr\rname.mp3", "new\nline.mp3", "ok.mp3"}) WriteFile(root + "/" + n, "x");
    MakeDir(root + "/bad\ndir");
    WriteFile(root + "/bad\ndir/inner.mp3", "x");
    MakeDir(root + "/Pop");
    WriteFile(root + "/Pop/z.mp3", "x");
    WriteFile(root + "/Pop/tail\r.mp3", "x");

    BuildResult r = BuildLibrary(lib.options(true));
    EXPECT_TRUE(r.complete()) << r.error;
    EXPECT_EQ(r.pathList, (StringList{root + "/ok.mp3", root + "/Pop/z.mp3"}));
    EXPECT_EQ(r.scanDirs, StringList{root + "/Pop"});
    // The four are the two songs in the chosen folder, the folder bad\ndir and Pop's tail\r.mp3.
    // The song inside bad\ndir is not counted, as that folder is never searched. The break in the
    // reported name is written out as a backslash and a letter, so the message stays on one line.
    EXPECT_EQ(r.messages, std::vector<std::string>{"Left out of the library: 4 songs or folders whose names hold a "
                                                   "line break (CR or LF). The first: " + root + "/cr\\rname.mp3"});
    EXPECT_EQ(ReadFile(lib.app / kScanDirsFile), Crlf(r.scanDirs));
    expectFilesConsistent(lib, r);

    // Without sub-folders only the chosen folder's songs count.
    r = BuildLibrary(lib.options(false));
    EXPECT_EQ(r.pathList, StringList{root + "/ok.mp3"});
    // The folder bad\ndir no longer counts, which leaves the two songs.
    EXPECT_EQ(r.messages, std::vector<std::string>{"Left out of the library: 2 songs or folders whose names hold a "
                                                   "line break (CR or LF). The first: " + root + "/cr\\rname.mp3"});
    expectFilesConsistent(lib, r);

    // A chosen folder whose own path holds one gives nothing at all.
    auto options = lib.options(true);
    options.folder = root + "/bad\ndir";
    r = BuildLibrary(options);
    EXPECT_TRUE(r.pathList.empty());
    EXPECT_TRUE(r.scanDirs.empty());
    EXPECT_EQ(r.messages, std::vector<std::string>{"Left out of the library: 1 song or folder whose name holds a "
                                                   "line break (CR or LF). The first: " + root + "/bad\\ndir"});
    // The path list is still written, so it replaces the songs of the build before with an empty
    // list.
    EXPECT_EQ(ReadFile(lib.app / kPathListFile), "");
}

namespace {

// The system's folders, except that those in `locked` cannot be entered (a folder of
// mode r--: it can be listed, but nothing in it can be reached).
struct LockedFolders final : BuildFolders {
    // Compared as text with the folder paths the build asks about, so a path must be given in the
    // same form, without a final "/".
    std::set<std::string> locked;
    bool CanEnter(const std::string& folder) override {
        return !locked.count(folder) && SystemFolders().CanEnter(folder);
    }
    bool Read(const std::string& folder, std::string_view mask, ListSubFolders subFolders,
              FolderEntries& out) override {
        // Reading is not blocked, so the names inside a locked folder can still reach the build,
        // and it is the build that must leave them out.
        return SystemFolders().Read(folder, mask, subFolders, out);
    }
    std::optional<FolderId> Identity(const std::string& folder) override { return SystemFolders().Identity(folder); }
};

} // namespace

TEST_F(LibraryBuild, FolderThatCannotBeEnteredIsReportedAndPassedOver) {
    Library lib;
    const std::string& root = lib.root.path();
    WriteFile(root + "/top.mp3", "x");
    for (const char* d : {"A", "Locked", "Locked/Sub"}) MakeDir(root + "/" + d);
    for (const char* f : {"A/a.mp3", "Locked/l.mp3", "Locked/Sub/s.mp3"}) WriteFile(root + "/" + f, "x");
    LockedFolders folders;
    folders.locked = {root + "/Locked"};

    BuildResult r = BuildLibrary(lib.options(true), {}, &folders);
    EXPECT_TRUE(r.complete()) << r.error;
    EXPECT_EQ(r.messages, std::vector<std::string>{"Failed to change directory " + root + "/Locked"});
    // Locked stays in the folder list because it was found while its parent was read. Its song and
    // its folder Sub appear nowhere, since nothing below it can be reached.
    EXPECT_EQ(r.scanDirs, (StringList{root + "/A", root + "/Locked"}));
    EXPECT_EQ(r.pathList, (StringList{root + "/top.mp3", root + "/A/a.mp3"}));
    EXPECT_EQ(r.currentFolder, root + "/A") << "the last folder that could be entered";
    ExpectConsistent(r);

    // The chosen folder itself: reported when it is listed for sub-folders.
    folders.locked = {root};
    r = BuildLibrary(lib.options(true), {}, &folders);
    EXPECT_EQ(r.messages, std::vector<std::string>{"Failed to change directory " + root});
    EXPECT_TRUE(r.pathList.empty());
    EXPECT_TRUE(r.scanDirs.empty());
    // Empty when no folder at all could be entered, unlike the case above, where it fell back to
    // A.
    EXPECT_EQ(r.currentFolder, "");
    r = BuildLibrary(lib.options(false), {}, &folders);
    // The same lock without sub-folders gives an empty library and no message.
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(r.pathList.empty());
}

// Runs `body` with the permissions of an ordinary user: as root (CI) in a child process
// that gives up root first, so folder permissions apply. The child's exit code is the
// number of failed checks.
template <class Body>
void AsOrdinaryUser(Body body) {
    if (::geteuid() != 0) {
        // `body` returns a count instead of using EXPECT, because a check that failed in the
        // forked child would not be recorded in the parent's test run.
        EXPECT_EQ(body(), 0);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user is no longer root, setgid would be refused.
        // Exit code 100 stands apart from the small counts of failed checks. Both ways out use
        // _exit, so the child does not run on into the rest of the test or its destructors.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself; one killed by a signal has
    // to fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LibraryBuild, UnreadableFolderIsReportedAndPassedOver) {
    Library lib;
    const std::string& root = lib.root.path();
    for (const char* d : {"Listed", "Listed/Sub", "Locked", "Open"}) MakeDir(root + "/" + d);
    // The songs are written before the permissions are taken away, as an ordinary user could not
    // create them in these folders afterwards.
    WriteFile(root + "/Listed/r.mp3", "x");
    WriteFile(root + "/Listed/Sub/s.mp3", "x");
    WriteFile(root + "/Locked/l.mp3", "x");
    WriteFile(root + "/Open/o.mp3", "x");
    ::chmod((root + "/Listed").c_str(), 0444); // can be listed, not entered
    ::chmod((root + "/Locked").c_str(), 0);
    // The ordinary user of the child must reach the folders and write the list files.
    ::chmod(root.c_str(), 0777);
    ::chmod(lib.app.path().c_str(), 0777);

    AsOrdinaryUser([&] {
        const BuildResult r = BuildLibrary(lib.options(true));
        int failures = 0;
        // Each comparison adds 1 when it fails. Listed, mode 0444, can be opened for reading but
        // not entered and gives one message; Locked, mode 0, refuses both and gives two.
        failures += r.messages != std::vector<std::string>{"Failed to change directory " + root + "/Listed",
                                                           "Failed to change directory " + root + "/Locked",
                                                           "Unable to open directory " + root + "/Locked"};
        failures += r.scanDirs != StringList{root + "/Listed", root + "/Locked", root + "/Open"};
        failures += r.pathList != StringList{root + "/Open/o.mp3"};
        failures += !r.complete();
        failures += ReadFile(lib.app / kPathListFile) != Crlf(r.pathList);
        return failures;
    });
}

TEST_F(LibraryBuild, NamesThatAreNotUtf8ComeBackByteForByte) {
    Library lib;
    const std::string names[] = {"caf\xe9.mp3", "\xff\xfe song.mp3", "ok \xc3\xa9t\xc3\xa9.mp3"};
    for (const auto& n : names) WriteFile(lib.root / n, "x");
    MakeDir(lib.root / "dossier \xe9");
    WriteFile(lib.root / "dossier \xe9/x.mp3", "x");
    const BuildResult r = BuildLibrary(lib.options(true));
    ASSERT_EQ(r.pathList.size(), 4u);
    const std::string listed = ReadFile(lib.app / kPathListFile);
    // The line break is part of the text looked for, so a name that was cut or had bytes added at
    // its end would not be found.
    for (const auto& n : names) EXPECT_NE(listed.find(lib.root / n + "\r\n"), std::string::npos) << n;
    EXPECT_NE(listed.find(lib.root / "dossier \xe9/x.mp3\r\n"), std::string::npos);
    ExpectConsistent(r);
}

TEST_F(LibraryBuild, TenThousandSongsInOneFolder) {
    Library lib;
    StringList names;
    for (int i = 0; i < 10000; ++i) {
        // 7919 shares no factor with 10000, so the numbers 0 to 9999 each come up once but out of
        // order: i = 1 gives 7919 and i = 2 gives 5838. The files are therefore not created in
        // sorted order, and the extension changes case on every other one.
        names.push_back("Song " + std::to_string(i * 7919 % 10000) + (i % 2 ? ".mp3" : ".MP3"));
        WriteFile(lib.root / names.back(), "");
    }
    // The expected order comes from the library's own comparison, so this test checks that a large
    // folder is sorted and complete, not what the order is.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return FileNameLess(a, b); });
    BuildProgress last;
    int calls = 0;
    const BuildResult r = BuildLibrary(lib.options(false), [&](const BuildProgress& p) {
        last = p;
        ++calls;
    });
    ASSERT_EQ(r.pathList.size(), 10000u);
    // ASSERT ends the test at the first wrong path; EXPECT could print thousands of failures for
    // one misplaced name.
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(r.pathList[i], lib.root / names[i]);
    ExpectConsistent(r);
    // How often progress is reported is left open; just the last report has fixed values, which is
    // why the callback overwrites `last` each time.
    EXPECT_GE(calls, 1);
    EXPECT_EQ(last.songsFound, 10000u);
    EXPECT_EQ(last.foldersSearched, 1u);
    EXPECT_TRUE(last.searchDone) << "the last report says the search is over";
}

TEST_F(LibraryBuild, NoSongsGivesEmptyFiles) {
    Library lib;
    WriteFile(lib.root / "readme.txt", "x");
    const BuildResult r = BuildLibrary(lib.options(false));
    EXPECT_TRUE(r.complete());
    EXPECT_TRUE(r.pathList.empty());
    EXPECT_TRUE(r.aliasList.empty());
    // Both files are written even when there is nothing to list, and loading them gives empty
    // lists and no error.
    EXPECT_TRUE(FileExists(lib.app / kPathListFile));
    EXPECT_EQ(ReadFile(lib.app / kPathListFile), "");
    EXPECT_EQ(ReadFile(lib.app / kAliasFile), "");
}

TEST_F(LibraryBuild, SaveErrorStopsTheBuildWhereItFailed) {
    Library lib;
    WriteFile(lib.root / "b.mp3", "x");
    WriteFile(lib.root / "a.mp3", "x");
    MakeDir(lib.root / "Sub");
    WriteFile(lib.root / "Sub/c.mp3", "x");
    const std::string missing = lib.app / "missing";

    auto options = lib.options(true);
    options.appDir = missing;
    BuildResult r = BuildLibrary(options);
    // The folder list is the first file to be saved, so its failure ends the build early:
    // Sub/c.mp3 is not among the paths, and the entries are still bare names without an index.
    EXPECT_EQ(r.error, "Cannot create file " + missing + "/dirs.txt");
    EXPECT_EQ(r.pathList, (StringList{lib.root / "a.mp3", lib.root / "b.mp3"}));
    EXPECT_EQ(r.aliasList, (StringList{"a.mp3", "b.mp3"}));

    options.includeSubFolders = false;
    r = BuildLibrary(options);
    // Without sub-folders no folder list is written, so the path list is the first save that can
    // fail.
    EXPECT_EQ(r.error, "Cannot create file " + missing + "/filepathlist.dat");
    EXPECT_EQ(r.aliasList, (StringList{"a.mp3", "b.mp3"}));

    // The path list is written before the entries are made and sorted.
    MakeDir(missing);
    // A folder with the name of the entry list makes that one save fail while the path list beside
    // it succeeds.
    MakeDir(missing + "/alias.dat");
    r = BuildLibrary(options);
    EXPECT_EQ(r.error, "Cannot create file " + missing + "/alias.dat");
    EXPECT_EQ(ReadFile(missing + "/filepathlist.dat"), Crlf(r.pathList));
    // The entries are already complete and sorted when their save fails, so the result holds them
    // although the file could not be written.
    EXPECT_EQ(r.aliasList, (StringList{"a.mp3~0~0~0~0", "b.mp3~1~0~0~0"}));
}

TEST(ClearAll, DeletesLibraryAndSetFilesOnly) {
    TempDir app;
    // The numbers have gaps on purpose: set2 and set4 to set9 are missing, and the deletion must
    // still go on to set10. set11.dat lies beyond the range and stays, as do the settings file and
    // the folder list.
    const StringList deleted = {"filepathlist.dat", "alias.dat", "set1.dat", "set3.dat", "set10.dat"};
    const StringList kept = {"snog.ini", "dirs.txt", "set11.dat"};
    for (const auto& n : deleted) WriteFile(app / n, "x");
    for (const auto& n : kept) WriteFile(app / n, "x");
    DeleteLibraryAndSetFiles(app.path() + "/");
    for (const auto& n : deleted) EXPECT_FALSE(FileExists(app / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(FileExists(app / n)) << n;
    DeleteLibraryAndSetFiles(app.path()); // nothing left to delete: no harm
}
