// Which set timed play and the space bar go on with, and where the enqueued list goes on.

#include <gtest/gtest.h>
#include <initializer_list>

#include "sets/timed_play.h"

using namespace lyrimo;

namespace {

struct Case {
    std::initializer_list<int> withEntries;
    int current;
    int expected;
};

} // namespace

TEST(NextNonEmptySet, TheSetAfterTheCurrentOneThatHasEntriesWrappingToTheLowest) {
    const Case cases[] = {
        {{1, 2}, 1, 2},
        {{1, 2}, 2, 1},
        {{3}, 3, 3}, // a lone set starts over
        {{2, 7}, 5, 7},
        {{2, 7}, 9, 2},
        {{10}, 10, 10},
        {{1, 10}, 10, 1},
        {{}, 1, 10}, // no set has entries
        {{}, 5, 10},
        {{}, 10, 10},
    };
    for (const Case& c : cases) {
        SetLists sets;
        for (int n : c.withEntries) sets[n] = {"Song.mp3~0~0~0~0"};
        sets[0] = {"not a set"}; // never looked at
        EXPECT_EQ(NextNonEmptySet(sets, c.current), c.expected) << "current " << c.current;
    }
}

TEST(NextEnqueuedPosition, StartsOverPastTheEnd) {
    EXPECT_EQ(NextEnqueuedPosition(3, 0), 0);
    EXPECT_EQ(NextEnqueuedPosition(3, 2), 2);
    EXPECT_EQ(NextEnqueuedPosition(3, 3), 0);
    EXPECT_EQ(NextEnqueuedPosition(3, 7), 0);
    EXPECT_EQ(NextEnqueuedPosition(0, 0), 0);
}
