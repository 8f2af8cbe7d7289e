#include "savefile/savefile.h"

#include <cstdio>
#include <cstring>

#include "savefile/fileio.h"
#include "savefile/le16.h"

std::string save_path;
HERO_SUMMARY hero;
char level_text[8];
char xp_text[8];
char xp_points_text[8];
int16_t stat_values[STAT_COUNT];
int16_t loaded_stat_values[STAT_COUNT];

static std::string quoted(const char *path)
{
    return std::string("\"") + path + "\"";
}

static std::string not_regular(const char *path, const FILE_FACTS &facts)
{
    return quoted(path) + " is not a save: it is a " + facts.kind + ", not a regular file";
}

// Looks at path, refuses what is not a regular file without opening it,
// opens it, and checks that what was opened is the regular file looked at
// and holds at least min_size bytes; on failure nothing stays open and the
// message says why.
static RESULT open_save(const char *path, bool writable, int64_t min_size,
                        int *fd, int64_t *size = nullptr)
{
    const std::string cannot_open = std::string("cannot open ") + quoted(path) + " for " +
                                    (writable ? "writing" : "reading") + ": ";
    FILE_FACTS looked;
    int err = file_facts_at(path, &looked);
    if (err) return failure(cannot_open + file_error_text(err));
    if (!looked.regular) return failure(not_regular(path, looked));

    err = file_open_existing(path, writable, fd);
    if (err) return failure(cannot_open + file_error_text(err));
    FILE_FACTS facts;
    err = file_facts(*fd, &facts);
    std::string why;
    if (err)
        why = std::string("cannot examine ") + quoted(path) + ": " +
              file_error_text(err);
    else if (!facts.regular)
        why = not_regular(path, facts);
    else if (facts.device != looked.device || facts.inode != looked.inode)
        why = quoted(path) + " was replaced by another file while it was being "
              "opened; try again";
    else if (facts.size < min_size)
        why = quoted(path) + " is too short to be a save: it holds " +
              std::to_string(facts.size) + " bytes, a save at least " +
              std::to_string(min_size);
    if (why.empty()) {
        if (size) *size = facts.size;
        return success();
    }
    file_close(*fd);
    return failure(why);
}

RESULT open_regular_file(const char *path, int64_t min_size, int *fd, int64_t *size)
{
    return open_save(path, false, min_size, fd, size);
}

RESULT check_save_file(const char *path)
{
    int fd;
    RESULT r = open_save(path, false, SAVE_MIN_SIZE, &fd);
    if (r.ok) file_close(fd);
    return r;
}

// One field read: length bytes at offset.
struct FIELD_READ {
    int64_t offset;
    void *into;
    size_t length;
};

RESULT read_save_fields(const char *path, HERO_SUMMARY *summary,
                        int16_t values[STAT_COUNT])
{
    int fd;
    RESULT r = open_save(path, false, SAVE_MIN_SIZE, &fd);
    if (!r.ok) return r;

    HERO_SUMMARY read_in;
    memset(&read_in, 0, sizeof read_in);
    unsigned char block[STAT_BLOCK_SIZE];
    unsigned char xp[2];
    const FIELD_READ reads[] = {
        // offset            into                length
        {NAME_OFFSET,        read_in.name,       NAME_LENGTH},
        {LEVEL_OFFSET,       &read_in.level,     1},
        {XP_POINTS_OFFSET,   &read_in.xp_points, 1},
        {STAT_BLOCK_OFFSET,  block,              STAT_BLOCK_SIZE},
        {XP_OFFSET,          xp,                 2},
    };
    for (const FIELD_READ &f : reads) {
        int err = file_read_at(fd, f.into, f.length, f.offset);
        if (err) {
            file_close(fd);
            return failure(std::string("cannot read the save ") + quoted(path) +
                           ": " + file_error_text(err));
        }
    }
    file_close(fd);   // read-only: nothing to lose if closing fails

    read_in.name[NAME_LENGTH] = '\0';
    read_in.xp = get_le16(xp);
    *summary = read_in;
    for (int k = 0; k < STAT_COUNT; k++) values[k] = get_le16(block + 2 * k);
    return success();
}

RESULT load_save_fields()
{
    RESULT r = read_save_fields(save_path.c_str(), &hero, stat_values);
    if (r.ok) memcpy(loaded_stat_values, stat_values, sizeof loaded_stat_values);
    return r;
}

bool stats_edited()
{
    return memcmp(stat_values, loaded_stat_values, sizeof stat_values) != 0;
}

void format_hero_texts()
{
    snprintf(level_text, sizeof level_text, "%2d", hero.level);
    snprintf(xp_text, sizeof xp_text, "%5d", hero.xp);
    snprintf(xp_points_text, sizeof xp_points_text, "%2d", hero.xp_points);
}

static RESULT not_saved(const std::string &why)
{
    return failure("changes not saved: " + why);
}

RESULT write_back_stats(bool *as_it_was)
{
    bool ignored;
    if (!as_it_was) as_it_was = &ignored;
    *as_it_was = true;
    // Nothing edited: the save is not even opened, so its time stamps stay
    // and a save that may not be written is no failure.
    if (!stats_edited()) return success();

    const char *path = save_path.c_str();
    int fd;
    RESULT r = open_save(path, true, STAT_BLOCK_END, &fd);
    if (!r.ok) return not_saved(r.message);

    // The block as it is on disk now: the entries the user did not change
    // keep what another program may have written since the load, and it is
    // what goes back should the write fail half-way.
    unsigned char on_disk[STAT_BLOCK_SIZE];
    int err = file_read_at(fd, on_disk, sizeof on_disk, STAT_BLOCK_OFFSET);
    if (err) {
        file_close(fd);
        return not_saved(std::string("cannot read the stat block of ") + quoted(path) +
                         ": " + file_error_text(err));
    }
    unsigned char block[STAT_BLOCK_SIZE];
    memcpy(block, on_disk, sizeof block);
    for (int k = 0; k < STAT_COUNT; k++)
        if (stat_values[k] != loaded_stat_values[k]) put_le16(block + 2 * k, stat_values[k]);

    err = file_write_at(fd, block, sizeof block, STAT_BLOCK_OFFSET);
    const char *step = "cannot write to";
    if (!err) {
        err = file_sync(fd);
        step = "cannot flush to disk";
    }
    if (err) {
        // Part of the new block may have gone out: the old one goes back, as
        // far as the system lets it, so the save is not left half-edited.
        int put_back = file_write_at(fd, on_disk, sizeof on_disk, STAT_BLOCK_OFFSET);
        if (!put_back) put_back = file_sync(fd);
        file_close(fd);
        *as_it_was = put_back == 0;
        std::string why = std::string(step) + " " + quoted(path) + ": " + file_error_text(err);
        if (put_back)
            why += "; putting the old stat block back failed too (" +
                   std::string(file_error_text(put_back)) + "), so the stat block of " +
                   quoted(path) + " (bytes " + std::to_string(STAT_BLOCK_OFFSET) + " to " +
                   std::to_string(STAT_BLOCK_END - 1) +
                   ") may now be part old, part new: restore the save from a backup";
        return not_saved(why);
    }
    // The block is on disk once fsync has succeeded; a failing close cannot
    // undo that, so it must not tell the user the changes were lost.
    *as_it_was = false;
    file_close(fd);
    return success();
}
