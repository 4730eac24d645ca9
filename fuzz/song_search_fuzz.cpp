// The song search: the input is a search text, a NUL byte, then the text of a library.
// The entries found are exactly those a plain search with a to z folded finds, in list
// order, and both forms of the search agree.

#include "fuzz_support.h"
#include "library/list_file.h"
#include "library/song_search.h"

#include <cstring>

namespace {

std::string Fold(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lyrimo;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    const std::string_view library = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    const std::string needle = SearchText(text);
    FUZZ_CHECK(needle.size() <= kMaxSearchLength);
    FUZZ_CHECK(needle == Fold(text.substr(0, needle.size())));

    const TextList aliasList(SplitListText(library));
    const std::vector<std::size_t> indexes = SearchLibraryIndexes(aliasList, text);
    const StringList found = SearchLibrary(aliasList, text);
    FUZZ_CHECK(found.size() == indexes.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < aliasList.size(); ++i) {
        const bool match = !needle.empty() && Fold(aliasList[i]).find(needle) != std::string::npos;
        const bool reported = next < indexes.size() && indexes[next] == i;
        FUZZ_CHECK(match == reported);
        if (reported)
            FUZZ_CHECK(found[next++] == aliasList[i]);
    }
    FUZZ_CHECK(next == indexes.size());
    return 0;
}
