#include "savefile/savefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "savefile/fields.h"
#include "system/fileio.h"
#include "savefile/le16.h"
#include "system/quote.h"

static std::string not_regular(const char *path, const FILE_FACTS &facts)
{
    return c_quoted(path) + " is not a save: it is a " + facts.kind + ", not a regular file";
}

// Looks at path, refuses what is not a regular file without opening it,
// opens it, and checks that what was opened is the regular file looked at
// and holds at least min_size bytes; on failure nothing stays open and the
// message says why.
static RESULT open_save(const char *path, bool writable, int64_t min_size,
                        int *fd, int64_t *size = nullptr)
{
    const std::string cannot_open = std::string("cannot open ") + c_quoted(path) + " for " +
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
        why = std::string("cannot examine ") + c_quoted(path) + ": " +
              file_error_text(err);
    else if (!facts.regular)
        why = not_regular(path, facts);
    else if (facts.device != looked.device || facts.inode != looked.inode)
        why = c_quoted(path) + " was replaced by another file while it was being "
              "opened; try again";
    else if (facts.size < min_size)
        why = c_quoted(path) + " is too short to be a save: it holds " +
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

// The fields, by the table of savefile/fields.h, in the order of its read
// column: each field's bytes got by read(offset, length, bytes), 0 or an
// error of the file layer. The one decoder of a save, whether its bytes are read from a
// file at their offsets or out of a stream read whole.
template <typename READ>
static int decode_save_fields(READ read, HERO_SUMMARY *summary, int16_t values[STAT_COUNT])
{
    HERO_SUMMARY read_in;
    memset(&read_in, 0, sizeof read_in);
    int16_t read_values[STAT_COUNT];
    static constexpr READ_ORDER order = read_order();
    for (int i : order.field) {
        const SAVE_FIELD &f = save_fields[i];
        unsigned char bytes[FIELD_BYTES_MOST];
        int err = read(f.offset, static_cast<size_t>(f.width * f.count), bytes);
        if (err) return err;
        for (int k = 0; k < f.count; k++)
            field_decode(f, k, bytes + k * f.width, &read_in, read_values);
    }
    *summary = read_in;
    memcpy(values, read_values, sizeof read_values);
    return 0;
}

RESULT read_save_fields(const char *path, HERO_SUMMARY *summary,
                        int16_t values[STAT_COUNT])
{
    int fd;
    RESULT r = open_save(path, false, SAVE_MIN_SIZE, &fd);
    if (!r.ok) return r;
    int err = decode_save_fields(
        [fd](int64_t offset, size_t length, unsigned char *bytes) {
            return file_read_at(fd, bytes, length, offset);
        },
        summary, values);
    file_close(fd);   // read-only: nothing to lose if closing fails
    if (err)
        return failure(std::string("cannot read the save ") + c_quoted(path) + ": " +
                       file_error_text(err));
    return success();
}

static std::string too_short(const std::string &shown, int64_t size)
{
    return shown + " is too short to be a save: it holds " + std::to_string(size) +
           " bytes, a save at least " + std::to_string(SAVE_MIN_SIZE);
}

RESULT save_fields_from_bytes(const std::string &bytes, const std::string &shown,
                              HERO_SUMMARY *summary, int16_t values[STAT_COUNT])
{
    if (bytes.size() < static_cast<size_t>(SAVE_MIN_SIZE))
        return failure(too_short(shown, static_cast<int64_t>(bytes.size())));
    decode_save_fields(
        [&bytes](int64_t offset, size_t length, unsigned char *out) {
            memcpy(out, bytes.data() + offset, length);   // within: the size is checked
            return 0;
        },
        summary, values);
    return success();
}

bool save_is_stream(const char *path)
{
    if (strcmp(path, "-") == 0) return true;
    FILE_FACTS facts;
    return file_facts_at(path, &facts) == 0 && facts.fifo;
}

// The stream named: standard input for "-", else the FIFO at path, looked
// at first and opened for reading, blocking; what was opened must be the
// FIFO looked at (nothing else put there meanwhile, a device least of all).
// *is_stream false: path is no stream, and nothing was opened.
static RESULT open_stream(const char *path, const std::string &shown, int *fd,
                          bool *is_stream)
{
    *is_stream = true;
    if (strcmp(path, "-") == 0) {
        if (file_is_terminal(0))
            return failure("standard input is a terminal, not a save: give one with "
                           "\"< SAVE\" or through a pipe");
        int err = file_standard_input(fd);
        if (err) return failure("cannot read standard input: " + std::string(file_error_text(err)));
        return success();
    }
    FILE_FACTS looked;
    if (file_facts_at(path, &looked) != 0 || !looked.fifo) {
        *is_stream = false;   // a regular file, or what read_save_fields says no to
        return success();
    }
    int err = file_open_stream(path, fd);
    if (err) return failure("cannot open " + shown + " for reading: " + file_error_text(err));
    FILE_FACTS facts;
    err = file_facts(*fd, &facts);
    std::string why;
    if (err)
        why = "cannot examine " + shown + ": " + file_error_text(err);
    else if (!facts.fifo || facts.device != looked.device || facts.inode != looked.inode)
        why = shown + " was replaced by another file while it was being opened; try again";
    if (why.empty()) return success();
    file_close(*fd);
    return failure(why);
}

RESULT read_save_fields_or_stream(const char *path, HERO_SUMMARY *summary,
                                  int16_t values[STAT_COUNT])
{
    const bool standard_input = strcmp(path, "-") == 0;
    const std::string shown = standard_input ? std::string("standard input") : c_quoted(path);
    int fd;
    bool is_stream;
    RESULT r = open_stream(path, shown, &fd, &is_stream);
    if (!r.ok) return r;
    if (!is_stream) return read_save_fields(path, summary, values);
    std::string bytes;
    int err = file_read_stream(fd, SAVE_STREAM_MOST, &bytes);
    if (!standard_input) file_close(fd);   // read-only: nothing to lose if closing fails
    if (err) return failure("cannot read the save " + shown + ": " + file_error_text(err));
    if (bytes.size() > static_cast<size_t>(SAVE_STREAM_MOST))
        return failure(shown + " is longer than any save: more than " +
                       std::to_string(SAVE_STREAM_MOST >> 20) + " MiB came (a save is " +
                       "about 28 KiB), so it was not read further");
    return save_fields_from_bytes(bytes, shown, summary, values);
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

void format_summary_texts(const HERO_SUMMARY &summary, char level[8], char xp[8],
                          char xp_points[8])
{
    snprintf(level, 8, "%s", field_shown(save_fields[FIELD_LEVEL], summary).c_str());
    snprintf(xp, 8, "%s", field_shown(save_fields[FIELD_XP], summary).c_str());
    snprintf(xp_points, 8, "%s", field_shown(save_fields[FIELD_XP_POINTS], summary).c_str());
}

static RESULT not_saved(const std::string &why)
{
    return failure("changes not saved: " + why);
}

// The fields the write-back writes, with a value the user changed, in the
// save's order, and what it writes: the bytes from the first changed value
// to the end of the last, as on disk now and with the changed values put
// in. The fields all lie within one page of the file, so these are one
// write.
struct SPAN {
    const SAVE_FIELD *field;
    bool edited[STAT_COUNT];   // which of its values the user changed
};
enum { FIELDS_BYTES = fields_end() - fields_start() };   // from the first field to the last
struct WRITE {
    std::vector<SPAN> spans;
    int64_t offset = 0;
    size_t length = 0;
    unsigned char on_disk[FIELDS_BYTES], wanted[FIELDS_BYTES];
};

static void find_spans(const SAVE_STATE &s, WRITE *w)
{
    for (const SAVE_FIELD &f : save_fields) {
        SPAN span;
        span.field = &f;
        bool any = false;
        for (int k = 0; k < f.count; k++) any |= span.edited[k] = value_edited(s, f, k);
        if (any) w->spans.push_back(span);
    }
    std::sort(w->spans.begin(), w->spans.end(), [](const SPAN &a, const SPAN &b) {
        return a.field->offset < b.field->offset;
    });
    // From the first changed value to the end of the last: a writer that
    // does not take the lock (or cannot meet it) loses nothing outside them.
    int64_t from = -1, to = 0;
    for (const SPAN &span : w->spans)
        for (int k = 0; k < span.field->count; k++)
            if (span.edited[k]) {
                int64_t at = span.field->offset + k * span.field->width;
                if (from < 0) from = at;
                to = at + span.field->width;
            }
    w->offset = from;
    w->length = static_cast<size_t>(to - from);
}

// The fields a write changes, as a message names them: "stat block",
// "Level and Xp".
static std::string changed_nouns(const WRITE &w)
{
    std::vector<std::string> nouns;
    for (const SPAN &span : w.spans)
        nouns.push_back(span.field->in_summary == IN_STAT_VALUES ? "stat block"
                                                                 : span.field->label);
    return listed(nouns);
}

// Where they lie: "the stat block of "PATH" (bytes 27390 to 27575)", "the
// Level and Xp of "PATH" (byte 27346 and bytes 27830 to 27831)".
static std::string changed_places(const WRITE &w, const char *path)
{
    std::vector<std::string> bytes;
    for (const SPAN &span : w.spans) {
        const SAVE_FIELD &f = *span.field;
        int last = f.offset + f.width * f.count - 1;
        bytes.push_back(last == f.offset ? "byte " + std::to_string(f.offset)
                                         : "bytes " + std::to_string(f.offset) + " to " +
                                               std::to_string(last));
    }
    return "the " + changed_nouns(w) + " of " + c_quoted(path) + " (" + listed(bytes) + ")";
}

// Writes the new bytes, then flushes; on failure puts the old bytes back,
// as far as the system lets it. 0, or what failed and *put_back.
// With check (the save's path), the name must still lead to the file
// written once it is flushed: *replaced when it does not; a check that
// cannot be made fails the write.
static int write_range(int fd, const WRITE &w, const char *check, bool *replaced,
                       const char **step, int *put_back)
{
    *step = "cannot write to";
    int err = file_write_at(fd, w.wanted, w.length, w.offset);
    if (!err) {
        *step = "cannot flush to disk";
        err = file_sync(fd);
    }
    bool same = true;
    if (!err && check) {
        *step = "cannot tell whether the file written is still";
        err = file_still_at(fd, check, &same);
        *replaced = !err && !same;
    }
    *put_back = 0;
    if (!err) return 0;
    // Part of what is new may have gone out: the old bytes go back, so the
    // save is not left half-edited.
    *put_back = file_write_at(fd, w.on_disk, w.length, w.offset);
    if (!*put_back) *put_back = file_sync(fd);
    return err;
}

// What the fields hold after a write-back failed and putting the old bytes
// back failed too, as read back from the file.
enum SAVE_NOW { SAVE_NOW_OLD, SAVE_NOW_NEW, SAVE_NOW_MIXED, SAVE_NOW_UNKNOWN };

static SAVE_NOW read_back(int fd, const WRITE &w)
{
    unsigned char there[FIELDS_BYTES];
    if (file_read_at(fd, there, w.length, w.offset) != 0) return SAVE_NOW_UNKNOWN;
    return memcmp(there, w.on_disk, w.length) == 0  ? SAVE_NOW_OLD
           : memcmp(there, w.wanted, w.length) == 0 ? SAVE_NOW_NEW
                                                    : SAVE_NOW_MIXED;
}

// What the changed fields hold as read back, said of one field with one
// value (the Level), one with several (the stat block), or several fields.
static const char *what_they_hold(const WRITE &w, SAVE_NOW now)
{
    bool one = w.spans.size() == 1;
    switch (now) {
    case SAVE_NOW_NEW:
        if (!one) return " now hold the new values, which may not be on disk";
        return w.spans[0].field->count == 1 ? " now holds its new value, which may not be on disk"
                                            : " now holds the new values, which may not be on disk";
    case SAVE_NOW_MIXED:
        return one ? " is now part old, part new (read back)"
                   : " are now part old, part new (read back)";
    default:
        return one ? " may now be part old, part new (it cannot be read back)"
                   : " may now be part old, part new (they cannot be read back)";
    }
}

// The message of a write that failed with the old bytes not put back.
static std::string left_as(const WRITE &w, const char *path, int put_back, SAVE_NOW now)
{
    return "; putting the old " + changed_nouns(w) + " back failed too (" +
           file_error_text(put_back) + "), so " + changed_places(w, path) +
           what_they_hold(w, now) + ": restore the save from a backup";
}

RESULT write_back_save(const SAVE_STATE &s, bool *as_it_was)
{
    if (as_it_was) *as_it_was = true;
    // Nothing edited: the save is not even opened, so its time stamps stay
    // and a save that may not be written is no failure.
    if (!save_edited(s)) return success();
    int fd;
    RESULT r = open_save(s.path.c_str(), true, 0, &fd);
    if (!r.ok) return not_saved(r.message);
    r = write_back_save_at(fd, s, as_it_was);
    file_close(fd);   // what was written is on disk once the flush succeeded
    return r;
}

RESULT write_back_save_at(int fd, const SAVE_STATE &s, bool *as_it_was, const char *check,
                          WRITE_PLACE *place)
{
    bool ignored;
    WRITE_PLACE placed;
    if (!as_it_was) as_it_was = &ignored;
    if (!place) place = &placed;
    *as_it_was = true;
    *place = WRITTEN_IN_SAVE;
    WRITE w;
    find_spans(s, &w);
    if (w.spans.empty()) return success();

    // A file that is no longer the save is not written at all.
    bool same = true;
    int err = check ? file_still_at(fd, check, &same) : 0;
    if (err)
        return not_saved("cannot tell whether " + c_quoted(check) + " is still the file locked: " +
                         file_error_text(err));
    if (!same) {
        *place = SAVE_REPLACED_BEFORE;
        return success();
    }

    const char *path = s.path.c_str();
    FILE_FACTS facts;
    err = file_facts(fd, &facts);
    if (err)
        return not_saved(std::string("cannot examine ") + c_quoted(path) + ": " +
                         file_error_text(err));
    if (!facts.regular)
        return not_saved(c_quoted(path) + " is not a save: it is a " + facts.kind +
                         ", not a regular file");
    // Every field written must be whole in the file, not only its changed values.
    int64_t least = 0;
    for (const SPAN &span : w.spans)
        least = std::max<int64_t>(least, span.field->offset +
                                             span.field->width * span.field->count);
    if (facts.size < least)
        return not_saved(c_quoted(path) + " is too short to be a save: it holds " +
                         std::to_string(facts.size) + " bytes, a save at least " +
                         std::to_string(least));

    // The bytes as they are on disk now: the values the user did not change
    // keep what another program may have written since the load, and it is
    // what goes back should the write fail half-way.
    err = file_read_at(fd, w.on_disk, w.length, w.offset);
    if (err)
        return not_saved("cannot read the " + changed_nouns(w) + " of " + c_quoted(path) + ": " +
                         file_error_text(err));
    memcpy(w.wanted, w.on_disk, w.length);
    // Each changed value lies within the bytes written; the values before
    // the first changed one do not.
    for (const SPAN &span : w.spans) {
        const SAVE_FIELD &f = *span.field;
        for (int k = 0; k < f.count; k++)
            if (span.edited[k])
                field_encode(f, k, s.hero, s.values,
                             w.wanted + (f.offset + k * f.width - w.offset));
    }

    const char *step;
    int put_back;
    bool replaced = false;
    err = write_range(fd, w, check, &replaced, &step, &put_back);
    if (!err && replaced) *place = SAVE_REPLACED_AFTER;
    if (err) {
        SAVE_NOW now = put_back ? read_back(fd, w) : SAVE_NOW_OLD;
        *as_it_was = now == SAVE_NOW_OLD;
        std::string why = std::string(step) + " " + c_quoted(path) + ": " + file_error_text(err);
        if (!*as_it_was) why += left_as(w, path, put_back, now);
        return not_saved(why);
    }
    *as_it_was = false;
    return success();
}
