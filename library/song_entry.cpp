/*
 * Cuts entry lines into fields, converts fields to numbers and builds new lines. ReadEntryFields
 * returns raw text that ParseWholeNumber can convert; malformed text shows up as fewer fields or
 * an empty optional, not as an exception. The two builders write the fields in the order the
 * reader returns them. IndexField picks out just the first field, as text and without the scan
 * limit.
 */
#include "library/song_entry.h"

#include <climits>

#include "library/dir_search.h"

namespace lyrimo {

std::vector<std::string> ReadEntryFields(std::string_view entry) {
    std::vector<std::string> fields;
    const std::size_t length = entry.size();
    const std::size_t scan = std::min(length, kEntryScanLimit);
    std::size_t i = entry.substr(0, scan).find('~');
    while (i != std::string_view::npos && fields.size() < 4) {
        const std::size_t start = i + 1;
        // A "~" at the very end opens an empty field: "a~5~" gives "5" and "".
        std::size_t end = start < length ? entry.find('~', start) : std::string_view::npos;
        if (end == std::string_view::npos) end = length;
        if (end > kEntryScanLimit - 1) break; // the field runs on past position 999
        fields.emplace_back(entry.substr(start, end - start));
        // The "~" that closes this field also opens the next, so the loop continues on it, not
        // after it.
        i = end < length ? end : std::string_view::npos;
    }
    return fields;
}

std::optional<int> ParseWholeNumber(std::string_view text) {
    // Cut to its first 99 characters, a field such as 97 zeros and "123" would read as
    // another number (12); a field too long to hold is not converted at all.
    if (text.size() > kMaxFieldLength) return std::nullopt;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text, blanks alone and a lone sign all end here.
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // One past INT_MAX may pass, since the sign is applied later: "-2147483648" needs it,
        // while "2147483648" fails the final range check. Leaving early also keeps long digit runs
        // from overflowing value.
        if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::string NotAnIntegerMessage(std::string_view text) {
    std::string message;
    message.reserve(text.size() + 32);
    message.append(1, '\'').append(text).append("' is not a valid integer value");
    return message;
}

std::string ListIndexMessage(long long index) {
    return "List index out of bounds (" + std::to_string(index) + ")";
}

std::string MakeNewEntry(std::string_view displayName, int index) {
    return std::string(displayName) + "~" + std::to_string(index) + "~0~0~0";
}

std::string MakeSavedEntry(const std::string& songPath, int index, int startCue, int endCue,
                           int volume) {
    return FileNamePart(songPath) + "~" + std::to_string(index) + "~" +
           std::to_string(startCue) + "~" + std::to_string(endCue) + "~" +
           std::to_string(volume);
}

std::optional<std::string> IndexField(std::string_view line) {
    const auto first = line.find('~');
    if (first == std::string_view::npos) return std::nullopt;
    // For "Song~12~0~0~0", first is 4 and next is 7, so 7 - 4 - 1 = 2 characters are taken.
    const auto next = line.find('~', first + 1);
    return std::string(line.substr(first + 1, next == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : next - first - 1));
}

} // namespace lyrimo
