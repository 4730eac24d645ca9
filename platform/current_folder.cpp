/*
 * Reads and changes the process-wide current folder through the POSIX calls.
 */
#include "platform/current_folder.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace lyrimo::current_folder {

std::string get() {
    std::vector<char> buf(PATH_MAX);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // ERANGE means the buffer was too small, so it doubles; other errors give an empty string.
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

bool change(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

} // namespace lyrimo::current_folder
