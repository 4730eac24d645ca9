// The song-entry parser: the input is one entry line. Its fields are read as the
// library and the sets read them; whatever reads as a number reads the same once
// written back; a saved entry made from the input reads back as the numbers it holds.

#include "fuzz_support.h"
#include "library/song_entry.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace lyrimo;
    const std::string_view entry(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> fields = ReadEntryFields(entry);
    FUZZ_CHECK(fields.size() <= 4);
    for (const std::string& field : fields) {
        FUZZ_CHECK(field.find('~') == std::string::npos);
        FUZZ_CHECK(field.size() < kEntryScanLimit);
        if (const auto value = ParseWholeNumber(field)) {
            FUZZ_CHECK(field.size() <= kMaxFieldLength);
            FUZZ_CHECK(ParseWholeNumber(std::to_string(*value)) == value);
        } else {
            FUZZ_CHECK(NotAnIntegerMessage(field) == "'" + field + "' is not a valid integer value");
        }
    }
    if (const auto value = ParseWholeNumber(entry))
        FUZZ_CHECK(ParseWholeNumber(std::to_string(*value)) == value);

    const auto index = IndexField(entry);
    FUZZ_CHECK(index.has_value() == (entry.find('~') != std::string_view::npos));
    if (index && !fields.empty())
        FUZZ_CHECK(*index == fields[0]);

    // A saved entry: the file-name part of the input as the song, four numbers from it.
    int numbers[4] = {};
    for (std::size_t i = 0; i < 16 && i < size; ++i)
        numbers[i / 4] = int(unsigned(numbers[i / 4]) << 8 | data[i]);
    const std::string path(entry);
    const std::string saved = MakeSavedEntry(path, numbers[0], numbers[1], numbers[2], numbers[3]);
    if (path.find('~') == std::string::npos && saved.size() < kEntryScanLimit) {
        const std::vector<std::string> back = ReadEntryFields(saved);
        FUZZ_CHECK(back.size() == 4);
        for (int i = 0; i < 4; ++i)
            FUZZ_CHECK(ParseWholeNumber(back[std::size_t(i)]) == numbers[i]);
    }
    FUZZ_CHECK(ListIndexMessage(numbers[0]) == "List index out of bounds (" + std::to_string(numbers[0]) + ")");
    return 0;
}
