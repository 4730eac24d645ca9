#pragma once
// Rearranging a set by dragging one of its lines in a list box: the press takes the
// line out, the box's current item follows the pointer while the button is held, and
// the release puts the line back before the current item.

#include "library/text_list.h"

namespace lyrimo {

// The row a list box makes current while the button is held with the pointer over
// `pointerRow` (counted from the list's first line; negative above it, at or past
// `count` below the last line): the nearest line, as a list box keeps its last or first
// line current when the pointer leaves it. -1 when the list has no line.
int TrackedRow(int pointerRow, int count);

// Where the dragged line goes back into a list of `count` lines (the list without it):
// before the current line, or at the end when there is none (`current` -1).
int DropRow(int current, int count);

// A whole drag: the line at `from` is pressed and the button released with the pointer
// over `pointerRow` of the list without that line. Returns the new order.
StringList DragLine(StringList lines, int from, int pointerRow);

} // namespace lyrimo
