#include "library/list_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrimo {

namespace {

// Calls `line` for each line of `text` by the reading rules: a line ends at CR LF, at a
// lone CR or at a lone LF; a break at the very end adds no empty line; a NUL byte ends
// the text.
template <class Line>
void ForEachListLine(std::string_view text, Line&& line) {
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // The line ends at the first CR or LF; CR LF counts as one break.
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* stop = lf ? lf : end;
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(stop - p)));
        const char* brk = cr ? cr : stop;
        line(std::string_view(p, std::size_t(brk - p)));
        if (brk == end) break;
        p = brk + 1;
        if (*brk == '\r' && p < end && *p == '\n') ++p;
    }
}

std::size_t CountListLines(std::string_view text) {
    std::size_t n = 0;
    ForEachListLine(text, [&n](std::string_view) { ++n; });
    return n;
}

} // namespace

StringList SplitListText(std::string_view text) {
    StringList lines;
    lines.reserve(CountListLines(text));
    ForEachListLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string JoinListText(const TextList& lines) {
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

namespace {

bool ReadWholeFile(const std::string& path, TextBlock& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // One byte more than the file holds, so that the read that meets its end has room; a
    // file that grows meanwhile is read to its new end.
    TextBlock data(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == data.size()) data.resize(data.size() * 2);
        const ssize_t got = ::read(fd, data.data() + done, data.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    data.resize(done);
    out = std::move(data);
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

mode_t NewFileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

ListFileResult LoadListFile(const std::string& path, StringList& lines) {
    TextBlock text;
    if (!ReadWholeFile(path, text)) return {false, "Cannot open file " + path};
    lines = SplitListText(std::string_view(text.data(), text.size()));
    return {};
}

ListFileResult LoadListFile(const std::string& path, TextList& lines) {
    auto text = std::make_shared<TextBlock>();
    if (!ReadWholeFile(path, *text)) return {false, "Cannot open file " + path};
    const std::string_view view(text->data(), text->size());
    TextRows rows;
    rows.reserve(CountListLines(view));
    ForEachListLine(view, [&rows](std::string_view line) { rows.push_back(line); });
    lines = TextList(std::move(text), std::move(rows));
    return {};
}

ListFileResult SaveListFile(const std::string& path, const TextList& lines) {
    const ListFileResult failed{false, "Cannot create file " + path};
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return failed;
    ::fchmod(fd, NewFileMode(path));
    const bool written = WriteAll(fd, JoinListText(lines)) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return failed;
    }
    return {};
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace lyrimo
