/*
 * Picks the folder to work in from the command line and the environment values passed in, then
 * makes that folder and changes into it. The functions up to ChooseStartFolder only look at their
 * arguments; EnterStartFolder alone touches the file system. An empty string stands for staying in
 * the current folder, and EnterStartFolder accepts it as success.
 */
#include "platform/start_folder.h"

#include "platform/current_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace lyrimo {

bool StartedFromMenu(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kFromMenuOption) == 0)
            return true;
    return false;
}

std::optional<std::string> FolderOnCommandLine(int argc, const char* const* argv) {
    const std::size_t length = std::strlen(kFolderOption);
    std::optional<std::string> folder;
    // The loop runs on after a match, so "--folder=/a --folder=/b" gives "/b".
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kFolderOption, length) == 0)
            folder = argv[i] + length;
    return folder;
}

std::string ChooseStartFolder(const std::optional<std::string>& folderOption, bool fromMenu,
                              const char* lyrimoHome, const char* home) {
    if (folderOption && !folderOption->empty())
        return *folderOption;
    if (lyrimoHome && *lyrimoHome)
        return lyrimoHome;
    if (!fromMenu)
        return {};
    if (!home || !*home)
        return {};
    std::string folder = home;
    if (folder.back() != '/')
        folder += '/';
    return folder + "Lyrimo";
}

namespace {

// mkdir -p: every missing folder of the path, parents first.
bool MakeFolders(const std::string& folder, std::string& error) {
    // The search starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b", where
    // find returns npos and substr takes the whole path.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return false;
        }
        if (end == std::string::npos)
            return true;
    }
}

} // namespace

bool EnterStartFolder(const std::string& folder, std::string& error) {
    if (folder.empty())
        return true;
    if (!MakeFolders(folder, error))
        return false;
    if (!current_folder::change(folder)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace lyrimo
