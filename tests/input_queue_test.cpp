// The window's input queue where no window case reaches it: more clicks
// between two passes of the dialog loop than a person makes, in and out of
// the dialog manager's wait for a double click. The window cases
// (tests/e2e) guard the rest through the real toolkit.
#include <gtest/gtest.h>

#include <vector>

#include "editor/input_queue.h"

namespace {

struct CLICK {
    int x, y;
};

// Clicks made between two passes (press and release each), whether the
// first pass after them is in the wait for a double click, and the presses
// the passes then show, one per pass.
struct ROW {
    const char *what;
    std::vector<CLICK> clicks;
    bool in_click_wait;
    std::vector<CLICK> shown;
};

std::vector<CLICK> clicks_from(int first, int last)
{
    std::vector<CLICK> clicks;
    for (int i = first; i <= last; i++) clicks.push_back({i, 100 + i});
    return clicks;
}

const ROW ROWS[] = {
    {"three clicks, shown in order", {{10, 20}, {30, 40}, {50, 60}}, false,
     {{10, 20}, {30, 40}, {50, 60}}},
    {"more than are kept: the newest, in order", clicks_from(1, PRESSES_KEPT + 3), false,
     clicks_from(4, PRESSES_KEPT + 3)},
    {"in the wait for a double click they wait, then come in order",
     {{10, 20}, {30, 40}}, true, {{10, 20}, {30, 40}}},
};

TEST(InputQueue, ClicksFasterThanThePassesAreShownInOrder)
{
    for (const ROW &row : ROWS) {
        SCOPED_TRACE(row.what);
        input_start();
        for (const CLICK &c : row.clicks) {
            // the wheel turned between the clicks: its count at each press is -x
            queue_mouse(1, 0, c.x, c.y, -c.x);
            queue_mouse(0, 1, c.x + 1, c.y + 1, -c.x);   // released a pixel away
        }
        if (row.in_click_wait) {
            PASS_START waiting = take_pass_start(0, true);
            EXPECT_FALSE(waiting.kept);
            EXPECT_EQ(waiting.buttons, 0);
            EXPECT_TRUE(kept_presses_waiting(0));
        }
        for (const CLICK &c : row.shown) {
            PASS_START p = take_pass_start(0, false);
            EXPECT_TRUE(p.kept);
            EXPECT_EQ(p.buttons, 1);
            EXPECT_EQ(p.x, c.x);
            EXPECT_EQ(p.y, c.y);
            EXPECT_EQ(p.wheel, -c.x);
        }
        EXPECT_FALSE(kept_presses_waiting(0));
        PASS_START after = take_pass_start(0, false);
        EXPECT_FALSE(after.kept);
        EXPECT_EQ(after.buttons, 0);
    }
}

// A press still held when a pass takes it is the dialog manager's to see,
// once: after its release no later pass is shown it again as kept.
TEST(InputQueue, APressSeenHeldIsNotKept)
{
    input_start();
    queue_mouse(1, 0, 10, 20, 0);
    PASS_START held = take_pass_start(1, false);
    EXPECT_FALSE(held.kept);
    EXPECT_EQ(held.buttons, 1);
    // released within that pass: the pass reads its first release's place
    queue_mouse(0, 1, 11, 21, 0);
    queue_mouse(2, 0, 40, 50, 0);
    queue_mouse(0, 2, 41, 51, 0);
    int x = 0, y = 0;
    EXPECT_TRUE(released_in_pass(&x, &y));
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 21);
    // the next pass is shown only the right click, made after that release
    PASS_START next = take_pass_start(0, false);
    EXPECT_TRUE(next.kept);
    EXPECT_EQ(next.buttons, 2);
    EXPECT_EQ(next.x, 40);
    EXPECT_FALSE(released_in_pass(&x, &y));
    EXPECT_FALSE(take_pass_start(0, false).kept);
}

// Every input wakes the loop's wait; the close control's use stays asked for.
TEST(InputQueue, InputEndsTheWaitAndCloseStays)
{
    input_start();
    wait_for_input(true);   // whatever came before
    EXPECT_FALSE(wait_for_input(true));
    queue_key();
    EXPECT_TRUE(wait_for_input(true));
    queue_mouse(1, 0, 1, 1, 0);
    EXPECT_TRUE(wait_for_input(true));
    EXPECT_FALSE(close_asked());
    queue_close();
    EXPECT_TRUE(wait_for_input(true));
    input_start();
    EXPECT_TRUE(close_asked());
}

// A wait outside the queue (the parked one) is rung by every input while it
// asks to be; a wake from outside the queue counts as fresh input.
int rung;

TEST(InputQueue, InputRingsTheAlarmAndAWakeFromOutsideIsFresh)
{
    input_start();
    wait_for_input(true);   // whatever came before
    rung = 0;
    set_input_alarm([] { rung++; });
    queue_key();
    queue_mouse(1, 0, 1, 1, 0);
    EXPECT_EQ(rung, 2);
    EXPECT_FALSE(input_quiet(false));   // not seen yet
    note_woken();
    EXPECT_FALSE(input_quiet(false));   // seen, and fresh
    EXPECT_FALSE(wait_for_input(true));
    set_input_alarm(nullptr);
    queue_key();
    EXPECT_EQ(rung, 2);
    EXPECT_TRUE(wait_for_input(true));
}

// A change of scale asked for (the window moved to a screen of other dots
// per inch) wakes the loop, and is taken once; of two asked for between two
// passes (the window dragged on across a third screen) the newer is made.
TEST(InputQueue, AChangeOfScaleWakesTheLoopAndTheNewestIsTakenOnce)
{
    input_start();
    wait_for_input(true);   // whatever came before
    RESCALE taken = {0, false, 0, 0};
    EXPECT_FALSE(take_rescale(&taken));
    queue_rescale({2, true, 100, 50});
    EXPECT_TRUE(wait_for_input(true));
    queue_rescale({3, true, -1200, 40});
    ASSERT_TRUE(take_rescale(&taken));
    EXPECT_EQ(taken.scale, 3);
    EXPECT_TRUE(taken.placed);
    EXPECT_EQ(taken.x, -1200);
    EXPECT_EQ(taken.y, 40);
    EXPECT_FALSE(take_rescale(&taken));
}

}  // namespace
