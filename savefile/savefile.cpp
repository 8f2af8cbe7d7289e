#include "savefile/savefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "savefile/fields.h"
#include "savefile/fileio.h"
#include "savefile/le16.h"
#include "savefile/quote.h"

std::string save_path;
HERO_SUMMARY hero;
char level_text[8];
char xp_text[8];
char xp_points_text[8];
int16_t stat_values[STAT_COUNT];
int16_t loaded_stat_values[STAT_COUNT];
HERO_SUMMARY loaded_hero;

static std::string quoted(const char *path) { return c_quoted(path); }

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

// The order in which the fields are read.
static const int READ_ORDER[FIELD_COUNT] = {FIELD_NAME, FIELD_LEVEL, FIELD_XP_POINTS,
                                            FIELD_ENTRIES, FIELD_XP};

RESULT read_save_fields(const char *path, HERO_SUMMARY *summary,
                        int16_t values[STAT_COUNT])
{
    int fd;
    RESULT r = open_save(path, false, SAVE_MIN_SIZE, &fd);
    if (!r.ok) return r;

    HERO_SUMMARY read_in;
    memset(&read_in, 0, sizeof read_in);
    int16_t read_values[STAT_COUNT];
    for (int i : READ_ORDER) {
        const SAVE_FIELD &f = save_fields[i];
        unsigned char bytes[FIELD_BYTES_MOST];
        int err = file_read_at(fd, bytes, static_cast<size_t>(f.width * f.count), f.offset);
        if (err) {
            file_close(fd);
            return failure(std::string("cannot read the save ") + quoted(path) +
                           ": " + file_error_text(err));
        }
        for (int k = 0; k < f.count; k++)
            field_decode(f, k, bytes + k * f.width, &read_in, read_values);
    }
    file_close(fd);   // read-only: nothing to lose if closing fails

    *summary = read_in;
    memcpy(values, read_values, sizeof read_values);
    return success();
}

RESULT load_save(const char *path, SAVE_STATE *s)
{
    s->path = path;
    RESULT r = read_save_fields(path, &s->hero, s->values);
    if (r.ok) {
        memcpy(s->loaded_values, s->values, sizeof s->loaded_values);
        s->loaded_hero = s->hero;
    }
    return r;
}

SAVE_STATE window_save()
{
    SAVE_STATE s;
    s.path = save_path;
    s.hero = hero;
    s.loaded_hero = loaded_hero;
    memcpy(s.values, stat_values, sizeof s.values);
    memcpy(s.loaded_values, loaded_stat_values, sizeof s.loaded_values);
    return s;
}

RESULT load_save_fields()
{
    SAVE_STATE s;
    RESULT r = load_save(save_path.c_str(), &s);
    if (r.ok) {
        hero = loaded_hero = s.hero;
        memcpy(stat_values, s.values, sizeof stat_values);
        memcpy(loaded_stat_values, s.loaded_values, sizeof loaded_stat_values);
    }
    return r;
}

// Whether value k of a field differs from its value as loaded.
static bool value_edited(const SAVE_STATE &s, const SAVE_FIELD &f, int k)
{
    unsigned char now[FIELD_BYTES_MOST], then[FIELD_BYTES_MOST];
    field_encode(f, k, s.hero, s.values, now);
    field_encode(f, k, s.loaded_hero, s.loaded_values, then);
    return memcmp(now, then, static_cast<size_t>(f.width)) != 0;
}

bool save_edited(const SAVE_STATE &s)
{
    for (const SAVE_FIELD &f : save_fields)
        for (int k = 0; k < f.count; k++)
            if (value_edited(s, f, k)) return true;
    return false;
}

bool stats_edited() { return save_edited(window_save()); }

void format_summary_texts(const HERO_SUMMARY &summary, char level[8], char xp[8],
                          char xp_points[8])
{
    snprintf(level, 8, "%2d", summary.level);
    snprintf(xp, 8, "%5d", summary.xp);
    snprintf(xp_points, 8, "%2d", summary.xp_points);
}

void format_hero_texts() { format_summary_texts(hero, level_text, xp_text, xp_points_text); }

static RESULT not_saved(const std::string &why)
{
    return failure("changes not saved: " + why);
}

// A field the write-back writes: its bytes on disk now, and what goes there.
struct SPAN {
    const SAVE_FIELD *field;
    size_t length;
    unsigned char on_disk[FIELD_BYTES_MOST];
    unsigned char wanted[FIELD_BYTES_MOST];
    bool edited[STAT_COUNT];   // which of its values the user changed
};

// The fields with a value the user changed, in the save's order.
static std::vector<SPAN> edited_spans(const SAVE_STATE &s)
{
    std::vector<SPAN> spans;
    for (const SAVE_FIELD &f : save_fields) {
        SPAN span;
        span.field = &f;
        span.length = static_cast<size_t>(f.width * f.count);
        bool any = false;
        for (int k = 0; k < f.count; k++) any |= span.edited[k] = value_edited(s, f, k);
        if (any) spans.push_back(span);
    }
    return spans;
}

