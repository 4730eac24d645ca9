#pragma once
// Text list files: the library, the sets and the other lists Lyrimo keeps.
//
// A list is an ordered list of byte-string lines. Files are read and written as bytes:
//  - reading splits at CR LF, at a lone CR and at a lone LF; the last line needs no line
//    break, and a break at the very end adds no empty line; a NUL byte ends the text;
//  - writing puts CR LF after every line; an empty list is a zero-byte file.
// Every save replaces the file atomically (temporary file in the same folder, flushed,
// then renamed over the old one), so a crash or a full disk never leaves half a list.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library/text_list.h"

namespace lyrimo {

StringList SplitListText(std::string_view text);
std::string JoinListText(const TextList& lines);

struct ListFileResult {
    bool ok = true;
    std::string error; // "Cannot open file <path>" or "Cannot create file <path>"
};

// Reads `path` into `lines` (replacing their content only on success).
ListFileResult LoadListFile(const std::string& path, StringList& lines);
// The same into one block of text: for the big lists (the library).
ListFileResult LoadListFile(const std::string& path, TextList& lines);

// Replaces `path` with `lines`. On failure the old file is left as it was.
ListFileResult SaveListFile(const std::string& path, const TextList& lines);

// Whether `path` names an existing regular file (after following links).
bool FileExists(const std::string& path);
// Whether `path` names an existing folder (after following links).
bool FolderExists(const std::string& path);

// The file-system calls of a save, so tests can make each step fail (a full disk, a
// short write, a failed flush or rename). Each returns what the system call returns and
// sets errno likewise; the defaults are the system's.
class SaveFileSystem {
public:
    virtual ~SaveFileSystem() = default;
    virtual int CreateTemporary(std::string& pathTemplate); // mkstemp
    virtual long Write(int fd, const char* data, std::size_t size);
    virtual int Flush(int fd); // fsync
    virtual int Close(int fd);
    virtual int Rename(const std::string& from, const std::string& to);
    static SaveFileSystem& System();
};

// SaveListFile through `fs`.
ListFileResult SaveListFile(const std::string& path, const TextList& lines, SaveFileSystem& fs);

} // namespace lyrimo
