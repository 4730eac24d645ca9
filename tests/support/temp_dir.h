/*
 * Creates a uniquely named folder in the constructor and deletes it in the destructor, so files
 * under it last only as long as the TempDir object; the free functions write and read whole files
 * as raw bytes.
 */
#pragma once
// A temporary folder for one test, removed with everything in it at the end.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lyrimo::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lyrimo-test-XXXXXX").string();
        // mkdtemp replaces the X's inside tmpl's own buffer, so path_ is copied from it only after
        // the call succeeds.
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        path_ = tmpl;
    }
    ~TempDir() {
        // Errors go into ec because an exception leaving a destructor would end the test program.
        std::error_code ec;
        // Give back write permission first so read-only fixtures can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would hold the same path, and whichever object died first would delete the other's
    // folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, just as an empty file does.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace lyrimo::test