// "the stat block of "PATH" (bytes 27390 to 27575)" and the like.
static std::string span_place(const SPAN &span, const char *path)
{
    const SAVE_FIELD &f = *span.field;
    std::string what = f.in_summary == IN_STAT_VALUES ? std::string("the stat block")
                                                      : std::string("the ") + f.label;
    return what + " of " + quoted(path) + " (bytes " + std::to_string(f.offset) + " to " +
           std::to_string(f.offset + static_cast<int>(span.length) - 1) + ")";
}

// Writes the spans, then flushes; on failure puts every span's old bytes
// back, as far as the system lets it. 0, or what failed and *put_back.
static int write_spans(int fd, std::vector<SPAN> &spans, const char **step, int *put_back)
{
    int err = 0;
    *step = "cannot write to";
    for (const SPAN &span : spans)
        if (!err) err = file_write_at(fd, span.wanted, span.length, span.field->offset);
    if (!err) {
        *step = "cannot flush to disk";
        err = file_sync(fd);
    }
    *put_back = 0;
    if (!err) return 0;
    // Part of what is new may have gone out: the old bytes go back, so the
    // save is not left half-edited.
    for (const SPAN &span : spans)
        if (!*put_back)
            *put_back = file_write_at(fd, span.on_disk, span.length, span.field->offset);
    if (!*put_back) *put_back = file_sync(fd);
    return err;
}

// What the fields hold after a write-back failed and putting the old bytes
// back failed too, as read back from the file.
enum SAVE_NOW { SAVE_NOW_OLD, SAVE_NOW_NEW, SAVE_NOW_MIXED, SAVE_NOW_UNKNOWN };

static SAVE_NOW read_back(int fd, const std::vector<SPAN> &spans)
{
    bool all_old = true, all_new = true;
    for (const SPAN &span : spans) {
        unsigned char there[FIELD_BYTES_MOST];
        if (file_read_at(fd, there, span.length, span.field->offset) != 0)
            return SAVE_NOW_UNKNOWN;
        all_old = all_old && memcmp(there, span.on_disk, span.length) == 0;
        all_new = all_new && memcmp(there, span.wanted, span.length) == 0;
    }
    return all_old ? SAVE_NOW_OLD : all_new ? SAVE_NOW_NEW : SAVE_NOW_MIXED;
}

RESULT write_back_stats(bool *as_it_was) { return write_back_save(window_save(), as_it_was); }

RESULT write_back_save(const SAVE_STATE &s, bool *as_it_was)
{
    bool ignored;
    if (!as_it_was) as_it_was = &ignored;
    *as_it_was = true;
    // Nothing edited: the save is not even opened, so its time stamps stay
    // and a save that may not be written is no failure.
    std::vector<SPAN> spans = edited_spans(s);
    if (spans.empty()) return success();

    const char *path = s.path.c_str();
    int64_t end = 0;
    for (const SPAN &span : spans)
        end = std::max<int64_t>(end, span.field->offset + static_cast<int64_t>(span.length));
    int fd;
    RESULT r = open_save(path, true, end, &fd);
    if (!r.ok) return not_saved(r.message);

    // Each field as it is on disk now: the values the user did not change
    // keep what another program may have written since the load, and it is
    // what goes back should the write fail half-way.
    for (SPAN &span : spans) {
        const SAVE_FIELD &f = *span.field;
        int err = file_read_at(fd, span.on_disk, span.length, f.offset);
        if (err) {
            file_close(fd);
            std::string what = f.in_summary == IN_STAT_VALUES ? std::string("the stat block")
                                                              : std::string("the ") + f.label;
            return not_saved("cannot read " + what + " of " + quoted(path) + ": " +
                             file_error_text(err));
        }
        memcpy(span.wanted, span.on_disk, span.length);
        for (int k = 0; k < f.count; k++)
            if (span.edited[k]) field_encode(f, k, s.hero, s.values, span.wanted + k * f.width);
    }

    const char *step;
    int put_back;
    int err = write_spans(fd, spans, &step, &put_back);
    if (err) {
        SAVE_NOW now = put_back ? read_back(fd, spans) : SAVE_NOW_OLD;
        file_close(fd);
        *as_it_was = now == SAVE_NOW_OLD;
        std::string why = std::string(step) + " " + quoted(path) + ": " + file_error_text(err);
        if (!*as_it_was) {
            bool one = spans.size() == 1;
            std::string places;
            for (const SPAN &span : spans)
                places += (places.empty() ? "" : " and ") + span_place(span, path);
            why += "; putting the old " + std::string(spans.size() > 1 ? "fields" : "stat block") +
                   " back failed too (" + file_error_text(put_back) + "), so " + places +
                   (now == SAVE_NOW_NEW     ? std::string(one ? " now holds" : " now hold") +
                                                  " the new values, which may not be on disk"
                    : now == SAVE_NOW_MIXED ? std::string(one ? " is" : " are") +
                                                  " now part old, part new (read back)"
                                            : std::string(" may now be part old, part new (") +
                                                  (one ? "it cannot" : "they cannot") +
                                                  " be read back)") +
                   ": restore the save from a backup";
        }
        return not_saved(why);
    }
    // What was written is on disk once fsync has succeeded; a failing close
    // cannot undo that, so it must not tell the user the changes were lost.
    *as_it_was = false;
    file_close(fd);
    return success();
}
