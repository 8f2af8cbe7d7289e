// What the backup files share, and nothing outside them uses.
#pragma once
#include <cstdint>
#include <string>

#include "backup/backup.h"
#include "savefile/quote.h"

enum { COPY_CHUNK = 1 << 18, SUM_DIGITS = 16 };

// A backup's checksum: FNV-1a's step, (h ^ w) * prime, over each 8 bytes
// (a word, low byte first) rather than each byte, in four lanes that take
// the words of each 32 bytes in turn, so that a big save is summed about as
// fast as it is read. At the end the lanes are folded into one with the
// same step, then the bytes after the last 32 and their count. Any one
// word changed changes the sum. The same however the bytes are handed in.
enum { SUM_LANES = 4, SUM_BLOCK = 8 * SUM_LANES };
struct CHECKSUM {
    uint64_t lane[SUM_LANES] = {14695981039346656037ULL, 14695981039346656037ULL,
                                14695981039346656037ULL, 14695981039346656037ULL};
    unsigned char block[SUM_BLOCK];   // the bytes of the block begun
    unsigned have = 0;                // how many
};
void checksum_add(CHECKSUM *c, const void *data, size_t len);
uint64_t checksum_value(const CHECKSUM &c);

inline std::string quoted(const std::string &s) { return c_quoted(s); }

// The save's file name as it starts the names of its backups.
std::string backup_base(const BACKUP_PLACE &place);
// The name of a new backup of size bytes with checksum sum,
// "NAME.2026-12-12T19-04-05.123Z.28672.0123456789abcdef.bak", later than
// every backup found (newest first) and not taken.
std::string new_backup_name(const BACKUP_PLACE &place, const std::vector<BACKUP> &found,
                            int64_t size, uint64_t sum);
// Whether name is one of the save's backups; then b's time, and its size
// and checksum as made, are filled in from the name.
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
