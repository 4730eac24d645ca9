#include "library/unzip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include "platform/current_folder.h"

namespace lyrimo {

ZipResult LastZipResult = ZipOk;

namespace {

unzFile Archive(void* p) { return static_cast<unzFile>(p); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Drops everything up to and including the first occurrence of `pattern`.
bool DropThrough(std::string& name, std::string_view pattern) {
    const auto at = name.find(pattern);
    if (at == std::string::npos) return false;
    name.erase(0, at + pattern.size());
    return true;
}

std::int64_t UnixToFileTime(std::int64_t seconds) {
    return seconds * 10000000LL + ZipFileTimeUnixEpoch;
}

timespec FileTimeToTimespec(std::int64_t fileTime) {
    const std::int64_t units = fileTime - ZipFileTimeUnixEpoch;
    std::int64_t seconds = units / 10000000LL;
    std::int64_t rest = units % 10000000LL;
    if (rest < 0) {
        rest += 10000000LL;
        --seconds;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

std::uint32_t ReadLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool WriteAll(ZipOutput& output, int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const long n = output.Write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates `path` afresh for writing. An existing regular file with a write bit is
// replaced; a read-only file, a folder, a symbolic link or anything else is left alone
// and the creation fails. The file is never opened through a link.
int CreateOutputFile(const std::string& path, bool readOnly) {
    const mode_t mode = readOnly ? 0444 : 0666;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return -1;
    if (::unlink(path.c_str()) != 0) return -1;
    return ::open(path.c_str(), flags, mode);
}

// The archive as minizip reads it: through a window of 64 KB kept over the file. minizip
// reads the directory a few bytes at a time with a seek before each field; through stdio
// every seek drops the buffer and costs system calls, while most fields lie in the window
// read last. The bytes are the file's, as stdio would hand them.
struct ArchiveFile {
    int fd = -1;
    std::int64_t size = 0;         // the file's size at open: nothing is read past it
    std::int64_t at = 0;           // the next byte to read
    std::int64_t windowStart = 0;  // the file offset of window[0]
    std::size_t windowSize = 0;    // bytes of the window that hold the file
    bool failed = false;
    char window[64 * 1024];
};

voidpf OpenArchiveFile(voidpf, const void* filename, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) return nullptr;
    const int fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* file = new ArchiveFile;
    file->fd = fd;
    file->size = S_ISREG(st.st_mode) ? st.st_size : std::numeric_limits<std::int64_t>::max();
    return file;
}

uLong ReadArchiveFile(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<ArchiveFile*>(stream);
    auto* out = static_cast<char*>(buffer);
    uLong done = 0;
    while (done < size && file->at < file->size) {
        const std::int64_t offset = file->at - file->windowStart;
        if (offset >= 0 && offset < static_cast<std::int64_t>(file->windowSize)) {
            const std::size_t n = std::min<std::size_t>(size - done, file->windowSize - std::size_t(offset));
            std::memcpy(out + done, file->window + offset, n);
            done += uLong(n);
            file->at += std::int64_t(n);
            continue;
        }
        ssize_t got;
        do {
            got = ::pread(file->fd, file->window, sizeof file->window, off_t(file->at));
        } while (got < 0 && errno == EINTR);
        if (got < 0) file->failed = true;
        if (got <= 0) break;
        file->windowStart = file->at;
        file->windowSize = std::size_t(got);
    }
    return done;
}

uLong WriteArchiveFile(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellArchiveFile(voidpf, voidpf stream) { return ZPOS64_T(static_cast<ArchiveFile*>(stream)->at); }

long SeekArchiveFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<ArchiveFile*>(stream);
    std::int64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = file->at;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        struct stat st {};
        if (::fstat(file->fd, &st) != 0) return -1;
        base = st.st_size;
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
        return -1;
    }
    const std::int64_t to = base + static_cast<std::int64_t>(offset);
    if (to < 0) return -1;
    file->at = to;
    return 0;
}

int CloseArchiveFile(voidpf, voidpf stream) {
    auto* file = static_cast<ArchiveFile*>(stream);
    const int result = ::close(file->fd);
    delete file;
    return result;
}

int ArchiveFileError(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->failed ? 1 : 0; }

unzFile OpenArchive(const std::string& path) {
    zlib_filefunc64_def functions{OpenArchiveFile, ReadArchiveFile,  WriteArchiveFile, TellArchiveFile,
                                  SeekArchiveFile, CloseArchiveFile, ArchiveFileError, nullptr};
    return ::unzOpen2_64(path.c_str(), &functions);
}

// True when `path` is an archive without members: nothing but an end record (and its
// comment) that names no member and no directory.
bool IsEmptyArchive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char record[22];
    struct stat st {};
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, record, sizeof record, 0) == static_cast<ssize_t>(sizeof record);
    ::close(fd);
    if (!read || ReadLe32(record) != 0x06054b50) return false;
    for (int i = 4; i < 20; ++i)
        if (record[i] != 0) return false;
    const std::size_t commentLength = record[20] | std::size_t(record[21]) << 8;
    return static_cast<std::size_t>(st.st_size) == sizeof record + commentLength;
}

// The number of members the central directory really holds. The end record's count is
// only a claim: minizip walks by it, and a member index past the real ones would make
// every later move walk the whole directory again. The directory is walked once here,
// never past the claim (except for 65,535, which minizip takes as "count overflowed"
// and walks through); every later loop over the members ends at this count.
int CountMembers(unzFile zip, ZPOS64_T claimed) {
    const ZPOS64_T limit = claimed == 0xFFFF ? 0x7FFFFFFF : claimed;
    ZPOS64_T count = 0;
    for (int r = ::unzGoToFirstFile(zip); r == UNZ_OK && count < limit; r = ::unzGoToNextFile(zip)) ++count;
    ::unzGoToFirstFile(zip);
    return static_cast<int>(count);
}

} // namespace

std::string MakeSafeMemberName(std::string_view stored) {
    std::string name(stored);
    for (;;) {
        if (name.size() >= 2 && name[1] == ':') {
            name.erase(0, 2);
        } else if (!name.empty() && IsSeparator(name[0])) {
            name.erase(0, 1);
        } else if (DropThrough(name, "\\..\\") || DropThrough(name, "\\../") ||
                   DropThrough(name, "/../") || DropThrough(name, "/..\\")) {
        } else if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && IsSeparator(name[2])) {
            name.erase(0, 3);
        } else {
            break;
        }
    }
    // Linux has one separator. Rebuild the name from its steps, so that no "..", "." or
    // empty step is left to climb out of or point at the extraction folder.
    const bool folder = !name.empty() && IsSeparator(name.back());
    std::string safe;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        const std::string_view step(name.data() + start, end - start);
        if (!step.empty() && step != "." && step != "..") {
            if (!safe.empty()) safe += '/';
            safe += step;
        }
        start = end + 1;
    }
    if (folder && !safe.empty()) safe += '/';
    return safe;
}

