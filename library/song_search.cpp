#include "library/song_search.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lyrimo {
namespace {

inline char FoldAZ(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

// Whether `needle` (already folded) starts at `at` in `hay` once a to z are folded.
inline bool FoldedEqualAt(const char* at, const std::string& needle) {
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (FoldAZ(at[k]) != needle[k]) return false;
    return true;
}

#ifdef __SSE2__
// a to z -> A to Z in 16 bytes at once (bytes from 0x80 up compare as negative: untouched).
inline __m128i FoldAZ16(__m128i v) {
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
    return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
}
#endif

// Whether the folded `needle` occurs in `hay` with a to z folded. The entry is not copied:
// 16 starts at a time are checked for the needle's first and last bytes, and only those
// candidates are compared in full.
bool ContainsFolded(std::string_view hay, const std::string& needle) {
    const std::size_t n = needle.size();
    if (hay.size() < n) return false;
    const std::size_t starts = hay.size() - n + 1; // possible starts: 0 .. starts - 1
    const char* p = hay.data();
    std::size_t i = 0;
#ifdef __SSE2__
    if (n >= 2 && starts >= 16) {
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i lastByte = _mm_set1_epi8(needle[n - 1]);
        // Candidates among the starts at..at+15 whose bit is set in `keep`.
        const auto block = [&](std::size_t at, unsigned keep) {
            const __m128i a = FoldAZ16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
            const __m128i b = FoldAZ16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + n - 1)));
            unsigned mask = keep & unsigned(_mm_movemask_epi8(
                                       _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte))));
            while (mask) {
                if (FoldedEqualAt(p + at + std::size_t(__builtin_ctz(mask)), needle)) return true;
                mask &= mask - 1;
            }
            return false;
        };
        for (; i + 16 <= starts; i += 16)
            if (block(i, 0xFFFFu)) return true;
        // The remaining starts: one more block ending at the last start, without the
        // starts already checked.
        if (i < starts) {
            const std::size_t at = starts - 16;
            return block(at, 0xFFFFu & ~((1u << (i - at)) - 1u));
        }
        return false;
    }
#endif
    for (; i < starts; ++i)
        if (FoldAZ(p[i]) == needle[0] && FoldedEqualAt(p + i, needle)) return true;
    return false;
}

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

std::vector<std::size_t> SearchLibraryIndexes(const TextList& aliasList, std::string_view text) {
    std::vector<std::size_t> found;
    const std::string needle = SearchText(text);
    if (needle.empty()) return found;
    // The entries' text lies wherever the allocator put it: ask for the text of an entry
    // a few places ahead while this one is searched.
    constexpr std::size_t kAhead = 8;
    const std::size_t count = aliasList.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(aliasList[i + kAhead].data());
        if (ContainsFolded(aliasList[i], needle)) found.push_back(i);
    }
    return found;
}

StringList SearchLibrary(const TextList& aliasList, std::string_view text) {
    const std::vector<std::size_t> indexes = SearchLibraryIndexes(aliasList, text);
    StringList found;
    found.reserve(indexes.size());
    for (const std::size_t i : indexes) found.emplace_back(aliasList[i]);
    return found;
}

} // namespace lyrimo
