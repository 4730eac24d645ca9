/*
 * Checks how a list of lines is turned into text and back, and what is left on disk when a save
 * goes wrong. The text rules are tested on strings alone, loading and saving in temporary folders.
 * A save runs through replaceable file calls: it creates a temporary file, writes, flushes, closes
 * and then renames it over the target, so the old file stays whole until the last step. One group
 * of tests makes a chosen step fail; the last test kills a real saving process instead.
 */
#include "library/list_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

using namespace lyrimo;
using lyrimo::test::ReadFile;
using lyrimo::test::TempDir;
using lyrimo::test::WriteFile;

TEST(ListFile, ReadRules) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, because two cases hold a NUL that a plain C
        // string would end at. The 9 in the first of them counts a, CR, LF, b, NUL, c, CR, LF, d.
        std::string text;
        StringList lines;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF only", "a\nb\n", {"a", "b"}},
        {"CR only", "a\rb\r", {"a", "b"}},
        {"no final break", "a\r\nb", {"a", "b"}},
        {"mixed breaks", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"empty lines kept", "\r\n\r\nx\r\n", {"", "", "x"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"NUL ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"NUL first", std::string("\0abc", 4), {}},
        {"bytes kept", "caf\xe9\xff\r\n\x80", {"caf\xe9\xff", "\x80"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitListText(c.text), c.lines) << c.name;
}

TEST(ListFile, WriteRulesAndRoundTrip) {
    EXPECT_EQ(JoinListText({}), "");
    // The break follows each line, the last one too. That keeps an empty list (no bytes) apart
    // from a list of one empty line (CR LF) when the text is read back.
    EXPECT_EQ(JoinListText({"a", "", "b"}), "a\r\n\r\nb\r\n");

    TempDir dir;
    const std::string path = dir / "set1.dat";
    StringList lines;
    for (int i = 0; i < 100000; ++i) lines.push_back("Song " + std::to_string(i) + "~" + std::to_string(i) + "~0~0~0");
    // One very long line and one that is not valid UTF-8 must survive the round trip, so neither a
    // line buffer of fixed size nor a change of encoding may come in between.
    lines.push_back(std::string(10000, 'x'));
    lines.push_back("not utf-8 \xc3\x28 \xff");
    ASSERT_TRUE(SaveListFile(path, lines).ok);
    // The old content shows that a successful load replaces the list and does not append to it.
    StringList back{"stale"};
    ASSERT_TRUE(LoadListFile(path, back).ok);
    EXPECT_EQ(back, lines);

    ASSERT_TRUE(SaveListFile(path, {}).ok);
    EXPECT_EQ(ReadFile(path), "");
    ASSERT_TRUE(LoadListFile(path, back).ok);
    EXPECT_TRUE(back.empty());
}

TEST(ListFile, Failures) {
    TempDir dir;
    StringList lines{"keep"};
    auto r = LoadListFile(dir / "missing.dat", lines);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cannot open file " + (dir / "missing.dat"));
    EXPECT_EQ(lines, StringList{"keep"}) << "a failed load leaves the list alone";

    // A folder in the way of a load is not a list file.
    ::mkdir((dir / "folder.dat").c_str(), 0755);
    // Opening a folder for reading can succeed on POSIX systems, with the error coming only from
    // the read, so a load has to check both.
    EXPECT_FALSE(LoadListFile(dir / "folder.dat", lines).ok);

    r = SaveListFile(dir / "no-such-folder/alias.dat", {"x"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cannot create file " + (dir / "no-such-folder/alias.dat"));
}

namespace {

// The system's file calls with one step of the save failing as a full or broken disk
// makes it fail; `ShortWrites` only cuts every write short, which a save must survive.
enum class Fault { CannotCreate, ShortWriteThenFull, Full, Flush, Close, Rename, ShortWrites };

// Each override either fails as `fault` asks or passes the call on to the real base class, so the
// steps before the chosen one really happen on disk. That way there is a temporary file to tidy up
// when, say, the rename fails.
struct FaultySave final : SaveFileSystem {
    explicit FaultySave(Fault f) : fault(f) {}
    Fault fault;
    int writes = 0;
    int CreateTemporary(std::string& pathTemplate) override {
        // The comma operator sets errno first and then yields -1, the way a failing system call
        // reports its error.
        if (fault == Fault::CannotCreate) return errno = EACCES, -1;
        return SaveFileSystem::CreateTemporary(pathTemplate);
    }
    long Write(int fd, const char* data, std::size_t size) override {
        ++writes;
        // With ShortWriteThenFull the first call writes half of what was asked and succeeds; the
        // second fails with ENOSPC. A saver that took the first short count for the end of the job
        // would put half a list in place.
        if (fault == Fault::Full || (fault == Fault::ShortWriteThenFull && writes > 1)) return errno = ENOSPC, -1;
        if (fault == Fault::ShortWriteThenFull) size /= 2;
        if (fault == Fault::ShortWrites) size = std::min<std::size_t>(size, 1000);
        return SaveFileSystem::Write(fd, data, size);
    }
    int Flush(int fd) override {
        if (fault == Fault::Flush) return errno = EIO, -1;
        return SaveFileSystem::Flush(fd);
    }
    int Close(int fd) override {
        // The descriptor is really closed before the error is reported; otherwise each simulated
        // close failure would leave one open in the test process.
        const int closed = SaveFileSystem::Close(fd);
        if (fault == Fault::Close) return errno = EIO, -1;
        return closed;
    }
    int Rename(const std::string& from, const std::string& to) override {
        if (fault == Fault::Rename) return errno = EXDEV, -1;
        return SaveFileSystem::Rename(from, to);
    }
};

} // namespace

TEST(ListFile, FailedSaveKeepsTheOldFileWhole) {
    StringList lines;
    for (int i = 0; i < 5000; ++i) lines.push_back("New Song " + std::to_string(i) + "~" + std::to_string(i) + "~0~0~0");
    const std::pair<Fault, const char*> faults[] = {
        {Fault::CannotCreate, "temporary file not created (read-only folder)"},
        {Fault::ShortWriteThenFull, "short write, then the disk is full"},
        {Fault::Full, "disk full at once"},
        {Fault::Flush, "flush fails"},
        {Fault::Close, "close reports a late write error"},
        {Fault::Rename, "rename fails"},
    };
    for (const auto& [fault, what] : faults) {
        TempDir dir;
        const std::string path = dir / "alias.dat";
        WriteFile(path, "Old Song~0~0~0~0\r\n");
        FaultySave fs(fault);
        const ListFileResult r = SaveListFile(path, lines, fs);
        EXPECT_FALSE(r.ok) << what;
        // The message is the same for each failing step and names the list file the user asked
        // for, not the temporary one.
        EXPECT_EQ(r.error, "Cannot create file " + path) << what;
        EXPECT_EQ(ReadFile(path), "Old Song~0~0~0~0\r\n") << what;
        int files = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1) << what << ": no temporary file left behind";
    }

    // Writes cut short are carried on until everything is written.
    TempDir dir;
    FaultySave shortWrites(Fault::ShortWrites);
    ASSERT_TRUE(SaveListFile(dir / "set1.dat", lines, shortWrites).ok);
    // The 5000 lines come to 127,780 bytes with their breaks, so at 1000 bytes or fewer a call at
    // least 128 writes are needed. A count above 100 proves that the writes really were cut short.
    EXPECT_GT(shortWrites.writes, 100);
    EXPECT_EQ(ReadFile(dir / "set1.dat"), JoinListText(lines));
}

TEST(ListFile, SaveLeavesNoTemporaryFilesAndKeepsTheMode) {
    TempDir dir;
    const std::string path = dir / "set2.dat";
    WriteFile(path, "x\r\n");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(SaveListFile(path, {"y"}).ok);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The save puts a new file in place of the old one, so the old permission bits have to be
    // carried over on purpose. The & 0777 strips the file type from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // A new list gets the mode of any newly created file: 0666 less the creation mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(SaveListFile(dir / "set3.dat", {"z"}).ok);
    ASSERT_EQ(::stat((dir / "set3.dat").c_str(), &st), 0);
    // umask can only be read by setting it, hence the set to 0 and straight back above. With a
    // mask of 022 the expected mode is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A saver killed at any moment (power cut, kill -9) leaves the old list or the new one,
// whole: never half a file, never an empty one.
TEST(ListFile, KilledSaverLeavesAWholeList) {
    StringList big, small;
    for (int i = 0; i < 3000; ++i) big.push_back("Song " + std::to_string(i) + ".mp3~" + std::to_string(i) + "~0~0~0");
    for (int i = 0; i < 7; ++i) small.push_back("Set Song " + std::to_string(i) + ".zip~" + std::to_string(i) + "~0~0~0");
    const std::string bigText = JoinListText(big), smallText = JoinListText(small);
    TempDir dir;
    const std::string path = dir / "alias.dat";
    // A whole list is in place before the first child starts, so a child killed before it finishes
    // any save still leaves a valid answer.
    ASSERT_TRUE(SaveListFile(path, small).ok);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // Even turns save the big list and odd turns the small one, so a mix of the two or a
            // cut file matches neither expected text.
            for (int k = 0; k < 1000; ++k) SaveListFile(path, k % 2 ? small : big);
            ::_exit(0);
        }
        // Killed a little later each round, somewhere inside its thousand saves.
        ::usleep(useconds_t(3000 + round * 2500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child has been waited for by now, so nothing is still writing while the file is
        // read.
        const std::string text = ReadFile(path);
        EXPECT_TRUE(text == bigText || text == smallText)
            << "round " << round << ": " << text.size() << " bytes, neither list whole";
    }
}
