// --to NEW of --set and --apply: the save's bytes with the changed values
// put in, made as a new file, the save itself only read.
#include <cerrno>
#include <cstring>

#include "backup/backup_own.h"
#include "system/fileio.h"
#include "savefile/savefile.h"

// "NEW" was not written, and why.
static RESULT not_written(const std::string &to, const std::string &why)
{
    return failure(c_quoted(to) + " was not written, the save is as it was: " + why);
}

// Whether NEW can be made: nothing may be at its name (a file, a link, even
// one that leads nowhere), and its folder must be there.
static RESULT new_name_free(const std::string &to)
{
    FILE_FACTS facts;
    int err = file_entry_facts(to.c_str(), &facts);
    if (!err)
        return not_written(to, "a " + std::string(facts.kind) + " of that name is there "
                               "already, and is left as it is; name a file that does not "
                               "exist yet");
    if (err != ENOENT)
        return not_written(to, "cannot look at it: " + std::string(file_error_text(err)));
    std::string dir, base;
    file_split(to, &dir, &base);
    err = file_facts_at(dir.c_str(), &facts);
    if (err == ENOENT) return not_written(to, "its folder " + c_quoted(dir) + " does not exist");
    return success();
}

// Into the temporary: the save's bytes as they are now, then the changed
// values, each at its own place (the write-back's own merge, into the copy).
static RESULT fill_copy(const SAVE_STATE &s, const std::string &to, FILE_NEW *made)
{
    int from;
    int64_t size;
    RESULT r = open_regular_file(s.path.c_str(), SAVE_MIN_SIZE, &from, &size);
    if (!r.ok) return not_written(to, r.message);
    FILE_FACTS facts;
    const char *step = "cannot examine";
    int err = file_facts(from, &facts);
    // NEW has the save's permission bits, as a copy of it would
    if (!err) {
        step = "cannot create";
        err = file_new_begin(to.c_str(), facts.mode & 0777, made);
    }
    COPIED copied;
    if (!err) err = copy_into(from, size, made->fd, &step, &copied);
    file_close(from);   // read-only: nothing to lose if closing fails
    if (err) return not_written(to, std::string(step) + " " + c_quoted(to) + ": " +
                                        file_error_text(err));
    SAVE_STATE changed = s;
    changed.path = to;   // what the messages name
    r = write_back_save_at(made->fd, changed);
    static const char prefix[] = "changes not saved: ";
    if (!r.ok && r.message.compare(0, sizeof prefix - 1, prefix) == 0)
        r.message.erase(0, sizeof prefix - 1);
    return r.ok ? r : not_written(to, r.message);
}

RESULT write_changed_copy(const SAVE_STATE &s, const char *to)
{
    RESULT r = new_name_free(to);
    if (!r.ok) return r;
    FILE_NEW made;
    r = fill_copy(s, to, &made);
    if (!r.ok) {
        file_new_abandon(&made);
        return r;
    }
    // Put at its name only where nothing is: one that came meanwhile stays.
    made.no_replace = true;
    const char *step;
    int err = file_new_finish(&made, &step);
    if (err == EEXIST && !made.in_place)
        return not_written(to, "a file of that name appeared while it was being made, and is "
                               "left as it is; name a file that does not exist yet");
    // A file not known to be on disk is not left at NEW's name.
    if (err && made.in_place) file_remove(to);
    if (err)
        return not_written(to, std::string(strcmp(step, "cannot rename") == 0
                                               ? "cannot put the new file at"
                                               : step) +
                                   " " + c_quoted(to) + ": " + file_error_text(err));
    return success();
}
