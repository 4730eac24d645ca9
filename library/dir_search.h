#pragma once
// The directory search: the ordinary files of one folder whose names match a mask.
//
// Ordinary files are regular files (links to regular files included) whose name does
// not start with "." (hidden). The mask uses "*" and "?" and matches without regard to
// ASCII case; "*.*" matches every name. Names come sorted case-insensitively, with byte
// order as the tie-break, so a search gives the same order on every file system.

#include <string>
#include <string_view>
#include <vector>

namespace lyrimo {

bool MaskMatches(std::string_view mask, std::string_view name);

// Case-insensitive (ASCII) order with byte order as the tie-break.
bool FileNameLess(std::string_view a, std::string_view b);

// The same name but for ASCII case ("Song.CDG" and "song.cdg").
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The matching names (without folder) in `folder`; empty when the folder cannot be read.
std::vector<std::string> FindFiles(const std::string& folder, std::string_view mask);

// Joins a folder and a name with "/" (no second "/" after the root "/").
std::string JoinPath(const std::string& folder, const std::string& name);

// The file-name part of a path: the text after its last "/".
std::string FileNamePart(const std::string& path);

// The extension of a path: the text from its last "." when that dot lies after the
// last "/", else empty. Compared exactly by the callers (".mp3" is not ".MP3").
std::string Extension(const std::string& path);

// Whether a path names a zipped song: its extension is ".zip" in any case, as the
// library build lists "SONG.ZIP" beside "song.zip".
bool IsZipName(const std::string& path);

// Whether a path names a video song: its extension is ".mp4", ".m4v", ".mkv", ".webm",
// ".avi", ".mov" or ".mpg" in any case.
bool IsVideoSongName(const std::string& path);

// Deletes every ordinary file of `folder` (sub-folders and their contents stay; hidden
// files stay). Failed deletions are passed over. Returns the last name found, or empty.
std::string ClearOrdinaryFiles(const std::string& folder);

} // namespace lyrimo
