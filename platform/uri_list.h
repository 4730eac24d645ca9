#pragma once
// The file lists a file manager puts on the clipboard when files are copied:
// "text/uri-list" (one URI a line, CR LF between lines, lines starting with "#" are
// comments) and "x-special/gnome-copied-files" ("copy" or "cut" on the first line, then
// one URI a line). Only files on this computer are taken; their paths come back as the
// bytes the file system knows them by, %-escapes decoded, so that names with spaces or
// bytes that are not UTF-8 survive. No Qt here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lyrimo {

inline constexpr const char* kUriListFormat = "text/uri-list";
inline constexpr const char* kGnomeCopiedFilesFormat = "x-special/gnome-copied-files";

// An item of a file list that names no file on this computer, and why.
struct SkippedItem {
    std::string item;
    std::string reason;
    bool operator==(const SkippedItem&) const = default;
};

struct CopiedFiles {
    bool isFileList = false;        // a file list was there at all (not text, a picture, nothing)
    std::vector<std::string> paths; // full paths of local files, in clipboard order
    std::vector<SkippedItem> skipped;
};

// The local path a "file:" URI names ("file:///a/b", "file://localhost/a/b", "file:/a/b"),
// or nothing with the reason in `reason`.
std::optional<std::string> LocalPathFromUri(std::string_view uri, std::string& reason);

// Reads one list of the two formats above into `out` (marking it a file list).
void ReadUriList(std::string_view text, CopiedFiles& out);
void ReadGnomeCopiedFiles(std::string_view text, CopiedFiles& out);

} // namespace lyrimo
