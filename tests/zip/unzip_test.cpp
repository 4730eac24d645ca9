/*
 * Checks the zip reader on archives written for each test: how names, attributes and times are
 * derived, and what is returned and left on disk when an archive, a member or the output is bad.
 * Conversions are tested through tables of inputs and results. The other tests open an archive
 * with ZipOpenFile, address members by index through ZipGetEntry and ZipExtractEntry, and end with
 * ZipClose. LastZipResult is shared by all calls, so it is compared right after the call it
 * belongs to. Tests that change the time zone, current folder, file size limit or signal handler
 * put them back, since these hold for the whole process.
 */
#include "library/unzip.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/current_folder.h"
#include "support/temp_dir.h"
#include "zip/zip_writer.h"

using namespace lyrimo;
using lyrimo::test::HostDos;
using lyrimo::test::HostUnix;
using lyrimo::test::ReadFile;
using lyrimo::test::TempDir;
using lyrimo::test::WriteFile;
using lyrimo::test::WriteZip;
using lyrimo::test::ZipMember;
namespace fs = std::filesystem;

namespace {

// File times count 100-nanosecond steps, 10,000,000 to the second, from an earlier epoch. Unix
// second 0 therefore becomes ZipFileTimeUnixEpoch itself, and -86400 lies 864,000,000,000 steps
// below it.
std::int64_t FileTimeOf(std::int64_t unixSeconds) { return unixSeconds * 10000000LL + ZipFileTimeUnixEpoch; }

// timegm reads the fields as UTC whatever TZ says, so expected values stay independent of the zone
// a ZoneGuard has set. The year counts from 1900 and the month from 0: June 2001 is 101 and 5.
std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&tm));
}

// Every regular file under `root`, as paths relative to it.
std::vector<std::string> FilesUnder(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no defined order; sorting lets the result be compared with a fixed
    // list.
    std::sort(files.begin(), files.end());
    return files;
}

