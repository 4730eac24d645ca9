// The list files: the input is the text of a list file. Reading it from memory and from
// the disk (as strings and as one block) gives the same lines; writing them and reading
// them back gives them again. The rest of the input then drives edits of a compact list
// and of copies that share it, against a plain vector of lines (views of text the harness
// owns: the lines read from memory and the input itself).

#include "fuzz_support.h"
#include "library/list_file.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace lyrimo;

using Lines = std::vector<std::string_view>;

// The harness's own check loops go untraced by libFuzzer and unchecked by UBSan; ASan
// keeps checking them, as it does the list's functions they call, so that those can be
// inlined into them (a function is inlined only into one that ASan treats alike).
#if defined(__clang__)
#define LIST_CHECK_LOOP __attribute__((no_sanitize("coverage", "undefined")))
#else
#define LIST_CHECK_LOOP
#endif

// Whether `a` holds the `size` bytes at `b`, in the harness's own untraced loop: through
// the standard library's comparison every line would cost traced calls and a memcmp
// whose arguments the fuzzer records.
LIST_CHECK_LOOP bool Equal(std::string_view a, const char* b, std::size_t size)
{
    if (a.size() != size)
        return false;
    const char* p = a.data();
    bool differ = false;
    for (std::size_t k = 0; k < size; ++k)
        differ |= p[k] != b[k];
    return !differ;
}

// Line by line through the iterators, the index giving the same rows; with `strings`,
// also as the strings it makes. Every step of the edits checks the lines: the copy into
// strings (a string per line, which costs more than the rest of a step) is checked as the
// lists are loaded and when their edits end.
LIST_CHECK_LOOP bool Same(const TextList& list, const Lines& model, bool strings = false)
{
    const std::size_t n = model.size();
    if (list.size() != n)
        return false;
    const std::string_view* lines = model.data();
    const std::string_view* rows = list.begin();
    if (list.end() - rows != std::ptrdiff_t(n))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (&list[i] != rows + i || !Equal(rows[i], lines[i].data(), lines[i].size()))
            return false;
    if (!strings)
        return true;
    const StringList made = list.ToStrings();
    if (made.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!Equal(made[i], lines[i].data(), lines[i].size()))
            return false;
    return true;
}

// The scratch files, named at the first input: the input is written over the same file
// through a descriptor kept open (truncated, then written from the start). Nothing else
// is kept from input to input: libFuzzer runs a leak check after every input that
// allocates more than it frees, which costs more than the input.
struct Scratch {
    std::string input;
    std::string saved;
    int inputFd = -1;
};

Scratch& TheScratch()
{
    static Scratch scratch = [] {
        Scratch s;
        const std::string& folder = lyrimo::fuzz::ScratchFolder();
        s.input = folder + "/list.dat";
        s.saved = folder + "/saved.dat";
        s.inputFd = ::open(s.input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        FUZZ_CHECK(s.inputFd >= 0);
        return s;
    }();
    return scratch;
}

void WriteInput(Scratch& s, const std::uint8_t* data, std::size_t size)
{
    FUZZ_CHECK(::ftruncate(s.inputFd, 0) == 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(s.inputFd, data + done, size - done, off_t(done));
        FUZZ_CHECK(n > 0);
        done += std::size_t(n);
    }
}

// The whole of file `path` (which nothing else writes).
std::string ReadBack(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    struct stat st {};
    FUZZ_CHECK(::fstat(fd, &st) == 0);
    out.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        FUZZ_CHECK(n > 0);
        done += std::size_t(n);
    }
    ::close(fd);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const StringList lines = SplitListText(text);
    for (const std::string& line : lines)
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    const std::string joined = JoinListText(lines);
    FUZZ_CHECK(SplitListText(joined) == lines);

    Scratch& scratch = TheScratch();
    WriteInput(scratch, data, size);
    StringList loaded{"left alone on failure"};
    FUZZ_CHECK(LoadListFile(scratch.input, loaded).ok);
    FUZZ_CHECK(loaded == lines);
    TextList block;
    FUZZ_CHECK(LoadListFile(scratch.input, block).ok);
    const Lines blockModel(lines.begin(), lines.end());
    FUZZ_CHECK(Same(block, blockModel, true));

    FUZZ_CHECK(SaveListFile(scratch.saved, block).ok);
    FUZZ_CHECK(ReadBack(scratch.saved) == joined);

    // Edits: each input byte is one step on `list` or on a copy of it; the copies must
    // never see each other's changes.
    TextList list = block;
    Lines model = blockModel;
    TextList copy = list;
    Lines copyModel = model;
    std::size_t pick = 0;
    for (std::size_t step = 0; step < std::min<std::size_t>(size, 256); ++step) {
        const std::uint8_t b = data[step];
        const std::string_view line = text.substr(step, b % 8);
        pick = (pick * 31 + b) % (model.size() + 1);
        switch (b % 6) {
        case 0:
            list.push_back(line);
            model.push_back(line);
            break;
        case 1:
            list.insert(pick, line);
            model.insert(model.begin() + std::ptrdiff_t(pick), line);
            break;
        case 2:
            if (pick < model.size()) {
                list.erase(pick);
                model.erase(model.begin() + std::ptrdiff_t(pick));
            }
            break;
        case 3:
            if (pick < model.size()) {
                list.Set(pick, line);
                model[pick] = line;
            }
            break;
        case 4:
            copy = list;
            copyModel = model;
            break;
        default:
            if (b & 0x80) {
                list.clear();
                model.clear();
            }
            break;
        }
        FUZZ_CHECK(Same(list, model));
        FUZZ_CHECK(Same(copy, copyModel));
        FUZZ_CHECK(Same(block, blockModel));
    }
    FUZZ_CHECK(Same(list, model, true) && Same(copy, copyModel, true) && Same(block, blockModel, true));
    FUZZ_CHECK((list == copy) == (model == copyModel));
    return 0;
}
