#pragma once
// Song entries: the lines of the library ("alias.dat") and of the sets.
//
// An entry is a display name followed by four fields, each introduced by "~":
// the song's index in the path list, the start cue (ms), the end cue (ms) and the
// volume (0..255, 0 = none saved). The index is the song's identity.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lyrimo {

// Only the first 1000 characters of an entry are examined, and a field is read only
// when it ends (at the next "~" or at the end of the entry) at position 999 at the
// latest; the first field that runs on past that, and everything after it, is not read.
constexpr std::size_t kEntryScanLimit = 1000;
// A field holds at most this many characters; a longer one is no number.
constexpr std::size_t kMaxFieldLength = 99;

// The fields of an entry that are read, in order (at most the first four; later ones
// are ignored), each whole. The display name before the first "~" is skipped.
std::vector<std::string> ReadEntryFields(std::string_view entry);

// The platform's whole-number conversion of a field: optional leading blanks, an
// optional sign and decimal digits, within 32 bits, in at most kMaxFieldLength
// characters. Anything else fails; a longer field is never read as a part of itself.
std::optional<int> ParseWholeNumber(std::string_view text);

// "'<text>' is not a valid integer value"
std::string NotAnIntegerMessage(std::string_view text);
// "List index out of bounds (<index>)"
std::string ListIndexMessage(long long index);

// A new entry made by the library build: name~index~0~0~0.
std::string MakeNewEntry(std::string_view displayName, int index);

// A saved entry: the file-name part of `songPath`, then index, start, end and volume.
std::string MakeSavedEntry(const std::string& songPath, int index, int startCue, int endCue,
                           int volume);

// The index field of a set line for matching on Save: the text between the first "~" and
// the next "~" (or the end of the line). Empty optional when the line has no "~".
std::optional<std::string> IndexField(std::string_view line);

} // namespace lyrimo
