// Putting a backup back in place of its save, under the save's lock.
#include <algorithm>
#include <cerrno>

#include "backup/backup_own.h"
#include "system/fileio.h"
#include "system/quote.h"
#include "system/utf8.h"
#include "savefile/savefile.h"

enum { RESTORE_TRIES = 3 };

// Whether given stands for the name: its bytes, as --backups shows them
// (quoted with C escapes, as pasted back, with or without the quotes), or
// as JSON gives them (each byte that is not UTF-8 as U+FFFD, which may
// stand for more than one name).
enum NAME_MATCH { NO_MATCH, SAME_NAME, LOSSY_NAME };
static NAME_MATCH name_match(const std::string &given, const std::string &name)
{
    std::string unquoted;
    if (given == name || (c_unquoted(given, &unquoted) && unquoted == name)) return SAME_NAME;
    return !is_utf8(name) && lossy_utf8(name) == given ? LOSSY_NAME : NO_MATCH;
}

// The backup of found that the name given stands for: the one of that
// name, else the one only whose name JSON writes so.
static const BACKUP *named_backup(const std::vector<BACKUP> &found, const std::string &given)
{
    const BACKUP *lossy = nullptr;
    int lossy_count = 0;
    for (const BACKUP &b : found) {
        NAME_MATCH m = name_match(given, b.name);
        if (m == SAME_NAME) return &b;
        if (m == LOSSY_NAME && lossy_count++ == 0) lossy = &b;
    }
    return lossy_count == 1 ? lossy : nullptr;
}

RESULT find_backup(const BACKUP_PLACE &place, const char *which, BACKUP *chosen)
{
    std::vector<BACKUP> found;
    RESULT r = list_backups(place, &found);
    if (!r.ok) return r;
    std::string name = which ? which : "";
    if (name.empty()) {
        if (found.empty())
            return failure("there are no backups of " + c_quoted(place.save) +
                           " (they would be in " + c_quoted(place.folder) + ")");
        *chosen = found.front();
        return success();
    }
    // a path pasted as --backups shows it: "/.../hero.sav.2026-...bak"
    std::string unquoted;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"' &&
        c_unquoted(name, &unquoted))
        name = unquoted;
    bool is_path = std::any_of(name.begin(), name.end(), file_is_separator);
    if (is_path) {
        std::string dir, base, real_dir, real_ours;
        file_split(name, &dir, &base);
        // the folder as JSON names it, when its name is not UTF-8
        bool ours_as_json = name_match(dir, place.folder) != NO_MATCH;
        int err = ours_as_json ? 0 : file_final_path(dir.c_str(), &real_dir);
        if (err) return failure("cannot find the backup " + c_quoted(name) + ": " +
                                file_error_text(err));
        if (!ours_as_json && (file_final_path(place.folder.c_str(), &real_ours) != 0 ||
                              !file_same_path(real_dir, real_ours))) {
            std::string other;
            recorded_save(real_dir, &other);
            if (!other.empty() && !file_same_path(other, place.save))
                return failure(c_quoted(name) + " is a backup of " + c_quoted(other) + ", not of " +
                               c_quoted(place.save) +
                               ": a backup goes back only to the save it was made from");
            return failure(c_quoted(name) + " is not one of the backups of " +
                           c_quoted(place.save) + " (they are in " + c_quoted(place.folder) + ")");
        }
        name = base;
    }
    if (const BACKUP *b = named_backup(found, name)) {
        *chosen = *b;
        return success();
    }
    return failure("there is no backup named " + c_quoted(name) + " of " + c_quoted(place.save) +
                   "; zkt-editor --backups " + c_quoted(place.save) + " lists them");
}

// The restore's new copy of the backup, and what it needs to go in place.
struct PUT {
    const BACKUP *chosen;
    int backup_fd;
    int64_t size;
    std::string target;   // the file replaced: a save that is a link keeps its link
    unsigned mode;
    bool was_missing;     // no save was there when the restore began
};

// Makes the new copy of the open backup beside the target (mode given),
// when the bytes copied are still those it was made with, and locks it, so
// that it is locked once it takes the save's name; closed, ready to go in.
static RESULT make_copy(const PUT &put, SAVE_LOCK *lock, FILE_NEW *copy)
{
    COPIED copied;
    const char *step = "cannot create";
    int err = file_new_begin(put.target.c_str(), put.mode, copy);
    if (!err) err = copy_into(put.backup_fd, put.size, copy->fd, &step, &copied);
    const BACKUP &chosen = *put.chosen;
    bool changed = chosen.checked && (copied.size != chosen.made_size ||
                                      checksum_value(copied.sum) != chosen.sum);
    if (!err && changed) {
        file_new_abandon(copy);
        return failure("not restored, the save is as it was: the backup " + c_quoted(chosen.path) +
                       " changed while it was copied: its bytes no longer match the checksum "
                       "it was made with");
    }
    if (!err) {
        step = "cannot lock";
        err = file_lock_new(*copy, &lock->new_fd);
    }
    if (!err) err = file_new_close(copy, &step);
    if (err) {
        file_new_abandon(copy);
        return failure("not restored, the save is as it was: " + std::string(step) +
                       " the temporary file " +
                       c_quoted(copy->temp.empty() ? put.target : copy->temp) + ": " +
                       file_error_text(err));
    }
    return success();
}

