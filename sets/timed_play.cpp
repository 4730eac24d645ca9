/*
 * Picks the next set or enqueued position from the values passed in, changing none of them.
 */
#include "sets/timed_play.h"

namespace lyrimo {

int NextNonEmptySet(const SetLists& sets, int current) {
    for (int k = current + 1; k <= 10; ++k)
        if (k >= 1 && !sets[k].empty()) return k;
    // Starts again at 1 and can reach `current`: with only set 3 filled, 3 follows 3.
    for (int k = 1; k <= 10; ++k)
        if (!sets[k].empty()) return k;
    return 10;
}

int NextEnqueuedPosition(std::size_t count, int position) {
    return position < 0 || static_cast<std::size_t>(position) >= count ? 0 : position;
}

std::size_t EntryCount(const SetLists& sets) {
    std::size_t count = 0;
    for (int k = 1; k <= 10; ++k) count += sets[k].size();
    return count;
}

} // namespace lyrimo