std::uint32_t ZipAttributesFor(std::uint32_t versionMadeBy, std::uint32_t externalAttributes) {
    const std::uint32_t host = (versionMadeBy >> 8) & 0xFF;
    if (host == 0 || host == 7 || host == 11 || host == 14) {
        return externalAttributes &
               (ZipAttrReadOnly | ZipAttrHidden | ZipAttrSystem | ZipAttrFolder | ZipAttrArchive);
    }
    std::uint32_t attributes = ZipAttrArchive;
    if (externalAttributes & (1u << 30)) attributes |= ZipAttrFolder;
    if (!(externalAttributes & (1u << 23))) attributes |= ZipAttrReadOnly;
    return attributes;
}

std::int64_t DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = 1980 + (date >> 9) - 1900;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;
    return UnixToFileTime(static_cast<std::int64_t>(std::mktime(&tm)));
}

void ApplyExtendedTimestamp(std::string_view extra, ZipEntryInfo& info) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t pos = 0;
    while (extra.size() - pos >= 5) {
        const std::size_t length = bytes[pos + 2] | std::size_t(bytes[pos + 3]) << 8;
        if (bytes[pos] == 'U' && bytes[pos + 1] == 'T') {
            // Times are read only where the record and the field really hold them.
            const std::size_t end = std::min(extra.size(), pos + 4 + length);
            if (length == 0) return;
            const unsigned flags = bytes[pos + 4];
            std::size_t at = pos + 5;
            std::int64_t* targets[] = {&info.modificationTime, &info.accessTime, &info.creationTime};
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1u << bit))) continue;
                if (at + 4 > end) return;
                const auto seconds = static_cast<std::int32_t>(ReadLe32(bytes + at));
                *targets[bit] = UnixToFileTime(seconds);
                at += 4;
            }
            return;
        }
        pos += length + 4;
        if (pos > extra.size()) return;
    }
}

void EnsureFolderPath(const std::string& base, const std::string& path) {
    if (!base.empty()) {
        std::string root = base;
        if (root.size() > 1 && root.back() == '/') root.pop_back();
        ::mkdir(root.c_str(), 0777);
    }
    if (path.empty()) return;
    const auto last = path.rfind('/');
    if (last != std::string::npos && last > 0) EnsureFolderPath(base, path.substr(0, last));
    ::mkdir((base + path).c_str(), 0777);
}

TUnzip::TUnzip() = default;

TUnzip::~TUnzip() { Close(); }

