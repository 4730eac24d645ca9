#pragma once
// The library's sort order: case-insensitive, locale-aware order of the whole entry text.
//
// Entries are compared as a word sort does: first with spaces and punctuation passed over,
// then (on a tie) with them weighed, then by bytes, so "co-op" and "coop" sit together and
// the order is total. Passing over spaces and dots puts "Lovely" before "Love Me Do" and
// "Songbird.mp3" before "Song.mp3". Entries are bytes (UTF-8, single-byte or invalid
// text); they are decoded as UTF-8 for comparison only and never changed.

#include <string>
#include <string_view>

#include "library/list_file.h"

namespace lyrimo {

// The locale the sort uses: the system's collation locale (LC_ALL, LC_COLLATE, LANG),
// without its encoding, or "en_US" when that is unset, C or POSIX (a C-locale collator
// would compare code units).
std::string CollationLocaleName();

// Sorts `entries` in place in the library order of `localeName` (empty: CollationLocaleName()).
void SortAliasList(StringList& entries, std::string_view localeName = {});

} // namespace lyrimo