static std::string folder_not_flushed(const std::string &target, int err)
{
    std::string dir, base;
    file_split(target, &dir, &base);
    return "the save was restored, but its folder " + c_quoted(dir) +
           " could not be flushed to disk (" + file_error_text(err) +
           "): run sync before switching the computer off";
}

// After the swap: the file it displaced is the one locked and backed up,
// and goes; or a save put at the name meanwhile (the game saving), which is
// backed up before it goes, or the swap is undone.
static RESULT keep_displaced(const BACKUP_PLACE &place, const SAVE_LOCK &lock,
                             const FILE_NEW &copy, const std::string &displaced,
                             RESTORE_REPORT *report, NOTIFY *notify)
{
    int fd;
    int err = file_open_existing(displaced.c_str(), false, &fd);
    bool opened = !err, same = false;
    if (!err) err = file_same_file(lock.fd, fd, &same);
    RESULT r = success();
    if (!err && !same) r = make_backup(place, &report->displaced, nullptr, fd);
    if (opened) file_close(fd);
    if (err) r = failure(std::string("cannot look at it: ") + file_error_text(err));
    if (r.ok) {
        err = file_remove(displaced.c_str());
        if (err)
            report->warning = "the save was restored, but the file it replaced, kept in a backup, "
                              "could not be removed from beside it (" +
                              std::string(file_error_text(err)) + "): it stays as " +
                              c_quoted(displaced) + " until the next zkt-editor on this save";
        if (!same && notify && notify->say)
            notify->say(NOTICE_REPLACED,
                        c_quoted(place.save) + " was replaced meanwhile (another program, the "
                        "game perhaps, saved it while zkt-editor restored it); that save is "
                        "kept in " + c_quoted(report->displaced) +
                        ", and the backup took its place");
        return success();
    }
    // Not in hand: the save goes back as it was.
    int undone = file_new_unswap(copy, displaced);
    bool ours = false;
    if (!undone && lock.new_fd >= 0 && file_open_existing(displaced.c_str(), false, &fd) == 0) {
        if (file_same_file(lock.new_fd, fd, &ours) != 0) ours = false;
        file_close(fd);
    }
    if (ours) file_remove(displaced.c_str());
    if (undone)
        return failure("not restored, but the save is now the backup: the file it displaced, "
                       "which another program put there meanwhile, could not be backed up (" +
                       r.message + ") nor put back (" + file_error_text(undone) +
                       "); it is kept as " + c_quoted(displaced));
    return failure("not restored, the save is as it was: another program put a new save at " +
                   c_quoted(place.save) + " meanwhile, and it could not be backed up: " +
                   r.message);
}

// Puts the new copy in place of the save. A save that was missing is put in
// place only where none has come since: otherwise *again, and nothing is
// changed. A save that is there is swapped with the copy, so the file
// displaced stays in hand; where the file system cannot swap, the name must
// still lead to the file locked just before the rename (else *again).
static RESULT put_in_place(const BACKUP_PLACE &place, const PUT &put, SAVE_LOCK *lock,
                           RESTORE_REPORT *report, NOTIFY *notify, bool *again)
{
    FILE_NEW copy;
    RESULT r = make_copy(put, lock, &copy);
    if (!r.ok) return r;
    std::string temp = copy.temp, displaced;
    const char *step;
    int err;
    if (put.was_missing) {
        copy.no_replace = true;
        err = file_new_place(&copy, &step);
        *again = err == EEXIST && !copy.in_place;
        if (*again)
            return failure("not restored: a save appeared at " + c_quoted(put.target) +
                           " while the restore was putting one there");
    } else {
        err = file_new_swap(&copy, &step, &displaced);
        if (err == FILE_NO_EXCHANGE) {
            bool same = false;
            err = file_still_at(lock->fd, put.target.c_str(), &same);
            if (!err && !same) {
                file_new_abandon(&copy);
                *again = true;
                return failure("not restored, the save is as it was: another program put a "
                               "new save at " + c_quoted(put.target) + " while it was restored");
            }
            if (!err) err = file_new_place(&copy, &step);
            else step = "cannot look at";
            displaced.clear();
        }
    }
    if (err && !copy.in_place) {
        file_new_abandon(&copy);
        return failure("not restored, the save is as it was: " + std::string(step) + " " +
                       c_quoted(temp) + " to " + c_quoted(put.target) + ": " +
                       file_error_text(err));
    }
    if (!displaced.empty()) {
        r = keep_displaced(place, *lock, copy, displaced, report, notify);
        if (!r.ok) return r;
    }
    if (err) report->warning = folder_not_flushed(put.target, err);
    return success();
}

