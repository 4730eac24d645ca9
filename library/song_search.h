#pragma once
// The song search: library entries that contain a text, ignoring the case of a to z.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "library/list_file.h"

namespace lyrimo {

// The search text holds at most this many characters.
inline constexpr std::size_t kMaxSearchLength = 99;

// The text as searched: letters a to z turned into A to Z (nothing else changes), cut to
// kMaxSearchLength bytes, and further back to the start of a UTF-8 character that the
// cut would split.
std::string SearchText(std::string_view text);

// The entries of `aliasList` that contain SearchText(text), with a to z folded, as one
// run of characters anywhere (fields included); each entry at most once, unchanged, in
// list order. An empty text finds nothing.
StringList SearchLibrary(const TextList& aliasList, std::string_view text);

// The same search, giving the positions in `aliasList` of the entries found, in order.
std::vector<std::size_t> SearchLibraryIndexes(const TextList& aliasList, std::string_view text);

} // namespace lyrimo
