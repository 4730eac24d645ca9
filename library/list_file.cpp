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
    // An empty view may have no text at all (a null pointer), which memchr must not see.
    if (text.empty()) return;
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

bool WriteAll(SaveFileSystem& fs, int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const long put = fs.Write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The file-creation mask, read once as the process starts (static initialisation, before
// any thread): reading it means setting it, which must never happen while other threads
// may create files.
const mode_t kCreationMask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// A replaced list keeps its mode; a new one gets the mode of any newly created file
// (the temporary file is made with 0600).
mode_t NewFileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    return 0666 & ~kCreationMask;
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
    return SaveListFile(path, lines, SaveFileSystem::System());
}

ListFileResult SaveListFile(const std::string& path, const TextList& lines, SaveFileSystem& fs) {
    const ListFileResult failed{false, "Cannot create file " + path};
    std::string tmp = path + ".XXXXXX";
    const int fd = fs.CreateTemporary(tmp);
    if (fd < 0) return failed;
    ::fchmod(fd, NewFileMode(path));
    const bool written = WriteAll(fs, fd, JoinListText(lines)) && fs.Flush(fd) == 0;
    if (fs.Close(fd) != 0 || !written || fs.Rename(tmp, path) != 0) {
        ::unlink(tmp.c_str());
        return failed;
    }
    return {};
}

int SaveFileSystem::CreateTemporary(std::string& pathTemplate) { return ::mkstemp(pathTemplate.data()); }
long SaveFileSystem::Write(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int SaveFileSystem::Flush(int fd) { return ::fsync(fd); }
int SaveFileSystem::Close(int fd) { return ::close(fd); }
int SaveFileSystem::Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

SaveFileSystem& SaveFileSystem::System() {
    static SaveFileSystem system;
    return system;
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
