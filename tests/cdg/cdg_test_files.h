#pragma once
// Small helpers for the CD+G tests that need files: running a program with its output
// captured (the temporary folder is support/temp_dir.h).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace lyrimo::test {

struct CommandResult {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string output; // stdout and stderr together
};

// Runs a shell command line; the caller quotes its arguments.
inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

inline std::string BinaryDir() {
    const char* dir = std::getenv("LYRIMO_BINARY_DIR");
    return dir ? dir : ".";
}

} // namespace lyrimo::test