ZipResult TUnzip::Open(const std::string& path, const char* password) {
    if (open_) return ZipAlreadyOpen;
    if (password) password_ = password;
    baseFolder_ = current_folder::get();
    if (baseFolder_.empty() || baseFolder_.back() != '/') baseFolder_ += '/';
    unzFile zip = OpenArchive(path);
    if (!zip) {
        // minizip reads an end record at offset 0 as "no end record found", so it
        // refuses the archive without members; that one is open, and empty.
        if (!IsEmptyArchive(path)) return ZipCannotOpen;
        open_ = true;
        memberCount_ = 0;
        current_ = 0;
        return ZipOk;
    }
    unz_global_info64 global{};
    if (::unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry > 0x7FFFFFFF) {
        ::unzClose(zip);
        return ZipCannotOpen;
    }
    archive_ = zip;
    open_ = true;
    memberCount_ = CountMembers(zip, global.number_entry);
    current_ = 0;
    return ZipOk;
}

void TUnzip::CloseOpenMember() {
    if (openMember_ >= 0) {
        ::unzCloseCurrentFile(Archive(archive_));
        openMember_ = -1;
    }
}

bool TUnzip::MoveTo(int index) {
    unzFile zip = Archive(archive_);
    if (index < current_) {
        current_ = 0;
        if (::unzGoToFirstFile(zip) != UNZ_OK) return false;
    }
    while (current_ < index) {
        if (::unzGoToNextFile(zip) != UNZ_OK) {
            // minizip is now past the end; start again from the first member next time.
            ::unzGoToFirstFile(zip);
            current_ = 0;
            return false;
        }
        ++current_;
    }
    return true;
}

ZipResult TUnzip::GetEntry(int index, ZipEntryInfo& info) {
    info.index = 0;
    info.name.clear();
    info.uncompressedSize = 0;
    if (!open_ || index < -1 || index >= memberCount_) return ZipBadArguments;
    CloseOpenMember();
    if (index == -1) {
        // The count is answered before the cache: the cache starts out at index -1.
        info = ZipEntryInfo{};
        info.index = memberCount_;
        return ZipOk;
    }
    if (index == cachedIndex_) {
        info = cachedEntry_;
        return ZipOk;
    }
    if (!MoveTo(index)) return ZipBadLocalHeader;
    const ZipResult result = ReadEntry(index, info);
    if (result != ZipOk) return result;
    cachedEntry_ = info;
    cachedIndex_ = index;
    return ZipOk;
}

