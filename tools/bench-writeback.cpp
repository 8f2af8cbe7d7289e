// bench-writeback: times the editor's in-place write-back of the stat block
// against rewriting the whole file, the way a naive editor saves.
//
//   bench-writeback in-place|rewrite SAVE ROUNDS
//
// Each round raises one value and saves. Both ways end with fsync, so both
// promise the same durability; only the in-place way keeps the save whole
// when it is interrupted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "savefile/le16.h"
#include "savefile/savefile.h"
#include "stats/stats.h"

static void die(const char *msg)
{
    fprintf(stderr, "bench-writeback: %s\n", msg);
    exit(1);
}

// Reads the file whole, replaces the block, truncates and writes it all.
static bool rewrite_whole(const char *path)
{
    FILE *in = fopen(path, "rb");
    if (!in) return false;
    std::vector<unsigned char> buf;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) buf.insert(buf.end(), chunk, chunk + n);
    fclose(in);
    if (buf.size() < size_t(STAT_BLOCK_END)) return false;
    for (int k = 0; k < STAT_COUNT; k++) put_le16(&buf[STAT_BLOCK_OFFSET + 2 * k], stat_values[k]);
    FILE *out = fopen(path, "wb");
    if (!out) return false;
    bool ok = fwrite(buf.data(), 1, buf.size(), out) == buf.size();
    ok = fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    return fclose(out) == 0 && ok;
}

int main(int argc, char **argv)
{
    if (argc != 4) die("usage: bench-writeback in-place|rewrite SAVE ROUNDS");
    bool in_place = !strcmp(argv[1], "in-place");
    if (!in_place && strcmp(argv[1], "rewrite")) die("the way is in-place or rewrite");
    save_path = argv[2];
    int rounds = atoi(argv[3]);
    RESULT r = load_save_fields();
    if (!r.ok) die(r.message.c_str());
    for (int i = 0; i < rounds; i++) {
        current_row = i % STAT_ROW_COUNT;
        raise_stat();
        bool ok = in_place ? write_back_stats().ok : rewrite_whole(argv[2]);
        if (!ok) die("a save failed");
    }
    return 0;
}
