#pragma once
// The order in which timed play and the space bar take songs, with no window: the next
// set that has songs, and where the enqueued list goes on.

#include <algorithm>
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

// How many entries the ten sets hold together: one round of timed play through them.
std::size_t EntryCount(const SetLists& sets);

// The ticks of timed play in a row that could not start their song. Each such tick
// passes over its entry, so once as many have failed as a round has entries, every
// entry has been tried and nothing is playable.
class FailedTicks {
public:
    // A song started, or timed play was switched on or off: the count starts again.
    void Reset() { count_ = 0; }
    // One more tick could not start its song; true when a whole round of `round`
    // entries (at least one) has now failed.
    bool Failed(std::size_t round) {
        ++count_;
        return count_ >= std::max<std::size_t>(round, 1);
    }

private:
    std::size_t count_ = 0;
};

} // namespace lyrimo
