// Extracting a zipped song: the input is the archive. The song it finds lies in the
// extraction folder, and nothing is written outside the application folder.

#include "fuzz_support.h"
#include "library/unzip_song.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& scratch = lyrimo::fuzz::ScratchFolder();
    const std::string archive = scratch + "/song.zip";
    const std::string appDir = scratch + "/app/";
    lyrimo::fuzz::WriteInput(archive, data, size);
    std::filesystem::create_directory(appDir);

    const lyrimo::UnzipSongResult result = lyrimo::UnzipSong(archive, appDir, "before.mp3");
    const std::string folder = appDir + "ziptmp/";
    if (!result.songPath.empty()) {
        FUZZ_CHECK(result.songPath.compare(0, folder.size(), folder) == 0);
        FUZZ_CHECK(result.songPath.find('/', folder.size()) == std::string::npos);
    }
    FUZZ_CHECK(result.waited || !result.songPath.empty());
    FUZZ_CHECK(lyrimo::fuzz::OnlyUnder(scratch, "app", "song.zip"));
    FUZZ_CHECK(lyrimo::fuzz::OnlyUnder(appDir, "ziptmp", ""));

    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(appDir, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(appDir, ec);
    return 0;
}
