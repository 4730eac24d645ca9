/*
 * Works out where a dragged line lands, on plain lists and row numbers.
 */
#include "sets/set_edit.h"

#include <algorithm>

namespace lyrimo {

int TrackedRow(int pointerRow, int count) {
    if (count <= 0) return -1;
    return std::clamp(pointerRow, 0, count - 1);
}

int DropRow(int current, int count) {
    if (current < 0 || current >= count) return count;
    return current;
}

StringList DragLine(StringList lines, int from, int pointerRow) {
    if (from < 0 || static_cast<std::size_t>(from) >= lines.size()) return lines; // no drag starts
    std::string item = std::move(lines[static_cast<std::size_t>(from)]);
    lines.erase(lines.begin() + from);
    // Counted without the dragged line: with {a, b, c}, from 0 and pointer row 9, the row is
    // clamped to 1, giving {b, a, c}.
    const int count = static_cast<int>(lines.size());
    const int at = DropRow(TrackedRow(pointerRow, count), count);
    lines.insert(lines.begin() + at, std::move(item));
    return lines;
}

} // namespace lyrimo
