// FilterSongName: the input is a display name. The rewritten name holds the same bytes
// (it only moves the part after the second "-" to the front), and a name with fewer than
// two "-" or ending in its second one stays as it is.

#include "fuzz_support.h"
#include "library/library_build.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string filtered = lyrimo::FilterSongName(name);
    FUZZ_CHECK(filtered.size() == name.size());
    std::string a(name), b(filtered);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    FUZZ_CHECK(a == b);
    if (std::count(name.begin(), name.end(), '-') < 2)
        FUZZ_CHECK(filtered == name);
    // A name that changed was turned at its second "-", which now ends it.
    if (filtered != name)
        FUZZ_CHECK(filtered.back() == '-');
    return 0;
}
