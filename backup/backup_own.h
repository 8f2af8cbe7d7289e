// What the backup files share, and nothing outside them uses.
#pragma once
#include <cstdint>
#include <string>

#include "backup/backup.h"
#include "system/quote.h"

// XXH3, compiled in from the header alone: nothing to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

enum { COPY_CHUNK = 1 << 18, SUM_DIGITS = 16 };
// The folder's record of its save's path.
static const char PATH_RECORD[] = "save-path.txt";

// A backup's checksum: XXH3's 64 bits, in which every bit depends on every
// byte, streamed so that a big save is summed about as fast as it is read.
// The same however the bytes are handed in.
struct CHECKSUM {
    XXH3_state_t state;
    CHECKSUM() { XXH3_64bits_reset(&state); }
};
void checksum_add(CHECKSUM *c, const void *data, size_t len);
uint64_t checksum_value(const CHECKSUM &c);

// The checksum of earlier versions: FNV-1a's step, (h ^ w) * prime, over
// each 8 bytes in four lanes. Each bit of it depends only on that bit and
// the lower ones of each word, so it misses changes (the top bits of two
// words): a backup named with it is still checked by it, since a sum that
// no longer matches shows a change, but one that matches does not show it
// unchanged.
enum { OLD_SUM_LANES = 4, OLD_SUM_BLOCK = 8 * OLD_SUM_LANES };
struct OLD_CHECKSUM {
    uint64_t lane[OLD_SUM_LANES] = {14695981039346656037ULL, 14695981039346656037ULL,
                                    14695981039346656037ULL, 14695981039346656037ULL};
    unsigned char block[OLD_SUM_BLOCK];   // the bytes of the block begun
    unsigned have = 0;                    // how many
};
void old_checksum_add(OLD_CHECKSUM *c, const void *data, size_t len);
uint64_t old_checksum_value(const OLD_CHECKSUM &c);

// The save's file name as it starts the names of its backups.
std::string backup_base(const BACKUP_PLACE &place);
// The name of a new backup of size bytes with checksum sum,
// "NAME.2026-12-12T19-04-05.123Z.28672.xxh3-0123456789abcdef.bak", later than
// every backup found (newest first) and not taken.
std::string new_backup_name(const BACKUP_PLACE &place, const std::vector<BACKUP> &found,
                            int64_t size, uint64_t sum);
// Whether name is one of the save's backups, in this version's form or an
// earlier one's; then b's time, its size and checksum as made, and why it
// is unchecked (if it is) are filled in from the name.
bool is_backup_name(const std::string &base, const std::string &name, BACKUP *b);

// Makes the save's backup folder, and those above it, where missing.
RESULT make_backup_folder(const BACKUP_PLACE &place);

// The save whose backups folder holds, as its record says; empty when it
// has no record.
RESULT recorded_save(const std::string &folder, std::string *save);
// Under the save's lock: makes sure the folder records the save's path, or
// refuses a folder that records another (two paths of one hash).
RESULT record_save(const BACKUP_PLACE &place);

// Whether two open files hold the same bytes.
int same_bytes(int a, int b, bool *same);
// What copy_into copied: how many bytes, and their checksum.
struct COPIED {
    int64_t size = 0;
    CHECKSUM sum;
};
// Copies the open file from, size bytes long when it was opened, into the
// new file being made; *step says what failed. Reads what was there at the
// open in as few calls as the system allows, then asks for one byte more to
// find the end; should the file have grown, that is copied too.
int copy_into(int from, int64_t size, int out, const char **step, COPIED *copied);