// Sets TZ for one test: the DOS times are local times.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // outlive a change to the variable.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Runs even when an ASSERT leaves the test early, so the zone does not leak into later tests.
    // tzset makes the C library take up the changed variable.
    ~ZoneGuard() {
        if (old_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

void PatchByte(const std::string& path, std::size_t offset, unsigned char value) {
    std::string bytes = ReadFile(path);
    // A failed ASSERT returns from this helper only: the test is marked as failed but goes on with
    // the unpatched file.
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = static_cast<char>(value);
    WriteFile(path, bytes);
}

// Offset of the first member's data: local header (30 bytes), name, local extra field.
std::size_t FirstDataOffset(const ZipMember& m) { return 30 + m.name.size() + m.localExtra.size(); }

} // namespace

TEST(ZipNames, MadeSafe) {
    struct Case {
        const char* stored;
        const char* safe;
    };
    // A ".." followed by a separator drops everything up to it, with either slash: "a\..\..\x"
    // becomes "x". A ".." at the very end loses only itself, so "a/.." becomes "a". Dots that are
    // not a whole step, as in "..song.mp3", are part of the name. The trailing slash of "Disc1/"
    // is kept, since such a name is extracted as a folder.
    const Case cases[] = {
        {"Song.mp3", "Song.mp3"},
        {"Disc1/Song.mp3", "Disc1/Song.mp3"},
        {"Disc1\\Song.mp3", "Disc1/Song.mp3"},
        {"../Song.mp3", "Song.mp3"},
        {"..\\..\\Song.mp3", "Song.mp3"},
        {"/Song.mp3", "Song.mp3"},
        {"//etc/Song.mp3", "etc/Song.mp3"},
        {"D:\\Song.mp3", "Song.mp3"},
        {"C:x", "x"},
        {"Disc\\..\\Song.mp3", "Song.mp3"},
        {"a\\..\\..\\x", "x"},
        {"a/../../x", "x"},
        {"a/..\\b/../x", "x"},
        {"\\\\server\\share\\x", "server/share/x"},
        // What the dropping rules leave is cleaned step by step.
        {"..", ""},
        {"a/..", "a"},
        {"./x", "x"},
        {"a//b/./c", "a/b/c"},
        {"...", "..."},
        {"..song.mp3", "..song.mp3"},
        {"Disc1/", "Disc1/"},
        {"../", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeSafeMemberName(c.stored), c.safe) << c.stored;
}

TEST(ZipNames, DangerousMembersLandInsideTheFolder) {
    TempDir dir;
    const std::vector<std::string> names = {"../x1", "/x2", "C:\\x3", "a\\..\\..\\x4", "a/../../x5",
                                            "..\\..\\x6", "Disc1/Song.mp3", "Disc2\\Song.mp3",
                                            "..", "a/.."};
    std::vector<ZipMember> members;
    for (const auto& n : names) members.push_back({.name = n, .data = "data of " + n});
    const std::string archive = dir / "evil.zip";
    WriteZip(archive, members);
    // The target lies three levels down, so a member climbing two levels would still land under
    // the temporary folder, where FilesUnder sees it.
    const std::string out = dir / "deep/er/ziptmp/";
    EnsureFolderPath("", out);

    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    for (int i = 0; i < int(names.size()); ++i) {
        ZipEntryInfo info;
        ASSERT_EQ(ZipGetEntry(zip, i, info), ZipOk) << names[i];
        // The result is not checked because it differs by member: ".." is reduced to an empty
        // name, so its target is the folder itself and cannot be opened as a file.
        ZipExtractEntry(zip, i, out + info.name);
    }
    EXPECT_EQ(ZipClose(zip), ZipOk);

    // Nothing outside ziptmp besides the archive itself.
    auto all = FilesUnder(dir.path());
    // Ten members give nine files: ".." yields none and "a/.." yields a file named "a".
    EXPECT_EQ(all, (std::vector<std::string>{"deep/er/ziptmp/Disc1/Song.mp3", "deep/er/ziptmp/Disc2/Song.mp3", "deep/er/ziptmp/a",
                                             "deep/er/ziptmp/x1", "deep/er/ziptmp/x2", "deep/er/ziptmp/x3",
                                             "deep/er/ziptmp/x4", "deep/er/ziptmp/x5", "deep/er/ziptmp/x6",
                                             "evil.zip"}));
    // Each member's data holds its stored name, so the content tells which member wrote the file.
    EXPECT_EQ(ReadFile(out + "x4"), "data of a\\..\\..\\x4");
    EXPECT_EQ(ReadFile(out + "Disc2/Song.mp3"), "data of Disc2\\Song.mp3");
}

TEST(ZipAttributes, FromHost) {
    struct Case {
        std::uint32_t made;
        std::uint32_t external;
        std::uint32_t attributes;
    };
    // The high byte of made selects how external is read. For 0x00, 0x07, 0x0B and 0x0E the low
    // bits are DOS attributes, so 0x26 is 0x02, 0x04 and 0x20: hidden, system and archive.
    // Otherwise the upper 16 bits are a Unix mode, where 0644 is writable and 0444 read-only, and
    // the archive bit is added. With external 0x01 that mode is 0, which has no write permission,
    // hence read-only.
    const Case cases[] = {
        {0x0014, 0x01, ZipAttrReadOnly},
        {0x0014, 0x26, ZipAttrHidden | ZipAttrSystem | ZipAttrArchive},
        {0x0014, 0x10, ZipAttrFolder},
        {0x0014, 0xFFFFFFC8, 0}, // bits outside the five are dropped
        {0x0714, 0x21, ZipAttrReadOnly | ZipAttrArchive},
        {0x0B14, 0x02, ZipAttrHidden},
        {0x0E14, 0x04, ZipAttrSystem},
        {0x031E, 0100644u << 16, ZipAttrArchive},
        {0x031E, 0100444u << 16, ZipAttrArchive | ZipAttrReadOnly},
        {0x031E, (040755u << 16) | 0x10, ZipAttrArchive | ZipAttrFolder},
        {0x031E, 0x01, ZipAttrArchive | ZipAttrReadOnly}, // a DOS bit means nothing here
        {0x131E, 0100644u << 16, ZipAttrArchive},         // any other host reads a Unix mode
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipAttributesFor(c.made, c.external), c.attributes) << std::hex << c.made << " " << c.external;
}

TEST(ZipAttributes, ExtractedFilesAndFolders) {
    TempDir dir;
    const std::string archive = dir / "attr.zip";
    // Each host gets a read-only and a writable file: 0x21 holds the DOS read-only bit and 0x26
    // does not, while mode 0444 has no write bit and 0664 has. The folders are known by the
    // trailing slash and carry no data.
    WriteZip(archive, {
                          {.name = "dos-ro.txt", .data = "a", .versionMadeBy = HostDos, .externalAttributes = 0x21},
                          {.name = "dos-rw.txt", .data = "b", .versionMadeBy = HostDos, .externalAttributes = 0x26},
                          {.name = "unix-ro.txt", .data = "c", .versionMadeBy = HostUnix,
                           .externalAttributes = 0100444u << 16},
                          {.name = "unix-rw.txt", .data = "d", .versionMadeBy = HostUnix,
                           .externalAttributes = 0100664u << 16},
                          {.name = "Dos Folder/", .versionMadeBy = HostDos, .externalAttributes = 0x10},
                          {.name = "Unix Folder/Inner/", .versionMadeBy = HostUnix,
                           .externalAttributes = 040755u << 16},
                      });
    const std::string out = dir / "ziptmp/";
    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    for (int i = 0; i < 6; ++i) {
        ZipEntryInfo info;
        ZipGetEntry(zip, i, info);
        // Neither ziptmp nor "Unix Folder" exists beforehand; extraction has to create missing
        // parents.
        EXPECT_EQ(ZipExtractEntry(zip, i, out + info.name), ZipOk) << info.name;
    }
    ZipClose(zip);

    // lstat reports a link as a link instead of following it, so only real folders satisfy S_ISDIR
    // below.
    auto mode = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode;
    };
    // 0222 covers the write bits of owner, group and others, which must all be clear. For writable
    // files only the owner's bit is checked, since the umask may remove the rest.
    EXPECT_EQ(mode(out + "dos-ro.txt") & 0222, 0u);
    EXPECT_NE(mode(out + "dos-rw.txt") & 0200, 0u);
    EXPECT_EQ(mode(out + "unix-ro.txt") & 0222, 0u);
    EXPECT_NE(mode(out + "unix-rw.txt") & 0200, 0u);
    EXPECT_TRUE(S_ISDIR(mode(out + "Dos Folder")));
    EXPECT_TRUE(S_ISDIR(mode(out + "Unix Folder/Inner")));
    EXPECT_EQ(ReadFile(out + "dos-ro.txt"), "a");
}

TEST(ZipAttributes, ReadOnlyFileIsNotReplaced) {
    // Even for root, whom the file system would let through.
    TempDir dir;
    const std::string archive = dir / "twice.zip";
    // Both members have the same name; the first makes the target read-only before the second is
    // tried.
    WriteZip(archive, {{.name = "Song.mp3", .data = "first", .externalAttributes = 0x01},
                       {.name = "Song.mp3", .data = "second"}});
    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipExtractEntry(zip, 0, dir / "Song.mp3"), ZipOk);
    EXPECT_EQ(ZipExtractEntry(zip, 1, dir / "Song.mp3"), ZipCannotOpen);
    // The shared result carries the same code as the return value.
    EXPECT_EQ(LastZipResult, ZipCannotOpen);
    EXPECT_EQ(ReadFile(dir / "Song.mp3"), "first");
    ZipClose(zip);
}

