// The save's fields: a value's bytes as the save holds them, and back.
#include "savefile/fields.h"

#include <cstring>

#include "savefile/le16.h"

// Where the run keeps value k of a field: its bytes in memory.
static unsigned char *kept_at(const SAVE_FIELD &f, int k, HERO_SUMMARY *summary,
                              int16_t values[STAT_COUNT])
{
    if (f.in_summary == IN_STAT_VALUES) return reinterpret_cast<unsigned char *>(&values[k]);
    return reinterpret_cast<unsigned char *>(summary) + f.in_summary;
}

// The number kept in memory as a signed integer of width bytes.
static long number_at(const unsigned char *p, int width)
{
    if (width == 1) {
        int8_t v;
        memcpy(&v, p, 1);
        return v;
    }
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

static void put_number_at(unsigned char *p, int width, long value)
{
    if (width == 1) {
        int8_t v = static_cast<int8_t>(value);
        memcpy(p, &v, 1);
    } else {
        int16_t v = static_cast<int16_t>(value);
        memcpy(p, &v, 2);
    }
}

long field_number(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                  const int16_t values[STAT_COUNT])
{
    return number_at(kept_at(f, k, const_cast<HERO_SUMMARY *>(&summary),
                             const_cast<int16_t *>(values)),
                     f.width);
}

void set_field_number(const SAVE_FIELD &f, int k, long value, HERO_SUMMARY *summary,
                      int16_t values[STAT_COUNT])
{
    put_number_at(kept_at(f, k, summary, values), f.width, value);
}

void field_encode(const SAVE_FIELD &f, int k, const HERO_SUMMARY &summary,
                  const int16_t values[STAT_COUNT], unsigned char *out)
{
    if (f.form == FIELD_TEXT) {
        memcpy(out, reinterpret_cast<const unsigned char *>(&summary) + f.in_summary,
               static_cast<size_t>(f.width));
        return;
    }
    long v = field_number(f, k, summary, values);
    if (f.width == 1) out[0] = static_cast<unsigned char>(v & 0xFF);
    else put_le16(out, static_cast<int16_t>(v));
}

void field_decode(const SAVE_FIELD &f, int k, const unsigned char *in, HERO_SUMMARY *summary,
                  int16_t values[STAT_COUNT])
{
    unsigned char *p = kept_at(f, k, summary, values);
    if (f.form == FIELD_TEXT) {
        memcpy(p, in, static_cast<size_t>(f.width));
        p[f.width] = '\0';   // the name keeps a terminator of its own
        return;
    }
    put_number_at(p, f.width, f.width == 1 ? static_cast<int8_t>(in[0]) : get_le16(in));
}
