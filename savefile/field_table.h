// The save's fields, one row each: everything that reads, writes, lists or
// names a field goes by these rows (savefile/fields.h makes them the table
// save_fields, savefile/savefile.h the members of HERO_SUMMARY). A new field
// is one row here, anywhere: what goes by the save's order sorts by offset.
//
// Columns:
//   id       FIELD_<id> names the row in code
//   kept     SUMMARY: a member of HERO_SUMMARY named by member; STATS: the
//            stat block's values (SAVE_STATE's values and its like), member unused
//   member   its member of HERO_SUMMARY
//   label    as the listings and --set name it ("#" for the entries)
//   key      in the JSON of --show, --diff and --apply (a text also as
//            key_hex, its exact bytes)
//   offset   of its first value in the save
//   width    bytes of one value: 1, 2 or 4 for a number
//   count    values one after another: the stat block's 93 entries
//   form     FIELD_SIGNED, FIELD_UNSIGNED (low byte first) or FIELD_TEXT
//            (bytes; a shorter text ends in NULs)
//   least, most  a number's range; a text's length in bytes
//   read     its place in the order the reader reads the fields, from 0
//   shown    the least characters of a number as the window and --show
//            show it, spaces before it
#pragma once

#define SAVE_FIELD_TABLE(X)                                                                      \
    /* id         kept     member     label        key          offset             width count       form            least   most   read shown */ \
    X(NAME,       SUMMARY, name,      "Name",      "name",      NAME_OFFSET,       14,   1,          FIELD_TEXT,     1,      14,    0,   0) \
    X(LEVEL,      SUMMARY, level,     "Level",     "level",     LEVEL_OFFSET,      1,    1,          FIELD_SIGNED,   -128,   127,   1,   2) \
    X(ENTRIES,    STATS,   values,    "#",         "entries",   STAT_BLOCK_OFFSET, 2,    STAT_COUNT, FIELD_SIGNED,   -32768, 32767, 3,   0) \
    X(XP,         SUMMARY, xp,        "Xp",        "xp",        XP_OFFSET,         2,    1,          FIELD_SIGNED,   -32768, 32767, 4,   5) \
    X(XP_POINTS,  SUMMARY, xp_points, "Xp Points", "xp_points", XP_POINTS_OFFSET,  1,    1,          FIELD_SIGNED,   -128,   127,   2,   2)
