// bench-show-minimal SAVE: the yardstick of a command's start-up. What a
// person writes in a few lines instead of running zkt-editor --show --json:
// opens the save, reads the name, the level, the stat block, Xp and Xp
// Points, and prints them as one JSON object. No checks beyond the read.
#include <cstdio>

#include "savefile/savefile.h"

int main(int argc, char *argv[])
{
    unsigned char b[SAVE_MIN_SIZE];
    FILE *f = argc == 2 ? fopen(argv[1], "rb") : nullptr;
    if (!f || fread(b, 1, sizeof b, f) != sizeof b) return 1;
    fclose(f);
    printf("{\"schema\": 1, \"name_hex\": \"");
    for (int i = 0; i < NAME_LENGTH && b[NAME_OFFSET + i]; i++) printf("%02x", b[NAME_OFFSET + i]);
    printf("\", \"level\": %d, \"xp\": %d, \"xp_points\": %d, \"entries\": [",
           static_cast<signed char>(b[LEVEL_OFFSET]),
           static_cast<short>(b[XP_OFFSET] | b[XP_OFFSET + 1] << 8),
           static_cast<signed char>(b[XP_POINTS_OFFSET]));
    for (int k = 0; k < STAT_COUNT; k++) {
        const unsigned char *v = b + STAT_BLOCK_OFFSET + 2 * k;
        printf("%s{\"entry\": %d, \"value\": %d}", k ? ", " : "", k,
               static_cast<short>(v[0] | v[1] << 8));
    }
    printf("]}\n");
    return 0;
}
