#pragma once
// Small helpers shared by the fuzz harnesses: a private scratch folder per process, the
// input written to a file, and a check that stops the run with a message (a failed check
// is a finding like a crash).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace lyrimo::fuzz {

// Marks a harness's own check loop (over every pixel, every line): libFuzzer does not
// trace it, ASan does not check its reads and UBSan not its index arithmetic, or the
// check would cost more than the code it checks. The functions it calls keep theirs
// (unless inlined into it).
#if defined(__clang__)
#define FUZZ_CHECK_LOOP __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define FUZZ_CHECK_LOOP
#endif

// Stops the process (so the fuzzer keeps the input) when `condition` is false.
#define FUZZ_CHECK(condition)                                                                 \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

// A folder of this process's own under $TMPDIR (or /tmp), made once and removed at exit.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lyrimo-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return pattern;
    }();
    return folder;
}

// Writes `size` bytes to `path`, replacing it.
inline void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += std::size_t(n);
    }
    ::close(fd);
}

// Whether folder `top` holds nothing but `allowedChild` and `allowedFile`: a harness
// checks with it that nothing was written beside the folder it extracts into.
inline bool OnlyUnder(const std::string& top, const std::string& allowedChild, const std::string& allowedFile)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(top, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != allowedChild && name != allowedFile)
            return false;
    }
    return true;
}

} // namespace lyrimo::fuzz
