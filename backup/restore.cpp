// Putting a backup back in place of its save, under the save's lock.
#include <algorithm>
#include <cerrno>

#include "backup/backup_own.h"
#include "savefile/fileio.h"
#include "savefile/savefile.h"

enum { RESTORE_TRIES = 3 };

RESULT find_backup(const BACKUP_PLACE &place, const char *which, BACKUP *chosen)
{
    std::vector<BACKUP> found;
    RESULT r = list_backups(place, &found);
    if (!r.ok) return r;
    std::string name = which ? which : "";
    if (name.empty()) {
        if (found.empty())
            return failure("there are no backups of " + quoted(place.save) + " (they would be in " +
                           quoted(place.folder) + ")");
        *chosen = found.front();
        return success();
    }
    bool is_path = std::any_of(name.begin(), name.end(), file_is_separator);
    if (is_path) {
        std::string dir, base, real_dir, real_ours;
        file_split(name, &dir, &base);
        int err = file_final_path(dir.c_str(), &real_dir);
        if (err) return failure("cannot find the backup " + quoted(name) + ": " +
                                file_error_text(err));
        if (file_final_path(place.folder.c_str(), &real_ours) != 0 || !file_same_path(real_dir, real_ours)) {
            std::string other;
            recorded_save(real_dir, &other);
            if (!other.empty() && !file_same_path(other, place.save))
                return failure(quoted(name) + " is a backup of " + quoted(other) + ", not of " +
                               quoted(place.save) +
                               ": a backup goes back only to the save it was made from");
            return failure(quoted(name) + " is not one of the backups of " +
                           quoted(place.save) + " (they are in " + quoted(place.folder) + ")");
        }
        name = base;
    }
    for (const BACKUP &b : found)
        if (b.name == name) {
            *chosen = b;
            return success();
        }
    return failure("there is no backup named " + quoted(name) + " of " + quoted(place.save) +
                   "; zkt-editor --backups " + place.save + " lists them");
}

// Puts the open backup in place of the file at target (mode given), through
// the safe replace, when the bytes copied are still those it was made with;
// the new file is locked before it takes the save's name.
// A save that was missing is put in place only where none has come since:
// otherwise *appeared, and nothing is changed.
static RESULT put_in_place(const BACKUP &chosen, int backup_fd, int64_t size,
                           const std::string &target, unsigned mode, bool was_missing,
                           SAVE_LOCK *lock, std::string *warning, bool *appeared)
{
    FILE_NEW copy;
    COPIED copied;
    const char *step = "cannot create";
    int err = file_new_begin(target.c_str(), mode, &copy);
    if (!err) err = copy_into(backup_fd, size, copy.fd, &step, &copied);
    bool changed = chosen.checked && (copied.size != chosen.made_size ||
                                      checksum_value(copied.sum) != chosen.sum);
    if (!err && changed) {
        file_new_abandon(&copy);
        return failure("not restored, the save is as it was: the backup " + quoted(chosen.path) +
                       " changed while it was copied: its bytes no longer match the checksum "
                       "it was made with");
    }
    if (!err) {
        step = "cannot lock";
        err = file_lock_new(copy, &lock->new_fd);
    }
    if (err) {
        file_new_abandon(&copy);
        return failure("not restored, the save is as it was: " + std::string(step) +
                       " the temporary file " + quoted(copy.temp.empty() ? target : copy.temp) +
                       ": " + file_error_text(err));
    }
    std::string temp = copy.temp;
    copy.no_replace = was_missing;
    err = file_new_finish(&copy, &step);
    *appeared = err == EEXIST && was_missing && !copy.in_place;
    if (*appeared)
        return failure("not restored: a save appeared at " + quoted(target) +
                       " while the restore was putting one there");
    if (err && !copy.in_place)
        return failure("not restored, the save is as it was: " + std::string(step) + " " +
                       quoted(temp) + " to " + quoted(target) + ": " + file_error_text(err));
    if (err) {
        std::string dir, base;
        file_split(target, &dir, &base);
        *warning = "the save was restored, but its folder " + quoted(dir) +
                   " could not be flushed to disk (" + file_error_text(err) +
                   "): run sync before switching the computer off";
    }
    return success();
}

