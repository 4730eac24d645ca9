#pragma once
// The small zip reader that extracts zipped songs, over minizip and zlib.
//
// An archive is opened by file name into a `ZipHandle`; its members are described by
// index (`ZipGetEntry`) and written to files (`ZipExtractEntry`), one at a time, each
// streamed through one 16,384-byte buffer so memory does not grow with a member's
// size. Every operation returns a result code and also stores it in `LastZipResult`.
//
// Member names are made safe before they are used as file names: drive prefixes,
// leading separators and ".." steps are removed, "\" counts as a separator and becomes
// "/", so an extracted member always lands inside the folder it is extracted into.
// Output files are never opened through a symbolic link.
//
// Not thread-safe: `LastZipResult` is one global, and a handle belongs to one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lyrimo {

using ZipResult = std::uint32_t;

inline constexpr ZipResult ZipOk = 0;
// The archive cannot be opened or is not a zip archive; the output file cannot be created.
inline constexpr ZipResult ZipCannotOpen = 0x200;
// Writing the output file fails (for example a full disk); the partial file is removed.
inline constexpr ZipResult ZipWriteFailed = 0x400;
// A member's local header cannot be read or does not match its directory entry.
inline constexpr ZipResult ZipBadLocalHeader = 0x700;
// A member's local extra field cannot be read.
inline constexpr ZipResult ZipBadLocalExtra = 0x800;
// The member is encrypted (this build of minizip cannot decrypt, so it is passed over).
inline constexpr ZipResult ZipNeedsPassword = 0x1000;
// No handle; an index not below the member count, or below -1 for a description.
inline constexpr ZipResult ZipBadArguments = 0x10000;
// A handle of the wrong kind.
inline constexpr ZipResult ZipWrongHandle = 0x80000;
// Opening an object that already holds an archive.
inline constexpr ZipResult ZipAlreadyOpen = 0x1000000;
// Decompression fails, the member's data ends early, or its CRC does not match.
inline constexpr ZipResult ZipBadData = 0x5000000;

// The result of the last reader operation.
extern ZipResult LastZipResult;

// Attribute bits of a member, as the archive's host describes them.
inline constexpr std::uint32_t ZipAttrReadOnly = 1;
inline constexpr std::uint32_t ZipAttrHidden = 2;
inline constexpr std::uint32_t ZipAttrSystem = 4;
inline constexpr std::uint32_t ZipAttrFolder = 16;
inline constexpr std::uint32_t ZipAttrArchive = 32;

// Longest member name kept, in bytes; longer stored names are cut.
inline constexpr std::size_t ZipMaxNameLength = 259;
// Size of the extraction buffer.
inline constexpr std::size_t ZipBufferSize = 16384;

// File times are counted in 100 ns units since 1601-01-01 UTC.
inline constexpr std::int64_t ZipFileTimeUnixEpoch = 116444736000000000LL;

struct ZipEntryInfo {
    std::int32_t index = 0; // the member's index; for index -1, the number of members
    std::string name;       // made safe (see MakeSafeMemberName), "/" as separator
    std::uint32_t attributes = 0;
    std::int64_t accessTime = 0;
    std::int64_t creationTime = 0;
    std::int64_t modificationTime = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
};

// The writes of an extraction, so tests can make them fail (a full disk, a late write
// error at close). Each returns what the system call returns and sets errno likewise;
// the defaults are the system's.
class ZipOutput {
public:
    virtual ~ZipOutput() = default;
    virtual long Write(int fd, const char* data, std::size_t size);
    virtual int Close(int fd);
    static ZipOutput& System();
};

// One open archive. Usually reached through the Zip* functions below.
class TUnzip {
public:
    TUnzip();
    ~TUnzip();
    TUnzip(const TUnzip&) = delete;
    TUnzip& operator=(const TUnzip&) = delete;

    // Opens `path`; the current folder becomes the base for relative targets.
    // `password` may be null; with this build of minizip it cannot decrypt anyway.
    ZipResult Open(const std::string& path, const char* password);
    ZipResult GetEntry(int index, ZipEntryInfo& info);
    ZipResult ExtractEntry(int index, const std::string& target);
    ZipResult Close();

    // Where extracted members are written (the system's unless set).
    void SetOutput(ZipOutput& output) { output_ = &output; }

    const std::string& baseFolder() const { return baseFolder_; }
    bool hasBuffer() const { return buffer_ != nullptr; }

private:
    void CloseOpenMember();
    bool MoveTo(int index);
    ZipResult ReadEntry(int index, ZipEntryInfo& info);

    void* archive_ = nullptr; // minizip's unzFile, null when closed or empty
    bool open_ = false;       // an archive is open (an empty one has no unzFile)
    int openMember_ = -1;     // member whose data is open for streamed reading
    ZipEntryInfo cachedEntry_;
    int cachedIndex_ = -1;
    std::optional<std::string> password_;
    std::unique_ptr<char[]> buffer_; // made at the first extraction
    std::string baseFolder_;         // ends in "/"
    ZipOutput* output_ = &ZipOutput::System();
    int memberCount_ = 0; // the members the central directory really holds
    int current_ = 0; // the member minizip stands on
};

inline constexpr int ZipHandleKindArchive = 1;

struct ZipHandle {
    int kind = ZipHandleKindArchive; // any other value is the wrong kind
    std::unique_ptr<TUnzip> unzip;
};

// Opens an archive; null on failure (the code is in LastZipResult). Free the handle
// with ZipClose.
ZipHandle* ZipOpenFile(const std::string& path, const char* password = nullptr);
// Describes member `index` (0-based); index -1 puts the member count in info.index.
ZipResult ZipGetEntry(ZipHandle* handle, int index, ZipEntryInfo& info);
// Writes member `index` to the file `target` (absolute, or relative to the base folder),
// creating its folders; a folder member creates the folder.
ZipResult ZipExtractEntry(ZipHandle* handle, int index, const std::string& target);
// Closes the archive and frees the handle (not for a handle of the wrong kind).
ZipResult ZipClose(ZipHandle* handle);

// Creates the folder `base` (without its trailing "/") and then `base` + `path` with
// every missing folder on the way; an empty `base` means `path` is used as it is.
// Failures are not reported: the caller finds out when it uses the folder.
void EnsureFolderPath(const std::string& base, const std::string& path);

// The stored member name made safe: repeatedly drops a drive prefix ("C:"), a leading
// "\" or "/", everything up to a "\..\", "\../", "/../" or "/..\", and a leading "..\"
// or "../"; then "\" becomes "/", and empty, "." and ".." steps are dropped (a trailing
// "/" of a folder member stays). The result never leaves the folder it is put under.
std::string MakeSafeMemberName(std::string_view stored);

// Attribute bits from the version-made-by field and the external attributes.
std::uint32_t ZipAttributesFor(std::uint32_t versionMadeBy, std::uint32_t externalAttributes);

// A DOS date and time read as local time, as a file time (UTC).
std::int64_t DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time);

// Applies the first "UT" (extended timestamp) record of an extra field to `info`.
void ApplyExtendedTimestamp(std::string_view extraField, ZipEntryInfo& info);

} // namespace lyrimo
