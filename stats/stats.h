// The 64 labelled lines over the stat block, in three lists, and the two
// edit actions.
#pragma once
#include <string>
#include <vector>

#include "savefile/savefile.h"

enum {
    STAT_ROW_COUNT = 64,
    ROW_TEXT_SIZE = 60,   // terminator included
};

struct STAT_ROW {
    const char *label;
    int value_index;   // into stat_values
};

// A list shows rows base to base + count - 1; its item i is row base + i.
struct STAT_LIST {
    int base;
    int count;
    const char *name;   // what the list holds, for listings outside the window
};

enum { SKILL_LIST, SPELL_LIST, CREATURE_LIST, STAT_LIST_COUNT };

constexpr STAT_LIST stat_lists[STAT_LIST_COUNT] = {
    // base  count  name
    {0,      19,    "attributes and skills"},
    {19,     32,    "spells"},
    {51,     13,    "creatures"},
};

static_assert(stat_lists[SKILL_LIST].base == 0 &&
              stat_lists[SPELL_LIST].base ==
                  stat_lists[SKILL_LIST].base + stat_lists[SKILL_LIST].count &&
              stat_lists[CREATURE_LIST].base ==
                  stat_lists[SPELL_LIST].base + stat_lists[SPELL_LIST].count &&
              stat_lists[CREATURE_LIST].base + stat_lists[CREATURE_LIST].count ==
                  STAT_ROW_COUNT,
              "the three lists cover the 64 rows, in order, without gaps");

extern STAT_ROW stat_rows[STAT_ROW_COUNT];
extern char row_texts[STAT_ROW_COUNT][ROW_TEXT_SIZE];
extern int current_row;   // the row the next raise or lower acts on

// Only formats every row's text from the values loaded (refresh_row_texts):
// the rows themselves are the fixed table above, and nothing is built.
void build_stat_rows();
void refresh_row_texts();   // "%14s = %2d" for every row
void raise_stat();          // +1 on current_row's value, wrapping in 16 bits
void lower_stat();          // -1 on current_row's value, wrapping in 16 bits

// Where a row stands: its list, and its line in that list counted from 1.
struct ROW_PLACE {
    int list;   // SKILL_LIST, SPELL_LIST or CREATURE_LIST
    int line;   // 1 up
};
ROW_PLACE row_place(int row);

// How a person names a row outside the window: its label where no other row
// has it, else the label with its list and line counted from 1, as
// "BATTLE (1.14)" for row 13.
std::string row_reference(int row);

// The row a person names, in any case of letters: its label where no other
// row has it (the exact case first, if two labels differ only so), its list
// and line as "1.14", or both as row_reference gives them ("BATTLE (1.14)").
// -1 when none or more than one row is so named; *why then says so and how
// to name it, with the nearest of the rows' names and other_names.
int find_row(const std::string &name, std::string *why,
             const std::vector<std::string> &other_names = {});
