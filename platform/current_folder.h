#pragma once
// The process's current folder.
//
// Several handlers change the current folder on purpose (the library build, extraction,
// the folder list) and later steps rely on it. Every such change goes through this
// module so that it is visible in the code. Paths are byte strings.

#include <string>

namespace lyrimo::current_folder {

// The current folder as an absolute path without a trailing "/" (except "/" itself).
std::string get();

// Makes `path` (absolute, or relative to the current folder) the current folder.
// Returns false, and leaves the current folder as it was, when that fails.
bool change(const std::string& path);

} // namespace lyrimo::current_folder
