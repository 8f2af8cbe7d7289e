// The 64 labelled lines over the stat block, in three lists; the window's
// save with their texts, and the two edit actions on it.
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
    int value_index;   // into a save's values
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

// The catalogue of rows: what each line of the lists shows, never changed.
extern const STAT_ROW stat_rows[STAT_ROW_COUNT];

// A row's line as the lists show it: its label right-aligned in 14 columns,
// " = ", the value in at least 2 ("          DAZE =  8"). --show prints the
// same lines, so a listing reads as the window does.
void format_row_text(const char *label, int value, char text[ROW_TEXT_SIZE]);

// The save the window edits, and what the window shows of it. The run owns
// it; the dialog's records reach it through their own pointers, bound at
// set-up.
struct WINDOW_SAVE {
    SAVE_STATE save;   // path, hero and values as loaded and as edited
    char level_text[8], xp_text[8], xp_points_text[8];   // of save.hero
    char row_texts[STAT_ROW_COUNT][ROW_TEXT_SIZE];       // of save.values
    int current_row = 0;   // the row the next raise or lower acts on
};

// Reads the save at path into w, as loaded and as to be edited, and formats
// every text the window shows of it.
RESULT load_window_save(const char *path, WINDOW_SAVE *w);
// Formats every row's text from w's values (format_row_text).
void format_row_texts(WINDOW_SAVE *w);
void raise_stat(WINDOW_SAVE *w);   // +1 on w's current row's value, wrapping in 16 bits
void lower_stat(WINDOW_SAVE *w);   // -1 on w's current row's value, wrapping in 16 bits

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
