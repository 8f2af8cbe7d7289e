// The catalogue: its rows, its lines and its two actions.
#include <cstring>

#include "stats/stats.h"
#include "catalogue_listing.h"
#include "testutil.h"

TEST(Catalogue, EveryRowAsListed)
{
    int entries[LISTED_ROWS];
    ASSERT_EQ(list_row_entries(entries), 64);
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        EXPECT_STREQ(stat_rows[r].label, listed_labels[r]) << "row " << r;
        EXPECT_EQ(stat_rows[r].value_index, entries[r]) << "row " << r;
    }
    struct { int base, count; } lists[] = {{0, 19}, {19, 32}, {51, 13}};
    for (int l = 0; l < STAT_LIST_COUNT; l++) {
        EXPECT_EQ(stat_lists[l].base, lists[l].base);
        EXPECT_EQ(stat_lists[l].count, lists[l].count);
    }
}

TEST(Catalogue, LineTexts)
{
    // Labels are right-aligned to 14 characters before " = ", so the 13-letter MENTAL_SHIELD gets
    // one leading space. A value under two characters is padded to two ("5" becomes " 5"), and
    // longer values widen the line.
    struct { int row; int value; const char *line; } cases[] = {
        {0, 5, "           STR =  5"},
        {0, -3, "           STR = -3"},
        {0, 1234, "           STR = 1234"},
        {0, -32768, "           STR = -32768"},
        {28, 99, " MENTAL_SHIELD = 99"},   // the longest label: one space
        {49, 0, "    MAJOR HEAL =  0"},
    };
    WINDOW_SAVE w{};
    for (const auto &c : cases) {
        // The same w serves every case, so only this row's entry is set before all texts are
        // rebuilt.
        w.save.values[stat_rows[c.row].value_index] = static_cast<int16_t>(c.value);
        format_row_texts(&w);
        EXPECT_STREQ(w.row_texts[c.row], c.line);
    }
}

TEST(Catalogue, StepsWrapInSixteenBitsAndTouchOnlyTheirEntry)
{
    // A step wraps in int16_t: 32767 + 1 gives -32768, and -32768 - 1 gives 32767.
    struct { int row; int from; bool raise; int to; } cases[] = {
        {0, 5, true, 6},
        {0, 5, false, 4},
        {13, 32767, true, -32768},   // the second BATTLE: entry 16
        {13, -32768, false, 32767},
        {63, -1, true, 0},
        {63, 0, false, -1},
        {27, -32768, true, -32767},
        {27, 32767, false, 32766},
    };
    WINDOW_SAVE w{};
    for (const auto &c : cases) {
        // Each entry starts at its own value, 1000 + k, so a step that touched the wrong entry
        // would show.
        for (int k = 0; k < STAT_COUNT; k++) w.save.values[k] = static_cast<int16_t>(1000 + k);
        int entry = stat_rows[c.row].value_index;
        w.save.values[entry] = static_cast<int16_t>(c.from);
        int16_t before[STAT_COUNT];
        // The snapshot is taken after the tested entry is set, so the check below compares every
        // other entry with its state just before the step.
        memcpy(before, w.save.values, sizeof before);
        w.current_row = c.row;
        c.raise ? raise_stat(&w) : lower_stat(&w);
        EXPECT_EQ(w.save.values[entry], c.to) << "row " << c.row;
        for (int k = 0; k < STAT_COUNT; k++)
            if (k != entry) {
                EXPECT_EQ(w.save.values[k], before[k]) << "entry " << k;
            }
    }
}

TEST(Catalogue, RaiseThenLowerRestoresLine)
{
    WINDOW_SAVE w{};
    // Row 27 shows entry 50, so the raise turns 7 into 8.
    w.save.values[50] = 7;
    format_row_texts(&w);
    // The text is copied into a string because format_row_texts rewrites row_texts in place.
    std::string before = w.row_texts[27];
    w.current_row = 27;
    raise_stat(&w);
    format_row_texts(&w);
    EXPECT_STREQ(w.row_texts[27], "          DAZE =  8");
    lower_stat(&w);
    format_row_texts(&w);
    EXPECT_EQ(before, w.row_texts[27]);
}
