// The save file: fields at fixed offsets, everything else opaque. Their
// offsets are named here, for the layout's checks below; their widths, forms
// and ranges are the rows of savefile/field_table.h, which everything that
// reads or writes a field goes by.
#pragma once
#include <cstdint>
#include <string>

#include "system/result.h"

enum {
    NAME_OFFSET = 26224,
    NAME_LENGTH = 14,
    LEVEL_OFFSET = 27346,
    STAT_BLOCK_OFFSET = 27390,
    STAT_COUNT = 93,
    STAT_BLOCK_SIZE = 2 * STAT_COUNT,
    XP_OFFSET = 27830,
    XP_POINTS_OFFSET = 27834,
    // The widest field: the stat block.
    FIELD_BYTES_MOST = STAT_BLOCK_SIZE,
    // The smallest file that holds every field, and the smallest one the
    // stat block can be written back into.
    SAVE_MIN_SIZE = XP_POINTS_OFFSET + 1,
    STAT_BLOCK_END = STAT_BLOCK_OFFSET + STAT_BLOCK_SIZE,
};

static_assert(STAT_BLOCK_END - 1 == 27575, "the stat block ends at byte 27575");
static_assert(SAVE_MIN_SIZE == 27835, "the last field is the byte at 27834");
static_assert(NAME_OFFSET + NAME_LENGTH <= LEVEL_OFFSET &&
              LEVEL_OFFSET < STAT_BLOCK_OFFSET &&
              STAT_BLOCK_END <= XP_OFFSET && XP_OFFSET + 2 <= XP_POINTS_OFFSET,
              "the fields do not overlap");
static_assert(STAT_BLOCK_OFFSET / 512 == (STAT_BLOCK_END - 1) / 512,
              "the stat block lies within one 512-byte sector");

enum FIELD_FORM {
    FIELD_SIGNED,     // a signed number, low byte first
    FIELD_UNSIGNED,   // an unsigned number, low byte first
    FIELD_TEXT,       // bytes; a shorter text ends in NULs
};

// The member that keeps a field of a form and width: a number in an integer
// of its width, a text with a byte more for its NUL.
template <FIELD_FORM form, int width> struct KEPT_AS;
template <int width> struct KEPT_AS<FIELD_TEXT, width> { typedef char type[width + 1]; };
template <> struct KEPT_AS<FIELD_SIGNED, 1> { typedef int8_t type; };
template <> struct KEPT_AS<FIELD_SIGNED, 2> { typedef int16_t type; };
template <> struct KEPT_AS<FIELD_SIGNED, 4> { typedef int32_t type; };
template <> struct KEPT_AS<FIELD_UNSIGNED, 1> { typedef uint8_t type; };
template <> struct KEPT_AS<FIELD_UNSIGNED, 2> { typedef uint16_t type; };
template <> struct KEPT_AS<FIELD_UNSIGNED, 4> { typedef uint32_t type; };

// The summary: a member for each field of the table kept in it (name,
// level, xp, xp_points, ...); the stat block is kept apart, as values.
#include "savefile/field_table.h"
#define HERO_SUMMARY_MEMBER_SUMMARY(member, form, width) KEPT_AS<form, width>::type member;
#define HERO_SUMMARY_MEMBER_STATS(member, form, width)
#define HERO_SUMMARY_MEMBER(id, kept, member, label, key, offset, width, count, form, least,   \
                            most, read, shown)                                              \
    HERO_SUMMARY_MEMBER_##kept(member, form, width)
struct HERO_SUMMARY {
    SAVE_FIELD_TABLE(HERO_SUMMARY_MEMBER)
};
#undef HERO_SUMMARY_MEMBER
#undef HERO_SUMMARY_MEMBER_STATS
#undef HERO_SUMMARY_MEMBER_SUMMARY

// Whether the file at path is a save this editor can open: readable, a
// regular file, long enough to hold every field. Reads nothing.
//
// What is kept, here and in the load and the write-back: the path is looked
// at first, and what is not a regular file then is refused without being
// opened (opening a device or a FIFO can have effects of its own). Something
// put at the path between that look and the open is opened, non-blocking
// (a FIFO cannot hang the open) and never as a controlling terminal, and is
// refused by a look at what was opened before any byte is read from it or
// written to it: it must be a regular file, and on Linux the very file
// looked at (same device and inode). On Windows these calls give no file
// identity, so there a regular file swapped in at that moment is not told
// from the one looked at.
RESULT check_save_file(const char *path);

