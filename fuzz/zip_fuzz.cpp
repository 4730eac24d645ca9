// The zip reader: the input is an archive. Every member is described (and a few indexes
// that are not members), then extracted by its safe name into a folder of its own; no
// name may lead out of that folder and nothing may be written beside it.

#include "fuzz_support.h"
#include "library/unzip.h"

#include <filesystem>

namespace {

using namespace lyrimo;

bool SafeName(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return false;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string_view step(name.data() + start, end - start);
        if (step.empty() || step == "." || step == ".." || step.find('\\') != std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& scratch = lyrimo::fuzz::ScratchFolder();
    const std::string archive = scratch + "/in.zip";
    const std::string out = scratch + "/out/";
    lyrimo::fuzz::WriteInput(archive, data, size);

    ZipHandle* zip = ZipOpenFile(archive);
    if (!zip) {
        FUZZ_CHECK(LastZipResult != ZipOk);
        return 0;
    }
    ZipEntryInfo info;
    FUZZ_CHECK(ZipGetEntry(zip, -1, info) == ZipOk);
    const int count = info.index;
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(ZipGetEntry(zip, count, info) == ZipBadArguments);
    FUZZ_CHECK(ZipGetEntry(zip, -2, info) == ZipBadArguments);
    FUZZ_CHECK(ZipExtractEntry(zip, count, out + "past-the-end") == ZipBadArguments);

    std::filesystem::create_directory(out);
    for (int i = 0; i < count; ++i) {
        if (ZipGetEntry(zip, i, info) != ZipOk)
            continue;
        FUZZ_CHECK(info.index == i);
        FUZZ_CHECK(info.name.size() <= ZipMaxNameLength);
        FUZZ_CHECK(info.name.empty() || SafeName(info.name.back() == '/' ? info.name.substr(0, info.name.size() - 1)
                                                                         : info.name));
        ZipExtractEntry(zip, i, out + info.name);
    }
    // Backwards once more: the reader moves to earlier members too.
    for (int i = count - 1; i >= 0 && i >= count - 4; --i)
        ZipGetEntry(zip, i, info);
    FUZZ_CHECK(ZipClose(zip) == ZipOk);

    FUZZ_CHECK(lyrimo::fuzz::OnlyUnder(scratch, "out", "in.zip"));
    std::error_code ec;
    // Read-only members come out without write bits; the folder is ours to empty.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(out, ec);
    return 0;
}
