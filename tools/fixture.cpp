#include "tools/fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "savefile/le16.h"
#include "savefile/savefile.h"

static uint32_t next_random(uint32_t *state)   // xorshift32
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Sets the bytes that fall inside the file; a short fixture keeps the rest out.
static void put_bytes(std::vector<unsigned char> &b, int64_t at,
                      const void *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (at + static_cast<int64_t>(i) < static_cast<int64_t>(b.size()))
            b[at + i] = static_cast<const unsigned char *>(bytes)[i];
}

std::vector<unsigned char> make_save_bytes(const SAVE_FIXTURE &f)
{
    std::vector<unsigned char> b(static_cast<size_t>(f.size));
    uint32_t state = f.seed ? f.seed : 1;
    for (unsigned char &c : b) c = static_cast<unsigned char>(next_random(&state));

    size_t n = f.name.size() < size_t(NAME_LENGTH) ? f.name.size() : size_t(NAME_LENGTH);
    put_bytes(b, NAME_OFFSET, f.name.data(), n);
    if (n < NAME_LENGTH) put_bytes(b, NAME_OFFSET + n, "", 1);
    signed char level = static_cast<signed char>(f.level);
    signed char points = static_cast<signed char>(f.xp_points);
    unsigned char word[2];
    put_bytes(b, LEVEL_OFFSET, &level, 1);
    put_bytes(b, XP_POINTS_OFFSET, &points, 1);
    put_le16(word, static_cast<int16_t>(f.xp));
    put_bytes(b, XP_OFFSET, word, 2);
    for (const auto &s : f.stats) {
        put_le16(word, static_cast<int16_t>(s.second));
        put_bytes(b, STAT_BLOCK_OFFSET + 2 * s.first, word, 2);
    }
    return b;
}

RESULT write_save_fixture(const char *path, const SAVE_FIXTURE &f)
{
    std::vector<unsigned char> b = make_save_bytes(f);
    FILE *out = fopen(path, "wb");
    if (!out) return failure(std::string("cannot create ") + path + ": " + strerror(errno));
    bool ok = b.empty() || fwrite(b.data(), 1, b.size(), out) == b.size();
    ok = (fclose(out) == 0) && ok;
    return ok ? success() : failure(std::string("cannot write ") + path);
}
