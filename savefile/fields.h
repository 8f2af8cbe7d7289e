// The save's fields, as one table that everything reading or writing them
// goes by: the reader, the write-back's merge, --show, --set, --diff,
// --apply and --fields. Its rows are those of savefile/field_table.h: a new
// field is one row there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "savefile/savefile.h"

struct SAVE_FIELD {
    const char *label;   // as the listings and --set name it ("#" for the entries)
    const char *key;     // in the JSON of --show, --diff and --apply
    int offset;          // of its first value in the save
    int width;           // bytes of one value
    int count;           // values one after another: the stat block's 93 entries
    FIELD_FORM form;
    int64_t least, most; // a number's range; a text's length in bytes
    int read;            // its place in the order the reader reads the fields
    int shown;           // the least characters of a number as the window shows it
    // Where the run keeps it: in HERO_SUMMARY at this offset, or, for the
    // stat block, in SAVE_STATE's values and its like (IN_STAT_VALUES).
    size_t in_summary;
};

enum : size_t { IN_STAT_VALUES = static_cast<size_t>(-1) };

#define SAVE_FIELD_ID(id, kept, member, label, key, offset, width, count, form, least, most,   \
                      read, shown)                                                              \
    FIELD_##id,
enum FIELD_ID { SAVE_FIELD_TABLE(SAVE_FIELD_ID) FIELD_COUNT };
#undef SAVE_FIELD_ID

#define SAVE_FIELD_KEPT_SUMMARY(member) offsetof(HERO_SUMMARY, member)
#define SAVE_FIELD_KEPT_STATS(member) IN_STAT_VALUES
#define SAVE_FIELD_ROW(id, kept, member, label, key, offset, width, count, form, least, most,  \
                       read, shown)                                                             \
    {label, key, offset, width, count, form, least, most, read, shown,                          \
     SAVE_FIELD_KEPT_##kept(member)},
constexpr SAVE_FIELD save_fields[FIELD_COUNT] = {SAVE_FIELD_TABLE(SAVE_FIELD_ROW)};
#undef SAVE_FIELD_ROW
#undef SAVE_FIELD_KEPT_STATS
#undef SAVE_FIELD_KEPT_SUMMARY

static_assert(save_fields[FIELD_NAME].width == NAME_LENGTH &&
              save_fields[FIELD_ENTRIES].width * save_fields[FIELD_ENTRIES].count ==
                  STAT_BLOCK_SIZE &&
              save_fields[FIELD_ENTRIES].in_summary == IN_STAT_VALUES &&
              save_fields[FIELD_ENTRIES].count == STAT_COUNT,
              "the table agrees with the save's layout");

// A number is 1, 2 or 4 bytes and its range fits them; a text is one value
// of at most its width; no field is wider than the reader's buffer.
constexpr bool each_field_well_formed()
{
    for (const SAVE_FIELD &f : save_fields) {
        if (f.width * f.count > FIELD_BYTES_MOST) return false;
        if (f.form == FIELD_TEXT) {
            if (f.count != 1 || f.in_summary == IN_STAT_VALUES || f.least < 0 ||
                f.most > f.width)
                return false;
            continue;
        }
        if (f.width != 1 && f.width != 2 && f.width != 4) return false;
        int64_t span = int64_t(1) << (8 * f.width);
        int64_t least = f.form == FIELD_SIGNED ? -span / 2 : 0;
        if (f.least < least || f.most > least + span - 1 || f.least > f.most) return false;
        // only the stat block is kept as values, and they are 16-bit words
        if (f.in_summary == IN_STAT_VALUES && (f.width != 2 || f.form != FIELD_SIGNED))
            return false;
    }
    return true;
}
static_assert(each_field_well_formed(), "each field's width, range and place agree");

// Every field lies within the smallest save, and no two share a byte.
constexpr bool fields_apart()
{
    for (const SAVE_FIELD &f : save_fields) {
        if (f.offset < 0 || f.offset + f.width * f.count > SAVE_MIN_SIZE) return false;
        for (const SAVE_FIELD &g : save_fields)
            if (&f != &g && f.offset < g.offset + g.width * g.count &&
                g.offset < f.offset + f.width * f.count)
                return false;
    }
    return true;
}
static_assert(fields_apart(), "the fields lie in the save, apart");

// The column read orders the fields: each place from 0 is taken once.
constexpr bool read_order_whole()
{
    for (int place = 0; place < FIELD_COUNT; place++) {
        int taken = 0;
        for (const SAVE_FIELD &f : save_fields) taken += f.read == place;
        if (taken != 1) return false;
    }
    return true;
}
static_assert(read_order_whole(), "each field has its own place in the reading order");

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

// The first byte of any field, and the end of the last: what the
// write-back may write lies between them.
constexpr int fields_start()
{
    int start = save_fields[0].offset;
    for (const SAVE_FIELD &f : save_fields) start = f.offset < start ? f.offset : start;
    return start;
}
constexpr int fields_end()
{
    int end = 0;
    for (const SAVE_FIELD &f : save_fields)
        end = f.offset + f.width * f.count > end ? f.offset + f.width * f.count : end;
    return end;
}

// The fields in the order the reader reads them.
struct READ_ORDER {
    int field[FIELD_COUNT];
};
constexpr READ_ORDER read_order()
{
    READ_ORDER order{};
    for (int i = 0; i < FIELD_COUNT; i++) order.field[save_fields[i].read] = i;
    return order;
}

// The bytes of value k of a field as the save holds them (width bytes at
// offset + k * width), from a summary and stat values, and back.
void field_encode(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                  const int16_t values[STAT_COUNT], unsigned char *out);
void field_decode(const SAVE_FIELD &f, int k, const unsigned char *in, HERO_SUMMARY *summary,
                  int16_t values[STAT_COUNT]);

// A number field's value k, and a new one (in its range).
int64_t field_number(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                     const int16_t values[STAT_COUNT]);
void set_field_number(const SAVE_FIELD &f, int k, int64_t value, HERO_SUMMARY *summary,
                      int16_t values[STAT_COUNT]);
// A text field's text: its bytes up to the first NUL.
const char *field_text(const SAVE_FIELD &f, const HERO_SUMMARY &summary);
// A number field's value as the window and --show show it: at least shown characters.
std::string field_shown(const SAVE_FIELD &f, const HERO_SUMMARY &summary);

// Names of fields as a message lists them: "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string> &names);
