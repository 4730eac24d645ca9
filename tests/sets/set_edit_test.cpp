// Where a dragged line of a set lands.

#include <gtest/gtest.h>

#include "sets/set_edit.h"

using namespace lyrimo;

TEST(DragLine, MovesThePressedLineBeforeTheLineItIsReleasedOver) {
    const StringList pqrs{"P", "Q", "R", "S"};
    struct Case {
        const char* what;
        int from;       // the line pressed
        int pointerRow; // where the button is released, in the list without that line
        StringList expected;
    };
    const Case cases[] = {
        {"P released over S", 0, 2, {"Q", "R", "P", "S"}},
        {"S released over P", 3, 0, {"S", "P", "Q", "R"}},
        {"Q released over R: back where it was", 1, 1, {"P", "Q", "R", "S"}},
        {"Q released over S", 1, 2, {"P", "R", "Q", "S"}},
        {"R released where it was taken", 2, 2, {"P", "Q", "R", "S"}},
        {"P released above the list: the first line stays current", 0, -3, {"P", "Q", "R", "S"}},
        {"Q released below the last line: the last line stays current", 1, 7, {"P", "R", "Q", "S"}},
        {"no line under the press: no drag", -1, 0, {"P", "Q", "R", "S"}},
        {"past the end: no drag", 4, 0, {"P", "Q", "R", "S"}},
    };
    for (const Case& c : cases) EXPECT_EQ(DragLine(pqrs, c.from, c.pointerRow), c.expected) << c.what;
}

TEST(DragLine, TheOnlyLineGoesBackAtTheEnd) {
    // Without it the list has no current line, so it is appended.
    EXPECT_EQ(DragLine({"P"}, 0, 0), (StringList{"P"}));
    EXPECT_EQ(DropRow(-1, 3), 3);
    EXPECT_EQ(TrackedRow(5, 0), -1);
}
