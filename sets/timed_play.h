#pragma once
// The order in which timed play and the space bar take songs, with no window: the next
// set that has songs, and where the enqueued list goes on.

#include <cstddef>

#include "library/text_list.h"

namespace lyrimo {

// The ten sets as the window holds them: sets[1] .. sets[10] (sets[0] is not used).
using SetLists = StringList[11];

// The first set after `current` that has entries; after the highest such set the lowest
// one (which can be `current` itself, so a lone set starts over); 10 when no set has any.
int NextNonEmptySet(const SetLists& sets, int current);

// The position in the enqueued list of `count` files that the next file is taken from:
// `position`, or 0 once it has run past the end (the list starts over).
int NextEnqueuedPosition(std::size_t count, int position);

} // namespace lyrimo