TEST(ZipTimes, DosTimeIsLocal) {
    // EST5 is five hours behind UTC with no summer time, so 12:30:14 local must come out as
    // 17:30:14 UTC.
    ZoneGuard zone("EST5");
    // The year is stored as an offset from 1980, so 21 means 2001; the month takes four bits and
    // the day five.
    const std::uint16_t date = (21 << 9) | (6 << 5) | 15; // 2001-06-15
    // Seconds are stored in steps of two: 7 stands for 14, and odd seconds cannot be represented.
    const std::uint16_t time = (12 << 11) | (30 << 5) | 7; // 12:30:14
    EXPECT_EQ(DosDateTimeToFileTime(date, time), FileTimeOf(UtcSeconds(2001, 6, 15, 17, 30, 14)));
}

TEST(ZipTimes, ExtendedTimestampRecords) {
    ZoneGuard zone("UTC0");
    const std::int64_t dos = FileTimeOf(UtcSeconds(2001, 6, 15, 12, 30, 0));
    // Three distinct values, none equal to the DOS time, so a time put in the wrong field shows
    // up.
    const std::int32_t m = 1000000000, a = 1100000000, cr = 1200000000;
    using lyrimo::test::OtherRecord;
    using lyrimo::test::UtRecord;
    struct Case {
        const char* what;
        std::string extra;
        std::int64_t modification, access, creation;
    };
    // The first argument of UtRecord holds flags: 1 for modification, 2 for access, 4 for
    // creation; 3 and 7 combine them. Times are taken as far as the record holds them, so flags 3
    // with a single time sets modification and leaves access alone. The record cut to seven bytes
    // ends inside its first time and changes nothing. Times are signed, which is why -86400 gives
    // the day before 1970.
    const Case cases[] = {
        {"none", "", dos, dos, dos},
        {"modification only", UtRecord(1, {m}), FileTimeOf(m), dos, dos},
        {"modification and access", UtRecord(3, {m, a}), FileTimeOf(m), FileTimeOf(a), dos},
        {"all three", UtRecord(7, {m, a, cr}), FileTimeOf(m), FileTimeOf(a), FileTimeOf(cr)},
        {"access only", UtRecord(2, {a}), dos, FileTimeOf(a), dos},
        {"after another record", OtherRecord("ux", "0123456789") + UtRecord(1, {m}), FileTimeOf(m), dos, dos},
        {"first UT record wins", UtRecord(1, {m}) + UtRecord(1, {a}), FileTimeOf(m), dos, dos},
        {"before 1970", UtRecord(1, {-86400}), FileTimeOf(-86400), dos, dos},
        {"flags promise more than the record holds", UtRecord(3, {m}), FileTimeOf(m), dos, dos},
        {"record longer than the field", UtRecord(1, {m}, 200).substr(0, 7), dos, dos, dos},
        {"short tail ignored", UtRecord(1, {m}) + "UT\x01", FileTimeOf(m), dos, dos},
    };
    for (const auto& c : cases) {
        ZipEntryInfo info;
        // ApplyExtendedTimestamp overwrites only the times it finds, so the starting value must
        // remain wherever the record is silent.
        info.modificationTime = info.accessTime = info.creationTime = dos;
        ApplyExtendedTimestamp(c.extra, info);
        EXPECT_EQ(info.modificationTime, c.modification) << c.what;
        EXPECT_EQ(info.accessTime, c.access) << c.what;
        EXPECT_EQ(info.creationTime, c.creation) << c.what;
    }
}