// The save as a restore finds it.
struct SAVE_NOW {
    std::string target;   // the file replaced: a save that is a link keeps its link
    bool exists = false;
    unsigned mode = 0644;
    bool same = false;    // it holds the backup's bytes already
};

static RESULT look_at_save(const BACKUP_PLACE &place, int backup_fd, SAVE_NOW *now)
{
    int err = file_final_path(place.save.c_str(), &now->target);
    if (err == ENOENT) {   // a removed save comes back
        now->target = place.save;
        return success();
    }
    if (err) return failure("cannot find " + quoted(place.save) + ": " + file_error_text(err));
    now->exists = true;
    int fd;
    RESULT r = open_regular_file(now->target.c_str(), 0, &fd, nullptr);
    if (!r.ok) return r;
    FILE_FACTS facts;
    err = file_facts(fd, &facts);
    if (!err) {
        now->mode = facts.mode;
        err = same_bytes(fd, backup_fd, &now->same);
    }
    file_close(fd);
    if (err) return failure("cannot read " + quoted(now->target) + ": " + file_error_text(err));
    return success();
}

// The restore of the open backup, with the save's lock held.
static RESULT restore_from(const BACKUP_PLACE &place, const BACKUP &chosen, int backup_fd,
                           int64_t size, SAVE_LOCK *lock, RESTORE_REPORT *report,
                           bool *appeared)
{
    SAVE_NOW now;
    RESULT r = look_at_save(place, backup_fd, &now);
    if (!r.ok) return r;
    if (now.same) {
        report->unchanged = true;
        return success();
    }
    bool kept_new = false;
    if (now.exists) {
        r = make_backup(place, &report->kept, &kept_new);
        if (!r.ok)
            return failure("not restored, the save is as it was: no backup of it could be "
                           "made first in " + quoted(place.folder) + ": " + r.message);
    }
    r = put_in_place(chosen, backup_fd, size, now.target, now.mode, !now.exists, lock,
                     &report->warning, appeared);
    if (!r.ok) {   // the save is as it was: its new backup holds nothing new
        if (kept_new) file_remove(report->kept.c_str());
        report->kept.clear();
    }
    return r;
}

static RESULT restore_locked(const BACKUP_PLACE &place, const char *which, bool force,
                             SAVE_LOCK *lock, RESTORE_REPORT *report, bool *appeared)
{
    BACKUP chosen;
    RESULT r = find_backup(place, which, &chosen);
    if (!r.ok) return r;
    report->from = chosen.path;
    r = restorable_backup(chosen, force);
    if (!r.ok) return r;
    int backup_fd;
    int64_t size;
    r = open_regular_file(chosen.path.c_str(), SAVE_MIN_SIZE, &backup_fd, &size);
    if (!r.ok) return failure("the backup cannot be used: " + r.message);
    r = restore_from(place, chosen, backup_fd, size, lock, report, appeared);
    file_close(backup_fd);
    if (!r.ok) return r;
    RESULT pruned = prune_backups(place);
    if (!pruned.ok && report->warning.empty())
        report->warning = "old backups were not removed: " + pruned.message;
    return success();
}

RESULT restore_backup(const char *path, const char *which, bool force, RESTORE_REPORT *report)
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
    // A save that was missing has no lock to take: should one appear while
    // it is restored, the restore starts over, under that one's lock.
    for (int tries = 0;; tries++) {
        SAVE_LOCK lock;
        r = lock_save(place, COMMAND_LOCK_WAIT_MS, &lock);
        if (!r.ok) return r;
        bool appeared = false;
        r = restore_locked(place, which, force, &lock, report, &appeared);
        unlock_save(&lock);
        if (!appeared || tries == RESTORE_TRIES - 1) return r;
        *report = RESTORE_REPORT();
    }
}
