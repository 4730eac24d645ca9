#include "library/song_search.h"

#include <algorithm>
#include <cstring>

namespace lyrimo {
namespace {

inline char FoldAZ(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

} // namespace

std::string SearchText(std::string_view text) {
    std::size_t n = std::min(text.size(), kMaxSearchLength);
    // Do not keep the first bytes of a UTF-8 character whose rest the cut drops.
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (n < text.size() && continuation(text[n])) {
        std::size_t kept = n; // start of the kept continuation bytes
        while (kept > 0 && n - kept < 3 && continuation(text[kept - 1])) --kept;
        if (kept > 0 && static_cast<unsigned char>(text[kept - 1]) >= 0xC0) n = kept - 1;
    }
    std::string out(text.substr(0, n));
    for (char& c : out) c = FoldAZ(c);
    return out;
}

StringList SearchLibrary(const StringList& aliasList, std::string_view text) {
    StringList found;
    const std::string needle = SearchText(text);
    if (needle.empty()) return found;
    std::string folded; // reused for every entry
    for (const auto& entry : aliasList) {
        if (entry.size() < needle.size()) continue;
        folded.resize(entry.size());
        for (std::size_t i = 0; i < entry.size(); ++i) folded[i] = FoldAZ(entry[i]);
        if (::memmem(folded.data(), folded.size(), needle.data(), needle.size())) found.push_back(entry);
    }
    return found;
}

} // namespace lyrimo
