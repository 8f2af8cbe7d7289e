// The save's fields: a value's bytes as the save holds them, and back.
#include "savefile/fields.h"

#include <cstdio>
#include <cstring>

#include "savefile/le16.h"

// Where the run keeps value k of a field: its bytes in memory.
static unsigned char *kept_at(const SAVE_FIELD &f, int k, HERO_SUMMARY *summary,
                              int16_t values[STAT_COUNT])
{
    // Value k of the stat block is element k of values. Any other field lies in the summary at its
    // in_summary byte offset, and k is not used.
    if (f.in_summary == IN_STAT_VALUES) return reinterpret_cast<unsigned char *>(&values[k]);
    return reinterpret_cast<unsigned char *>(summary) + f.in_summary;
}

// The number kept in memory in an integer of the field's form and width.
template <typename T> static int64_t as_number(const unsigned char *p)
{
    // memcpy reads the bytes as a T whatever the address's alignment.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> static void put_as(unsigned char *p, int64_t value)
{
    T v = static_cast<T>(value);
    memcpy(p, &v, sizeof v);
}

// Width 1 or 2 reads that many bytes, and any other width reads 4. The form chooses sign
// extension: the byte 0xFF reads as -1 for FIELD_SIGNED and as 255 for FIELD_UNSIGNED.
static int64_t number_at(const unsigned char *p, const SAVE_FIELD &f)
{
    bool sign = f.form == FIELD_SIGNED;
    switch (f.width) {
    case 1: return sign ? as_number<int8_t>(p) : as_number<uint8_t>(p);
    case 2: return sign ? as_number<int16_t>(p) : as_number<uint16_t>(p);
    default: return sign ? as_number<int32_t>(p) : as_number<uint32_t>(p);
    }
}

static void put_number_at(unsigned char *p, const SAVE_FIELD &f, int64_t value)
{
    bool sign = f.form == FIELD_SIGNED;
    switch (f.width) {
    case 1: return sign ? put_as<int8_t>(p, value) : put_as<uint8_t>(p, value);
    case 2: return sign ? put_as<int16_t>(p, value) : put_as<uint16_t>(p, value);
    default: return sign ? put_as<int32_t>(p, value) : put_as<uint32_t>(p, value);
    }
}

int64_t field_number(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                     const int16_t values[STAT_COUNT])
{
    // The const is cast away only because kept_at takes writable pointers; number_at only reads
    // through them.
    return number_at(kept_at(f, k, const_cast<HERO_SUMMARY *>(&summary),
                             const_cast<int16_t *>(values)),
                     f);
}

void set_field_number(const SAVE_FIELD &f, int k, int64_t value, HERO_SUMMARY *summary,
                      int16_t values[STAT_COUNT])
{
    put_number_at(kept_at(f, k, summary, values), f, value);
}

const char *field_text(const SAVE_FIELD &f, const HERO_SUMMARY &summary)
{
    return reinterpret_cast<const char *>(&summary) + f.in_summary;
}

// Reads value 0 with no stat values, so it serves a summary field. The number is right-aligned in
// at least shown characters: an Xp of 42, with shown 5, gives "   42".
std::string field_shown(const SAVE_FIELD &f, const HERO_SUMMARY &summary)
{
    char text[24];
    snprintf(text, sizeof text, "%*lld", f.shown,
             static_cast<long long>(field_number(f, 0, summary, nullptr)));
    return text;
}

// A text copies all width bytes of the summary's text, including the NULs after it. A number goes
// through uint32_t to put_le in width bytes. For example, a Level of -1 becomes 0xFFFFFFFF, and
// its one low byte 0xFF is written.
void field_encode(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                  const int16_t values[STAT_COUNT], unsigned char *out)
{
    if (f.form == FIELD_TEXT) {
        memcpy(out, field_text(f, summary), static_cast<size_t>(f.width));
        return;
    }
    put_le(out, f.width, static_cast<uint32_t>(field_number(f, k, summary, values)));
}

void field_decode(const SAVE_FIELD &f, int k, const unsigned char *in, HERO_SUMMARY *summary,
                  int16_t values[STAT_COUNT])
{
    unsigned char *p = kept_at(f, k, summary, values);
    if (f.form == FIELD_TEXT) {
        memcpy(p, in, static_cast<size_t>(f.width));
        p[f.width] = '\0';   // a text keeps a terminator of its own
        return;
    }
    // the integer kept takes the low bytes, so a signed one gets its sign
    put_number_at(p, f, get_le(in, f.width));
}

// The separator before each name is none for the first, " and " before the last, and ", "
// otherwise. For three names, i runs 0, 1, 2 and gives "", ", " and " and ". One name stands
// alone, and an empty list gives an empty string.
std::string listed(const std::vector<std::string> &names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); i++)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}
