// Stands in for Lyrimo when a test launches a launcher: writes its arguments and the
// folder it was started in, each ended by a zero byte, to the file named by
// LYRIMO_LAUNCH_REPORT (written beside it and renamed, so a reader sees all or nothing).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* report = std::getenv("LYRIMO_LAUNCH_REPORT");
    if (!report) return 2;
    std::string text;
    for (int i = 0; i < argc; ++i) text.append(argv[i]).push_back('\0');
    char* folder = ::getcwd(nullptr, 0);
    text.append(folder ? folder : "(no folder)").push_back('\0');
    std::free(folder);
    const std::string partial = std::string(report) + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f) return 3;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) return 4;
    return std::rename(partial.c_str(), report) == 0 ? 0 : 5;
}