// The save as a restore finds it: where it is, whether it is there, and
// whether the file locked already holds the backup's bytes.
static RESULT look_at_save(const BACKUP_PLACE &place, const SAVE_LOCK &lock, PUT *put,
                           bool *same)
{
    *same = false;
    put->mode = 0644;
    int err = file_final_path(place.save.c_str(), &put->target);
    put->was_missing = err == ENOENT;
    if (err == ENOENT) {   // a removed save comes back
        put->target = place.save;
        return success();
    }
    if (err) return failure("cannot find " + c_quoted(place.save) + ": " + file_error_text(err));
    int fd = lock.fd;
    if (fd < 0) {   // not a file that can be locked: says what it is
        RESULT r = open_regular_file(put->target.c_str(), 0, &fd, nullptr);
        if (!r.ok) return r;
        file_close(fd);
        return failure("cannot take the lock of " + c_quoted(put->target));
    }
    FILE_FACTS facts;
    err = file_facts(fd, &facts);
    if (!err) {
        put->mode = facts.mode;
        err = same_bytes(fd, put->backup_fd, same);
    }
    if (err) return failure("cannot read " + c_quoted(put->target) + ": " + file_error_text(err));
    return success();
}

// The restore of the open backup, with the save's lock held.
static RESULT restore_from(const BACKUP_PLACE &place, PUT *put, SAVE_LOCK *lock,
                           RESTORE_REPORT *report, NOTIFY *notify, bool *again)
{
    bool same;
    RESULT r = look_at_save(place, *lock, put, &same);
    if (!r.ok) return r;
    if (same) {
        bool still = false;
        int err = file_still_at(lock->fd, put->target.c_str(), &still);
        *again = !err && !still;   // a new save came meanwhile: look at that one
        report->unchanged = !*again;
        return *again ? failure("the save was replaced while it was looked at") : success();
    }
    bool kept_new = false;
    if (!put->was_missing) {
        r = make_backup(place, &report->kept, &kept_new, lock->fd);
        if (!r.ok)
            return failure("not restored, the save is as it was: no backup of it could be "
                           "made first in " + c_quoted(place.folder) + ": " + r.message);
    }
    r = put_in_place(place, *put, lock, report, notify, again);
    // The save is as it was: its new backup holds nothing new. One of a
    // save that another program then replaced is kept: it was the save.
    if (!r.ok && !*again && kept_new) file_remove(report->kept.c_str());
    if (!r.ok) report->kept.clear();
    return r;
}

static RESULT restore_locked(const BACKUP_PLACE &place, const char *which, bool force,
                             SAVE_LOCK *lock, RESTORE_REPORT *report, NOTIFY *notify,
                             bool *again)
{
    BACKUP chosen;
    RESULT r = find_backup(place, which, &chosen);
    if (!r.ok) return r;
    report->from = chosen.path;
    r = restorable_backup(chosen, force);
    if (!r.ok) return r;
    PUT put;
    put.chosen = &chosen;
    r = open_regular_file(chosen.path.c_str(), SAVE_MIN_SIZE, &put.backup_fd, &put.size);
    if (!r.ok) return failure("the backup cannot be used: " + r.message);
    r = restore_from(place, &put, lock, report, notify, again);
    file_close(put.backup_fd);
    if (!r.ok) return r;
    RESULT pruned = prune_backups(place);
    if (!pruned.ok && report->warning.empty())
        report->warning = "old backups were not removed: " + pruned.message;
    return success();
}

RESULT restore_backup(const char *path, const char *which, bool force, RESTORE_REPORT *report,
                      NOTIFY *notify)
{
    *report = RESTORE_REPORT();
    BACKUP_PLACE place;
    RESULT r = backup_place(path, &place);
    if (!r.ok) return r;
    // A restore that cannot be done is refused before anything is made or
    // locked; under the lock the backup is looked for again, since another
    // run may have pruned it meanwhile.
    BACKUP chosen;
    r = find_backup(place, which, &chosen);
    if (!r.ok) return r;
    // A save that was missing has no lock to take, and a save replaced while
    // it is restored may not be swapped by this file system: the restore
    // then starts over, under the lock of what is at the name now.
    for (int tries = 0;; tries++) {
        SAVE_LOCK lock;
        r = lock_save(place, COMMAND_LOCK_WAIT_MS, &lock, notify);
        if (!r.ok) return r;
        bool again = false;
        r = restore_locked(place, which, force, &lock, report, notify, &again);
        unlock_save(&lock);
        if (!again || tries == RESTORE_TRIES - 1) return r;
        *report = RESTORE_REPORT();
    }
}