// Opens the regular file at path for reading, as check_save_file looks at
// it, if it holds at least min_size bytes; *size is its size.
RESULT open_regular_file(const char *path, int64_t min_size, int *fd, int64_t *size);

// Reads the fields of the save at path into *summary and values.
RESULT read_save_fields(const char *path, HERO_SUMMARY *summary,
                        int16_t values[STAT_COUNT]);

// The largest save read from a stream. The program knows no largest save
// otherwise (a regular file is read at the fields' offsets, a backup copied
// whatever its length), but a stream has to be read whole to be read at
// all: a save is about 28 KiB (its fields end at byte 27834), so 64 MiB is
// over 2000 times any save the game writes, and a stream that runs on (a
// wrong pipe, /dev/zero) is given up after 64 MiB and a byte, in at most
// about twice that of memory, never read whole.
enum { SAVE_STREAM_MOST = 64 << 20 };

// The fields out of a save's bytes, by the same table and the same
// decoder as read_save_fields; shown names where the bytes came from in the
// message ("standard input is too short to be a save: ...").
RESULT save_fields_from_bytes(const std::string &bytes, const std::string &shown,
                              HERO_SUMMARY *summary, int16_t values[STAT_COUNT]);

// Whether path names a save that comes through a stream: "-" (standard
// input) or a FIFO or pipe (a process substitution's /dev/fd/N). Such a
// save can be read, never written, nor its backups found.
bool save_is_stream(const char *path);

// For the commands that only read a save (--show, --diff): "-" reads
// standard input (not a terminal), a FIFO or a pipe is opened for reading,
// blocking until a writer comes, as cat opens it; either is read whole, at
// most SAVE_STREAM_MOST bytes (more is refused, unread), and its fields
// decoded from the bytes read. Any other path is read as read_save_fields
// reads it (refused, unopened, when it is not a regular file).
RESULT read_save_fields_or_stream(const char *path, HERO_SUMMARY *summary,
                                  int16_t values[STAT_COUNT]);

// One save as a run holds it: its path, its fields as loaded, and as they
// are to be written. The core reads and writes the save it is given; one
// process may hold several (the window's is inside its WINDOW_SAVE).
struct SAVE_STATE {
    std::string path;
    HERO_SUMMARY hero, loaded_hero;
    int16_t values[STAT_COUNT], loaded_values[STAT_COUNT];
};

// Reads the five fields of the save at path into s, as loaded and as to be
// written.
RESULT load_save(const char *path, SAVE_STATE *s);
// Whether any value of s differs from it as loaded.
bool save_edited(const SAVE_STATE &s);
// The summary's texts as the window shows them: level ("%2d"), xp ("%5d")
// and xp_points ("%2d").
void format_summary_texts(const HERO_SUMMARY &summary, char level[8], char xp[8],
                          char xp_points[8]);

// Writes the changes of s into the save open at fd (open for writing, and
// locked by the caller), in place. When no value differs from it as
// loaded, nothing is read or written. Otherwise the bytes from the first
// changed value (of the stat block, or of the summary's fields that --set
// and --apply change) to the end of the last are read from disk just
// before the write, the changed values put in, and written back with one
// write, then flushed: the fields lie within one page of the file, so a run
// killed at any moment leaves them all old or all new. Every other value
// and every byte outside those fields stay as they are on disk now; the
// file keeps its length and inode. Nothing is created or truncated. Should
// the write or the flush fail, the old bytes go back. After a failure,
// *as_it_was (when given) says whether the save was left as it was, or may
// be part old, part new.
//
// With check (the save's path), the name must lead to the file at fd just
// before the write and once it is flushed, for another program may have put
// a new save there (the game saving by a rename): *place says when it did
// not, before (nothing was written) or after (the file written is no longer
// the save). A check that cannot be made fails the write-back, the save as
// it was (the old bytes go back).
enum WRITE_PLACE { WRITTEN_IN_SAVE, SAVE_REPLACED_BEFORE, SAVE_REPLACED_AFTER };
RESULT write_back_save_at(int fd, const SAVE_STATE &s, bool *as_it_was = nullptr,
                          const char *check = nullptr, WRITE_PLACE *place = nullptr);
// The same, opening the save at s.path by its name, without its lock (for
// the core's own tests; a run writes under the lock, write_back_with_backup).
RESULT write_back_save(const SAVE_STATE &s, bool *as_it_was = nullptr);
