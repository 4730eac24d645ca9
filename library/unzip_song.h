#pragma once
// Extracting a zipped song into the extraction folder "ziptmp" of the application
// folder, so the player can open its ".mp3" with the ".cdg" beside it.

#include <string>

namespace lyrimo {

class ZipOutput;

struct UnzipSongResult {
    // AppDir + "ziptmp/" + the first ".mp3" name in the extraction folder (sorted as
    // the directory search sorts); empty when the folder holds no ".mp3", so the
    // caller finds no file to play.
    std::string songPath;
    // The name the last directory search left: the first ".cdg" name; else, without a
    // ".cdg", the ".mp3" name; else the last name the emptying of the folder found;
    // else `foundNameBefore`.
    std::string foundName;
    // True when the folder did not hold both an ".mp3" and a ".cdg" after the
    // extraction: the window then shows "Unzipping" in Label3. Extraction is
    // synchronous, so the check runs once and nothing is slept.
    bool waited = false;
};

// Empties AppDir + "ziptmp" of its ordinary files, extracts every member of the archive
// `zipPath` into it (members that cannot be extracted are passed over; an archive that
// cannot be opened gives no members) and looks for the song's files there.
// `appDir` ends in "/". The current folder is neither used nor changed. A member whose
// writing fails (a full disk) leaves no file behind. `output`: where the members are
// written, the system's when null.
UnzipSongResult UnzipSong(const std::string& zipPath, const std::string& appDir,
                          const std::string& foundNameBefore = {}, ZipOutput* output = nullptr);

// Writes the ".mp3" the player would play from the archive `zipPath` (the first of its
// top-level ".mp3" members in the directory search's order) into `folder` (which must
// exist), for reading the song's sound while "ziptmp" is left to the player. Touches
// neither "ziptmp", nor the current folder, nor LastZipResult, so it may run on any
// thread. Returns the written file's path; empty when the archive has no such member
// or it cannot be written.
std::string ExtractSongSound(const std::string& zipPath, const std::string& folder);

} // namespace lyrimo