TEST(ZipTimes, SetOnTheExtractedFile) {
    ZoneGuard zone("EST5");
    TempDir dir;
    const std::int32_t m = 1000000000, a = 1100000000;
    const std::string archive = dir / "times.zip";
    // The records are put in the local extra field, so the reader has to read the local header to
    // get at them.
    WriteZip(archive, {{.name = "mod.txt", .data = "x", .localExtra = lyrimo::test::UtRecord(1, {m})},
                       {.name = "both.txt", .data = "y", .localExtra = lyrimo::test::UtRecord(3, {m, a})}});
    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    ZipEntryInfo info;
    ASSERT_EQ(ZipGetEntry(zip, 0, info), ZipOk);
    // The DOS time 12:30:00 is local, hence 17:30:00 in UTC. It remains the value for the times
    // the record does not give.
    const std::int64_t dos = FileTimeOf(UtcSeconds(2001, 6, 15, 17, 30, 0)); // 12:30 EST
    EXPECT_EQ(info.modificationTime, FileTimeOf(m));
    EXPECT_EQ(info.accessTime, dos);
    EXPECT_EQ(info.creationTime, dos);
    ASSERT_EQ(ZipExtractEntry(zip, 0, dir / "mod.txt"), ZipOk);
    ASSERT_EQ(ZipExtractEntry(zip, 1, dir / "both.txt"), ZipOk);
    ZipClose(zip);

    // The times are fetched before anything reads the files, since a read could move the access
    // time.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "mod.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, m);
    EXPECT_EQ(st.st_atim.tv_sec, UtcSeconds(2001, 6, 15, 17, 30, 0));
    ASSERT_EQ(::stat((dir / "both.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, m);
    EXPECT_EQ(st.st_atim.tv_sec, a);
}

TEST(ZipReader, CountsIndicesAndHandles) {
    TempDir dir;
    const std::string archive = dir / "two.zip";
    const std::string one = lyrimo::test::SampleData(40000, 1), two = lyrimo::test::SampleData(30000, 2);
    // The first member is compressed and the second stored as is, which the size checks below rely
    // on.
    WriteZip(archive, {{.name = "one.bin", .data = one}, {.name = "two.bin", .data = two, .method = 0}});
    const std::string before = current_folder::get();
    // Must happen before the open: the reader keeps the folder that is current at that moment as
    // its base for relative targets.
    current_folder::change(dir.path());
    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->unzip->baseFolder(), dir.path() + "/");
    // Opening alone creates no buffer; it is there once members have been extracted, as checked
    // further down.
    EXPECT_FALSE(zip->unzip->hasBuffer());

    ZipEntryInfo info;
    info.name = "stale";
    // Index -1 asks for the member count, returned in info.index. The stale name must be cleared
    // so that it does not pass for a member's.
    EXPECT_EQ(ZipGetEntry(zip, -1, info), ZipOk);
    EXPECT_EQ(info.index, 2);
    EXPECT_EQ(info.name, "");
    // Valid indices are 0 and 1. A failed call also resets info.index, so the count from the call
    // before does not linger.
    EXPECT_EQ(ZipGetEntry(zip, 2, info), ZipBadArguments);
    EXPECT_EQ(LastZipResult, ZipBadArguments);
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(ZipGetEntry(zip, -2, info), ZipBadArguments);

    // Back and forth: minizip is moved back to the first member when needed.
    ASSERT_EQ(ZipGetEntry(zip, 1, info), ZipOk);
    EXPECT_EQ(info.name, "two.bin");
    EXPECT_EQ(info.uncompressedSize, two.size());
    // A stored member takes the same room in the archive as outside it; the deflated one below
    // must take less.
    EXPECT_EQ(info.compressedSize, two.size());
    ASSERT_EQ(ZipGetEntry(zip, 0, info), ZipOk);
    EXPECT_EQ(info.name, "one.bin");
    EXPECT_LT(info.compressedSize, one.size());
    // Success overwrites the error left by index -2, so LastZipResult describes the latest call,
    // not the latest failure.
    EXPECT_EQ(LastZipResult, ZipOk);
    // Relative targets go under the folder that was current at open.
    current_folder::change("/");
    EXPECT_EQ(ZipExtractEntry(zip, 1, "out/two.bin"), ZipOk);
    EXPECT_EQ(ZipExtractEntry(zip, 0, "out/one.bin"), ZipOk);
    EXPECT_TRUE(zip->unzip->hasBuffer());
    current_folder::change(before);
    EXPECT_EQ(ReadFile(dir / "out/one.bin"), one);
    EXPECT_EQ(ReadFile(dir / "out/two.bin"), two);
    // Index -1 has its special meaning in ZipGetEntry only; for extraction it is out of range like
    // any other.
    EXPECT_EQ(ZipExtractEntry(zip, 2, dir / "x"), ZipBadArguments);
    EXPECT_EQ(ZipExtractEntry(zip, -1, dir / "x"), ZipBadArguments);

    // This handle lives on the stack, so ZipClose must refuse it by its kind before trying to free
    // it. It is given a TUnzip so that kind is the only thing wrong with it.
    ZipHandle wrong;
    wrong.kind = 2;
    wrong.unzip = std::make_unique<TUnzip>();
    EXPECT_EQ(ZipGetEntry(&wrong, 0, info), ZipWrongHandle);
    EXPECT_EQ(ZipExtractEntry(&wrong, 0, dir / "x"), ZipWrongHandle);
    EXPECT_EQ(ZipClose(&wrong), ZipWrongHandle);
    // A null handle is reported as a bad argument, not as a wrong handle.
    EXPECT_EQ(ZipGetEntry(nullptr, 0, info), ZipBadArguments);
    EXPECT_EQ(ZipExtractEntry(nullptr, 0, dir / "x"), ZipBadArguments);
    EXPECT_EQ(ZipClose(nullptr), ZipBadArguments);

    // The refused second open must leave the first one intact, which the successful close
    // confirms.
    EXPECT_EQ(zip->unzip->Open(archive, nullptr), ZipAlreadyOpen);
    EXPECT_EQ(ZipClose(zip), ZipOk);
    // None of the refused extractions to "x" may have created the file.
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(ZipReader, MemberCountIsWhatTheDirectoryHolds) {
    TempDir dir;
    std::vector<ZipMember> many;
    // Each member's data is its own number, so reading "299" shows that the last of the 300 was
    // reached.
    for (int i = 0; i < 300; ++i) many.push_back({.name = "m" + std::to_string(i) + ".txt", .data = std::to_string(i), .method = 0});
    WriteZip(dir / "many.zip", many);
    lyrimo::test::ClaimMembers(dir / "many.zip", 0xFFFF); // minizip walks on past such a count
    WriteZip(dir / "huge.zip", {{.name = "Song.mp3", .data = "m", .method = 0}});
    lyrimo::test::ClaimMembers64(dir / "huge.zip", 0x7FFFFFFF);
    // So small a file cannot hold 0x7FFFFFFF members; the count of 1 has to come from the
    // directory itself.
    ASSERT_LT(fs::file_size(dir / "huge.zip"), 256u);
    WriteZip(dir / "few.zip", {{.name = "a", .data = "a"}, {.name = "b", .data = "b"}, {.name = "c", .data = "c"}});
    // The third member exists but lies beyond the claim, so it can be neither listed nor
    // extracted.
    lyrimo::test::ClaimMembers(dir / "few.zip", 2);
    WriteFile(dir / "empty.zip", lyrimo::test::EmptyArchive());
    // With a comment, the end record is no longer the last thing in the file and must still be
    // found.
    WriteFile(dir / "empty-comment.zip", lyrimo::test::EmptyArchive("nothing in here"));

    struct Case {
        const char* name;
        int count;
        const char* last, *lastData; // the last member's name and data
    };
    const Case cases[] = {
        {"many.zip", 300, "m299.txt", "299"},
        {"huge.zip", 1, "Song.mp3", "m"},
        {"few.zip", 2, "b", "b"}, // the claim still bounds the walk
        {"empty.zip", 0, "", ""},
        {"empty-comment.zip", 0, "", ""},
    };
    for (const auto& c : cases) {
        ZipHandle* zip = ZipOpenFile(dir / c.name);
        ASSERT_NE(zip, nullptr) << c.name;
        ZipEntryInfo info;
        EXPECT_EQ(ZipGetEntry(zip, -1, info), ZipOk) << c.name;
        EXPECT_EQ(info.index, c.count) << c.name;
        // The count is itself the first index out of range; for an empty archive that is index 0.
        EXPECT_EQ(ZipGetEntry(zip, c.count, info), ZipBadArguments) << c.name;
        EXPECT_EQ(ZipExtractEntry(zip, c.count, dir / "out/past"), ZipBadArguments) << c.name;
        // For an empty archive count - 1 would be -1, which asks for the count instead of naming a
        // member.
        if (c.count > 0) {
            EXPECT_EQ(ZipExtractEntry(zip, c.count - 1, dir / "out/last"), ZipOk) << c.name;
            EXPECT_EQ(ZipGetEntry(zip, c.count - 1, info), ZipOk) << c.name;
            EXPECT_EQ(info.name, c.last) << c.name;
            EXPECT_EQ(ReadFile(dir / "out/last"), c.lastData) << c.name;
            // Going from the last member to the first needs a step backwards, which must work
            // after the full walk too.
            EXPECT_EQ(ZipGetEntry(zip, 0, info), ZipOk) << c.name;
        }
        // An archive without members still counts as open.
        EXPECT_EQ(zip->unzip->Open(dir / c.name, nullptr), ZipAlreadyOpen) << c.name;
        EXPECT_EQ(ZipClose(zip), ZipOk) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "out/past"));
}

TEST(ZipReader, ArchivesThatCannotBeOpened) {
    TempDir dir;
    WriteFile(dir / "text.zip", "this is not a zip archive, just some text that is long enough");
    WriteFile(dir / "empty.zip", "");
    std::string claims = lyrimo::test::EmptyArchive();
    // Bytes 8 and 10 are the low bytes of the two member counts in the end record. Both say 1
    // while no directory entry exists, unlike the honest empty archive, which opens with a count
    // of 0.
    claims[8] = claims[10] = 1; // an end record alone that claims a member
    WriteFile(dir / "claims.zip", claims);
    fs::create_directory(dir / "folder.zip");
    for (const char* name : {"text.zip", "empty.zip", "claims.zip", "folder.zip", "missing.zip"}) {
        // Reset for each name, so the code checked below must come from this very open and not
        // from the one before.
        LastZipResult = ZipOk;
        EXPECT_EQ(ZipOpenFile(dir / name), nullptr) << name;
        EXPECT_EQ(LastZipResult, ZipCannotOpen) << name;
    }
}

TEST(ZipReader, DamagedMembers) {
    TempDir dir;
    const ZipMember deflated{.name = "song.bin", .data = lyrimo::test::SampleData(50000)};
    ZipMember stored = deflated;
    stored.method = 0;
    // entry and extract are the results expected from ZipGetEntry and ZipExtractEntry on the same
    // damaged member.
    struct Case {
        const char* what;
        ZipMember member;
        std::size_t offset; // byte to overwrite
        unsigned char value;
        ZipResult entry, extract;
    };
    // Offsets below 30 fall in the local header and are noticed by both calls. Byte 3 ends the
    // signature, byte 8 is the method, and byte 29 is the high byte of the extra field length, so
    // 0xFF claims at least 65280 bytes. Damaged data shows only on extraction: a first byte of
    // 0xFF selects the reserved deflate block type 3, and a changed stored byte is noticed only by
    // the checksum, after the data has been read.
    const Case cases[] = {
        {"local header signature", deflated, 3, 0x05, ZipBadLocalHeader, ZipBadLocalHeader},
        {"local method differs", deflated, 8, 0x00, ZipBadLocalHeader, ZipBadLocalHeader},
        {"local extra field past the end", deflated, 29, 0xFF, ZipBadLocalExtra, ZipBadLocalExtra},
        {"invalid deflate block", deflated, FirstDataOffset(deflated), 0xFF, ZipOk, ZipBadData},
        {"stored byte changed (CRC)", stored, FirstDataOffset(stored) + 100, '#', ZipOk, ZipBadData},
    };
    for (const auto& c : cases) {
        const std::string archive = dir / "damaged.zip";
        WriteZip(archive, {c.member});
        PatchByte(archive, c.offset, c.value);
        ZipHandle* zip = ZipOpenFile(archive);
        ASSERT_NE(zip, nullptr) << c.what;
        ZipEntryInfo info;
        EXPECT_EQ(ZipGetEntry(zip, 0, info), c.entry) << c.what;
        EXPECT_EQ(ZipExtractEntry(zip, 0, dir / "out/song.bin"), c.extract) << c.what;
        EXPECT_EQ(LastZipResult, c.extract) << c.what;
        // No partial file is left that could pass for the member.
        EXPECT_FALSE(fs::exists(dir / "out/song.bin")) << c.what;
        EXPECT_EQ(ZipClose(zip), ZipOk);
    }
}

TEST(ZipReader, EncryptedMemberIsPassedOver) {
    TempDir dir;
    const std::string archive = dir / "locked.zip";
    WriteZip(archive, {{.name = "locked.mp3", .data = "secret song", .password = "pw"},
                       {.name = "open.cdg", .data = "graphics"}});
    // The cast gives both list elements the same type, without which the loop's list could not be
    // deduced.
    for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
        ZipHandle* zip = ZipOpenFile(archive, password);
        ASSERT_NE(zip, nullptr);
        ZipEntryInfo info;
        // The directory data of an encrypted member is readable; only its contents are not.
        EXPECT_EQ(ZipGetEntry(zip, 0, info), ZipOk);
        // This build of minizip has no decryption, with or without the password.
        EXPECT_EQ(ZipExtractEntry(zip, 0, dir / "locked.mp3"), ZipNeedsPassword);
        EXPECT_FALSE(fs::exists(dir / "locked.mp3"));
        // A password given at open does not get in the way of plain members.
        EXPECT_EQ(ZipExtractEntry(zip, 1, dir / "open.cdg"), ZipOk);
        EXPECT_EQ(ReadFile(dir / "open.cdg"), "graphics");
        ZipClose(zip);
    }
}

TEST(ZipReader, OutputThatCannotBeCreated) {
    TempDir dir;
    const std::string archive = dir / "song.zip";
    WriteZip(archive, {{.name = "Song.mp3", .data = "new data"}});
    const std::string out = dir / "ziptmp/";
    EnsureFolderPath("", out);
    WriteFile(dir / "outside.txt", "keep me");
    ::symlink((dir / "outside.txt").c_str(), (out + "Song.mp3").c_str());
    ::symlink((dir / "nowhere.txt").c_str(), (out + "dangling.mp3").c_str());
    // A folder and a pipe also occupy target names. Opening a pipe for writing normally waits for
    // a reader, so the reader must refuse it without such an open, or the test would hang.
    fs::create_directory(out + "Folder.mp3");
    ::mkfifo((out + "pipe.mp3").c_str(), 0666);

    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    // The empty name makes the target the folder itself, which must be refused like the others.
    for (const char* name : {"Song.mp3", "dangling.mp3", "Folder.mp3", "pipe.mp3", ""})
        EXPECT_EQ(ZipExtractEntry(zip, 0, out + name), ZipCannotOpen) << name;
    ZipClose(zip);
    // Shows that the links were not followed: the existing target keeps its text and the missing
    // one was not created.
    EXPECT_EQ(ReadFile(dir / "outside.txt"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
}

TEST(ZipReader, ReplacesAWritableFile) {
    TempDir dir;
    const std::string archive = dir / "song.zip";
    WriteZip(archive, {{.name = "Song.mp3", .data = "new"}});
    // The old text is longer than the new, so writing over it without cutting it off would leave a
    // visible tail.
    WriteFile(dir / "Song.mp3", "old and longer");
    ::link((dir / "Song.mp3").c_str(), (dir / "hardlink").c_str());
    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipExtractEntry(zip, 0, dir / "Song.mp3"), ZipOk);
    ZipClose(zip);
    EXPECT_EQ(ReadFile(dir / "Song.mp3"), "new");
    // A new file is made; a second name of the old one keeps its content.
    EXPECT_EQ(ReadFile(dir / "hardlink"), "old and longer");
}

TEST(ZipReader, WriteFailureRemovesThePartialFile) {
    // A file size limit makes write() fail with EFBIG, as a full disk fails with ENOSPC.
    TempDir dir;
    const std::string archive = dir / "big.zip";
    // 1,048,576 bytes against a limit of 100,000: the write fails well after the file has been
    // created.
    WriteZip(archive, {{.name = "big.bin", .data = lyrimo::test::SampleData(1 << 20)}});
    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // write() return an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit is back, so no check can leave the test
    // early or write its own output under the limit.
    const ZipResult result = ZipExtractEntry(zip, 0, dir / "big.bin");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, ZipWriteFailed);
    EXPECT_FALSE(fs::exists(dir / "big.bin"));
    // The archive is still usable afterwards.
    EXPECT_EQ(ZipExtractEntry(zip, 0, dir / "big.bin"), ZipOk);
    // The full size shows that the repeated extraction began at the start of the member, not where
    // the failed one stopped.
    EXPECT_EQ(fs::file_size(dir / "big.bin"), 1u << 20);
    ZipClose(zip);
}

// Opt-in (about 25 s and 4 GB of disk): run with --gtest_also_run_disabled_tests.
// 4,000,000,000 bytes still fit the 32-bit size fields: Debian's minizip reads the
// 64-bit sizes of a larger member wrongly (it reports 0xFFFFFFFF and stops there).
TEST(ZipReader, DISABLED_FourGigabyteMemberStreamsInConstantMemory) {
    TempDir dir;
    const std::string archive = dir / "zeros.zip";
    const std::uint64_t size = 4000000000ULL;
    {
        // Uses minizip directly so the member can be written piece by piece, without holding four
        // gigabytes in memory.
        zipFile z = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(z, nullptr);
        zip_fileinfo fi{};
        // Level 1 favours speed, and the negative window bits give raw deflate data without a zlib
        // header, as zip members need.
        ASSERT_EQ(zipOpenNewFileInZip4_64(z, "zeros.bin", &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0,
                                          -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, HostUnix, 0, 0),
                  ZIP_OK);
        std::vector<char> zeros(1 << 20, 0);
        for (std::uint64_t left = size; left > 0;) {
            // The last piece is shorter: after 3814 full pieces of 1,048,576 bytes, 731,136 bytes
            // are left.
            const auto n = static_cast<unsigned>(std::min<std::uint64_t>(left, zeros.size()));
            ASSERT_EQ(zipWriteInFileInZip(z, zeros.data(), n), ZIP_OK);
            left -= n;
        }
        zipCloseFileInZip(z);
        zipClose(z, nullptr);
    }
    // ru_maxrss is a peak that never falls, so the difference shows only growth beyond what
    // writing the archive had already used.
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    ZipHandle* zip = ZipOpenFile(archive);
    ASSERT_NE(zip, nullptr);
    ZipEntryInfo info;
    ASSERT_EQ(ZipGetEntry(zip, 0, info), ZipOk);
    EXPECT_EQ(info.uncompressedSize, size);
    EXPECT_EQ(ZipExtractEntry(zip, 0, dir / "zeros.bin"), ZipOk);
    ZipClose(zip);
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(fs::file_size(dir / "zeros.bin"), size);
    // Linux reports the value in KiB, so the bound is 64 MiB, far below the size of the member.
    // Holding the member in memory would exceed it many times over.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak resident size grew (KiB)";
}
