// The save's fields, as one table that everything reading or writing them
// goes by: the reader, the write-back's merge, --show, --set, --diff and
// --apply. A new field is one row (and a member of HERO_SUMMARY).
#pragma once
#include <cstddef>
#include <cstdint>

#include "savefile/savefile.h"

enum FIELD_FORM {
    FIELD_NUMBER,   // a signed number, low byte first
    FIELD_TEXT,     // bytes; a shorter text ends in NULs
};

struct SAVE_FIELD {
    const char *label;   // as the listings and --set name it ("#" for the entries)
    const char *key;     // in the JSON of --show, --diff and --apply
    int offset;          // of its first value in the save
    int width;           // bytes of one value
    int count;           // values one after another: the stat block's 93 entries
    FIELD_FORM form;
    long least, most;    // a number's range; a text's length in bytes
    // Where the run keeps it: in HERO_SUMMARY at this offset, or, for the
    // stat block, in stat_values and its like (IN_STAT_VALUES).
    size_t in_summary;
};

enum { IN_STAT_VALUES = static_cast<size_t>(-1) };

enum { FIELD_NAME, FIELD_LEVEL, FIELD_ENTRIES, FIELD_XP, FIELD_XP_POINTS, FIELD_COUNT };

constexpr SAVE_FIELD save_fields[FIELD_COUNT] = {
    // label        key          offset             width count      form          least   most   in_summary
    {"Name",       "name",      NAME_OFFSET,       14,   1,         FIELD_TEXT,   1,      14,    offsetof(HERO_SUMMARY, name)},
    {"Level",      "level",     LEVEL_OFFSET,      1,    1,         FIELD_NUMBER, -128,   127,   offsetof(HERO_SUMMARY, level)},
    {"#",          "entries",   STAT_BLOCK_OFFSET, 2,    STAT_COUNT, FIELD_NUMBER, -32768, 32767, IN_STAT_VALUES},
    {"Xp",         "xp",        XP_OFFSET,         2,    1,         FIELD_NUMBER, -32768, 32767, offsetof(HERO_SUMMARY, xp)},
    {"Xp Points",  "xp_points", XP_POINTS_OFFSET,  1,    1,         FIELD_NUMBER, -128,   127,   offsetof(HERO_SUMMARY, xp_points)},
};

static_assert(save_fields[FIELD_NAME].width == NAME_LENGTH &&
              save_fields[FIELD_ENTRIES].width * save_fields[FIELD_ENTRIES].count ==
                  STAT_BLOCK_SIZE &&
              save_fields[FIELD_XP_POINTS].offset + 1 == SAVE_MIN_SIZE,
              "the table agrees with the save's layout");

// Each field lies within one 512-byte sector, so that one write of it is
// old or new after a crash, never half.
constexpr bool each_field_in_one_sector()
{
    for (const SAVE_FIELD &f : save_fields)
        if (f.offset / 512 != (f.offset + f.width * f.count - 1) / 512) return false;
    return true;
}
static_assert(each_field_in_one_sector(), "a field is written in one piece");

// Every field lies within one 4 KiB page, so that one write of the bytes
// from the first changed field to the last is all or nothing against a run
// killed at any moment: the kernel copies one page of a write into the page
// cache without stopping for a signal.
constexpr bool all_fields_in_one_page()
{
    for (const SAVE_FIELD &f : save_fields)
        if (f.offset / 4096 != save_fields[0].offset / 4096 ||
            (f.offset + f.width * f.count - 1) / 4096 != save_fields[0].offset / 4096)
            return false;
    return true;
}
static_assert(all_fields_in_one_page(), "a change of several fields is written in one piece");

// The bytes of value k of a field as the save holds them (width bytes at
// offset + k * width), from a summary and stat values, and back.
void field_encode(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                  const int16_t values[STAT_COUNT], unsigned char *out);
void field_decode(const SAVE_FIELD &f, int k, const unsigned char *in, HERO_SUMMARY *summary,
                  int16_t values[STAT_COUNT]);

// A number field's value k, and a new one (in its range).
long field_number(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                  const int16_t values[STAT_COUNT]);
void set_field_number(const SAVE_FIELD &f, int k, long value, HERO_SUMMARY *summary,
                      int16_t values[STAT_COUNT]);
