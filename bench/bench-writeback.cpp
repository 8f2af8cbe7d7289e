// bench-writeback: times one way of saving an edit, ROUNDS times over.
//
//   bench-writeback raw|in-place|rewrite|backup|unlocked|with-backup SAVE ROUNDS
//
// Each round raises one value and saves it:
//   raw       the physical floor: the 186-byte stat block written with one
//             pwrite at its offset and flushed with fsync, on a descriptor
//             opened once beforehand;
//   in-place  the editor's own write_back_save (opens the save, checks it,
//             reads the old block, writes the new one in place, fsync, close);
//   rewrite   a naive editor: read the whole file, replace the block,
//             truncate, write it all, fsync;
//   backup    the backup alone: the save copied whole into the state folder
//             (XDG_STATE_HOME, set by the caller), flushed with its folder,
//             and the backups beyond the newest 20 removed;
//   unlocked  the backup, then write_back_save, then the pruning, without
//             the save's lock: what with-backup costs less the lock;
//   with-backup  what the editor and --set do after an edit: under the
//             save's lock, the backup, then write_back_save, then the
//             pruning.
// All end with fsync, so they promise the same durability.
//
// Prints one line: the mean milliseconds per save, then the peak resident
// size in KiB.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backup/backup.h"
#include "savefile/le16.h"
#include "savefile/savefile.h"
#include "stats/stats.h"

static void die(const char *msg)
{
    fprintf(stderr, "bench-writeback: %s\n", msg);
    exit(1);
}

static void stat_block(const SAVE_STATE &s, unsigned char *block)
{
    for (int k = 0; k < STAT_COUNT; k++) put_le16(block + 2 * k, s.values[k]);
}

static bool write_raw(const SAVE_STATE &s, int fd)
{
    unsigned char block[STAT_BLOCK_SIZE];
    stat_block(s, block);
    return pwrite(fd, block, sizeof block, STAT_BLOCK_OFFSET) == ssize_t(sizeof block) &&
           fsync(fd) == 0;
}

// Reads the file whole, replaces the block, truncates and writes it all.
static bool rewrite_whole(const SAVE_STATE &s, const char *path)
{
    FILE *in = fopen(path, "rb");
    if (!in) return false;
    std::vector<unsigned char> buf;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) buf.insert(buf.end(), chunk, chunk + n);
    fclose(in);
    if (buf.size() < size_t(STAT_BLOCK_END)) return false;
    stat_block(s, &buf[STAT_BLOCK_OFFSET]);
    FILE *out = fopen(path, "wb");
    if (!out) return false;
    bool ok = fwrite(buf.data(), 1, buf.size(), out) == buf.size();
    ok = fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    return fclose(out) == 0 && ok;
}

// A backup of the save, and the old ones beyond the count removed.
static bool backup_only(const char *path)
{
    BACKUP_PLACE place;
    std::string made;
    return backup_place(path, &place).ok && make_backup(place, &made).ok &&
           prune_backups(place).ok;
}

// The backup, the write-back and the pruning, without the save's lock.
static bool unlocked(const SAVE_STATE &s, const char *path)
{
    BACKUP_PLACE place;
    std::string made;
    return backup_place(path, &place).ok && make_backup(place, &made).ok &&
           write_back_save(s).ok && prune_backups(place).ok;
}

// VmHWM of this program (getrusage's maximum would include the program that
// started it: the kernel keeps it across exec).
static long peak_resident_kib()
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f && fgets(line, sizeof line, f))
        if (!strncmp(line, "VmHWM:", 6)) kib = atol(line + 6);
    if (f) fclose(f);
    return kib;
}

int main(int argc, char **argv)
{
    if (argc != 4)
        die("usage: bench-writeback raw|in-place|rewrite|backup|unlocked|with-backup SAVE "
            "ROUNDS");
    const char *way = argv[1];
    if (strcmp(way, "raw") && strcmp(way, "in-place") && strcmp(way, "rewrite") &&
        strcmp(way, "backup") && strcmp(way, "unlocked") && strcmp(way, "with-backup"))
        die("the way is raw, in-place, rewrite, backup, unlocked or with-backup");
    int rounds = atoi(argv[3]);
    if (rounds < 1) die("ROUNDS is at least 1");
    WINDOW_SAVE w{};   // edited as the window edits it
    RESULT r = load_window_save(argv[2], &w);
    if (!r.ok) die(r.message.c_str());
    int fd = -1;
    if (!strcmp(way, "raw") && (fd = open(argv[2], O_RDWR)) < 0) die("cannot open the save");

    std::string made, warning;
    std::chrono::duration<double, std::milli> spent(0);
    int between = -1;   // the save changed between the backup way's rounds
    if (!strcmp(way, "backup") && (between = open(argv[2], O_RDWR)) < 0)
        die("cannot open the save");
    for (int i = 0; i < rounds; i++) {
        w.current_row = i % STAT_ROW_COUNT;
        raise_stat(&w);
        // A backup of the same bytes as the newest is not made again: the
        // backup way, which never writes the save, changes it untimed.
        if (between >= 0 && !write_raw(w.save, between)) die("cannot change the save");
        auto start = std::chrono::steady_clock::now();
        bool ok = !strcmp(way, "raw")          ? write_raw(w.save, fd)
                  : !strcmp(way, "rewrite")     ? rewrite_whole(w.save, argv[2])
                  : !strcmp(way, "backup")      ? backup_only(argv[2])
                  : !strcmp(way, "unlocked")    ? unlocked(w.save, argv[2])
                  : !strcmp(way, "with-backup")
                      ? write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning).ok
                      : write_back_save(w.save).ok;
        spent += std::chrono::steady_clock::now() - start;
        if (!strcmp(way, "with-backup") || !strcmp(way, "unlocked"))
            memcpy(w.save.loaded_values, w.save.values, sizeof w.save.values);
        if (!ok) die("a save failed");
    }
    if (fd >= 0) close(fd);
    if (between >= 0) close(between);

    printf("%.4f\t%ld\n", spent.count() / rounds, peak_resident_kib());
    return 0;
}