ZipResult TUnzip::ReadEntry(int index, ZipEntryInfo& info) {
    unzFile zip = Archive(archive_);
    unz_file_info64 fi{};
    char name[ZipMaxNameLength + 1] = {};
    if (::unzGetCurrentFileInfo64(zip, &fi, name, ZipMaxNameLength, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZipBadLocalHeader;

    // Opening the member raw checks its local header against the directory entry and
    // finds the local extra field, without starting decompression.
    int method = 0, level = 0;
    if (::unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return ZipBadLocalHeader;
    std::string extra;
    const int extraSize = ::unzGetLocalExtrafield(zip, nullptr, 0);
    if (extraSize > 0) {
        extra.resize(static_cast<std::size_t>(extraSize));
        if (::unzGetLocalExtrafield(zip, extra.data(), static_cast<unsigned>(extraSize)) != extraSize) {
            ::unzCloseCurrentFile(zip);
            return ZipBadLocalExtra;
        }
    }
    ::unzCloseCurrentFile(zip);

    info = ZipEntryInfo{};
    info.index = index;
    info.name = MakeSafeMemberName(std::string_view(name, ::strnlen(name, ZipMaxNameLength)));
    info.attributes = ZipAttributesFor(static_cast<std::uint32_t>(fi.version),
                                       static_cast<std::uint32_t>(fi.external_fa));
    info.compressedSize = fi.compressed_size;
    info.uncompressedSize = fi.uncompressed_size;
    const std::int64_t dosTime = DosDateTimeToFileTime(static_cast<std::uint16_t>(fi.dosDate >> 16),
                                                       static_cast<std::uint16_t>(fi.dosDate & 0xFFFF));
    info.accessTime = info.creationTime = info.modificationTime = dosTime;
    ApplyExtendedTimestamp(extra, info);
    return ZipOk;
}

ZipResult TUnzip::ExtractEntry(int index, const std::string& target) {
    if (!open_) return ZipBadArguments;
    CloseOpenMember();
    if (index < 0 || index >= memberCount_) return ZipBadArguments;
    unzFile zip = Archive(archive_);
    if (!MoveTo(index)) return ZipBadLocalHeader;
    ZipEntryInfo info;
    if (const ZipResult r = GetEntry(index, info); r != ZipOk) return r;

    if (info.attributes & ZipAttrFolder) {
        EnsureFolderPath(!target.empty() && target[0] == '/' ? std::string() : baseFolder_, target);
        return ZipOk;
    }

    const auto slash = target.rfind('/');
    const std::string folderPart = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string fileName = target.substr(folderPart.size());
    const bool absolute = !folderPart.empty() && folderPart[0] == '/';
    const std::string outputPath = absolute ? folderPart + fileName : baseFolder_ + folderPart + fileName;
    EnsureFolderPath(absolute ? std::string() : baseFolder_, folderPart);

    unz_file_info64 fi{};
    if (::unzGetCurrentFileInfo64(zip, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZipBadLocalHeader;
    // This build of minizip cannot decrypt: an encrypted member is passed over before
    // any output file is made (with a password, minizip refuses to open the member).
    const bool encrypted = (fi.flag & 1) != 0;
    if (encrypted && !password_) return ZipNeedsPassword;
    const int opened = encrypted ? ::unzOpenCurrentFilePassword(zip, password_->c_str())
                                 : ::unzOpenCurrentFile(zip);
    if (opened != UNZ_OK) return encrypted ? ZipNeedsPassword : ZipBadData;
    openMember_ = index;

    const int fd = CreateOutputFile(outputPath, (info.attributes & ZipAttrReadOnly) != 0);
    if (fd < 0) {
        CloseOpenMember();
        return ZipCannotOpen;
    }
    if (!buffer_) buffer_ = std::make_unique<char[]>(ZipBufferSize);

    ZipResult result = ZipOk;
    for (;;) {
        const int n = ::unzReadCurrentFile(zip, buffer_.get(), ZipBufferSize);
        if (n < 0) {
            result = encrypted ? ZipNeedsPassword : ZipBadData;
            break;
        }
        if (n > 0) {
            if (!WriteAll(*output_, fd, buffer_.get(), static_cast<std::size_t>(n))) {
                result = ZipWriteFailed;
                break;
            }
            continue;
        }
        if (::unzeof(zip) != 1) result = ZipBadData; // the data ended before the member did
        break;
    }
    // minizip checks the CRC when the whole member has been read; a mismatch means the
    // output is not what was packed.
    const int closed = ::unzCloseCurrentFile(zip);
    openMember_ = -1;
    if (result == ZipOk && closed == UNZ_CRCERROR) result = ZipBadData;

    if (result == ZipOk) {
        const timespec times[2] = {FileTimeToTimespec(info.accessTime),
                                   FileTimeToTimespec(info.modificationTime)};
        ::futimens(fd, times);
    }
    if (output_->Close(fd) != 0 && result == ZipOk) result = ZipWriteFailed;
    // A partial file would pass for the member (a short song plays); it is removed.
    if (result != ZipOk) ::unlink(outputPath.c_str());
    return result;
}

ZipResult TUnzip::Close() {
    if (archive_) {
        CloseOpenMember();
        ::unzClose(Archive(archive_));
        archive_ = nullptr;
    }
    open_ = false;
    password_.reset();
    buffer_.reset();
    cachedIndex_ = -1;
    memberCount_ = 0;
    current_ = 0;
    return ZipOk;
}

long ZipOutput::Write(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int ZipOutput::Close(int fd) { return ::close(fd); }
ZipOutput& ZipOutput::System() {
    static ZipOutput system;
    return system;
}

ZipHandle* ZipOpenFile(const std::string& path, const char* password) {
    auto handle = std::make_unique<ZipHandle>();
    handle->unzip = std::make_unique<TUnzip>();
    LastZipResult = handle->unzip->Open(path, password);
    if (LastZipResult != ZipOk) return nullptr;
    return handle.release();
}

namespace {

ZipResult CheckHandle(const ZipHandle* handle) {
    if (!handle) return ZipBadArguments;
    if (handle->kind != ZipHandleKindArchive || !handle->unzip) return ZipWrongHandle;
    return ZipOk;
}

} // namespace

ZipResult ZipGetEntry(ZipHandle* handle, int index, ZipEntryInfo& info) {
    info.index = 0;
    info.name.clear();
    info.uncompressedSize = 0;
    LastZipResult = CheckHandle(handle);
    if (LastZipResult == ZipOk) LastZipResult = handle->unzip->GetEntry(index, info);
    return LastZipResult;
}

ZipResult ZipExtractEntry(ZipHandle* handle, int index, const std::string& target) {
    LastZipResult = CheckHandle(handle);
    if (LastZipResult == ZipOk) LastZipResult = handle->unzip->ExtractEntry(index, target);
    return LastZipResult;
}

ZipResult ZipClose(ZipHandle* handle) {
    LastZipResult = CheckHandle(handle);
    if (LastZipResult != ZipOk) return LastZipResult;
    LastZipResult = handle->unzip->Close();
    delete handle;
    return LastZipResult;
}

} // namespace lyrimo
