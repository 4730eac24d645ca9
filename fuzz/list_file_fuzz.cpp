// The list files: the input is the text of a list file. Reading it from memory and from
// the disk (as strings and as one block) gives the same lines; writing them and reading
// them back gives them again. The rest of the input then drives edits of a compact list
// and of copies that share it, against a plain vector of strings.

#include "fuzz_support.h"
#include "library/list_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using namespace lyrimo;

// Whether `a` holds the `size` bytes at `b`, in the harness's own untraced loop: through
// the standard library's comparison every line would cost traced calls and a memcmp
// whose arguments the fuzzer records.
FUZZ_CHECK_LOOP bool Equal(std::string_view a, const char* b, std::size_t size)
{
    if (a.size() != size)
        return false;
    const char* p = a.data();
    bool differ = false;
    for (std::size_t k = 0; k < size; ++k)
        differ |= p[k] != b[k];
    return !differ;
}

// Line by line; with `whole`, also as the strings it makes (a copy of every line, so the
// edits below ask for it only of the list a step changed).
FUZZ_CHECK_LOOP bool Same(const TextList& list, const StringList& model, bool whole = true)
{
    const std::size_t n = model.size();
    if (list.size() != n)
        return false;
    const std::string* lines = model.data();
    for (std::size_t i = 0; i < n; ++i)
        if (!Equal(list[i], lines[i].data(), lines[i].size()))
            return false;
    if (!whole)
        return true;
    const StringList strings = list.ToStrings();
    if (strings.size() != n)
        return false;
    const std::string* made = strings.data();
    for (std::size_t i = 0; i < n; ++i)
        if (!Equal(made[i], lines[i].data(), lines[i].size()))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const StringList lines = SplitListText(text);
    for (const std::string& line : lines)
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    FUZZ_CHECK(SplitListText(JoinListText(lines)) == lines);

    const std::string& scratch = lyrimo::fuzz::ScratchFolder();
    const std::string path = scratch + "/list.dat";
    lyrimo::fuzz::WriteInput(path, data, size);
    StringList loaded{"left alone on failure"};
    FUZZ_CHECK(LoadListFile(path, loaded).ok);
    FUZZ_CHECK(loaded == lines);
    TextList block;
    FUZZ_CHECK(LoadListFile(path, block).ok);
    FUZZ_CHECK(Same(block, lines));

    const std::string saved = scratch + "/saved.dat";
    FUZZ_CHECK(SaveListFile(saved, block).ok);
    std::ifstream in(saved, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    FUZZ_CHECK(written == JoinListText(lines));

    // Edits: each input byte is one step on `list` or on a copy of it; the copies must
    // never see each other's changes.
    TextList list = block;
    StringList model = lines;
    TextList copy = list;
    StringList copyModel = model;
    std::size_t pick = 0;
    for (std::size_t step = 0; step < std::min<std::size_t>(size, 256); ++step) {
        const std::uint8_t b = data[step];
        const std::string line(text.substr(step, b % 8));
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
        FUZZ_CHECK(Same(list, model, b % 6 != 4));
        FUZZ_CHECK(Same(copy, copyModel, b % 6 == 4));
        FUZZ_CHECK(Same(block, lines, false));
    }
    FUZZ_CHECK(Same(list, model) && Same(copy, copyModel) && Same(block, lines));
    FUZZ_CHECK((list == copy) == (model == copyModel));
    return 0;
}
