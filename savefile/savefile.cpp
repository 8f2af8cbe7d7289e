#include "savefile/savefile.h"

#include <cstdio>

#include "savefile/fileio.h"
#include "savefile/le16.h"

std::string save_path;
HERO_SUMMARY hero;
char level_text[8];
char xp_text[8];
char xp_points_text[8];
int16_t stat_values[STAT_COUNT];

static std::string quoted(const char *path)
{
    return std::string("\"") + path + "\"";
}

// Opens path and checks that it is a regular file of at least min_size
// bytes; on failure the descriptor is closed and the message says why.
static RESULT open_save(const char *path, bool writable, int64_t min_size,
                        int *fd)
{
    int err = file_open_existing(path, writable, fd);
    if (err)
        return failure(std::string("cannot open ") + quoted(path) + " for " +
                       (writable ? "writing" : "reading") + ": " +
                       file_error_text(err));
    FILE_FACTS facts;
    err = file_facts(*fd, &facts);
    std::string why;
    if (err)
        why = std::string("cannot examine ") + quoted(path) + ": " +
              file_error_text(err);
    else if (!facts.regular)
        why = quoted(path) + " is not a save: it is a " + facts.kind +
              ", not a regular file";
    else if (facts.size < min_size)
        why = quoted(path) + " is too short to be a save: it holds " +
              std::to_string(facts.size) + " bytes, a save at least " +
              std::to_string(min_size);
    if (why.empty()) return success();
    file_close(*fd);
    return failure(why);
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

RESULT load_save_fields()
{
    const char *path = save_path.c_str();
    int fd;
    RESULT r = open_save(path, false, SAVE_MIN_SIZE, &fd);
    if (!r.ok) return r;

    unsigned char block[STAT_BLOCK_SIZE];
    unsigned char xp[2];
    const FIELD_READ reads[] = {
        // offset            into             length
        {NAME_OFFSET,        hero.name,       NAME_LENGTH},
        {LEVEL_OFFSET,       &hero.level,     1},
        {XP_POINTS_OFFSET,   &hero.xp_points, 1},
        {STAT_BLOCK_OFFSET,  block,           STAT_BLOCK_SIZE},
        {XP_OFFSET,          xp,              2},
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

    hero.name[NAME_LENGTH] = '\0';
    for (int k = 0; k < STAT_COUNT; k++)
        stat_values[k] = get_le16(block + 2 * k);
    hero.xp = get_le16(xp);
    return success();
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

RESULT write_back_stats()
{
    const char *path = save_path.c_str();
    unsigned char block[STAT_BLOCK_SIZE];
    for (int k = 0; k < STAT_COUNT; k++)
        put_le16(block + 2 * k, stat_values[k]);

    int fd;
    RESULT r = open_save(path, true, STAT_BLOCK_END, &fd);
    if (!r.ok) return not_saved(r.message);

    // The block as it is now, to put back should the write fail half-way.
    unsigned char old_block[STAT_BLOCK_SIZE];
    int err = file_read_at(fd, old_block, sizeof old_block, STAT_BLOCK_OFFSET);
    const char *step = "cannot read the stat block of";
    if (!err) {
        err = file_write_at(fd, block, sizeof block, STAT_BLOCK_OFFSET);
        step = "cannot write to";
        if (!err) {
            err = file_sync(fd);
            step = "cannot flush to disk";
        }
        // Part of the new block may have gone out: the old one goes back, as
        // far as the system lets it, so the save is not left half-edited.
        if (err && file_write_at(fd, old_block, sizeof old_block, STAT_BLOCK_OFFSET) == 0)
            file_sync(fd);
    }
    if (err) {
        file_close(fd);
        return not_saved(std::string(step) + " " + quoted(path) + ": " +
                         file_error_text(err));
    }
    // The block is on disk once fsync has succeeded; a failing close cannot
    // undo that, so it must not tell the user the changes were lost.
    file_close(fd);
    return success();
}
