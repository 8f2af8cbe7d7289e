// Putting a backup back in place of its save, under the save's lock.
#include <algorithm>
#include <cerrno>

#include "backup/backup_own.h"
#include "savefile/fileio.h"
#include "savefile/savefile.h"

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
// the safe replace.
static RESULT put_in_place(int backup_fd, int64_t size, const std::string &target,
                           unsigned mode, std::string *warning)
{
    FILE_NEW copy;
    const char *step = "cannot create";
    int err = file_new_begin(target.c_str(), mode, &copy);
    if (!err) err = copy_into(backup_fd, size, copy.fd, &step);
    if (err) {
        file_new_abandon(&copy);
        return failure("not restored, the save is as it was: " + std::string(step) +
                       " the temporary file " + quoted(copy.temp.empty() ? target : copy.temp) +
                       ": " + file_error_text(err));
    }
    std::string temp = copy.temp;
    err = file_new_finish(&copy, &step);
    std::string dir, base;
    file_split(target, &dir, &base);
    if (err && std::string(step) == "cannot flush the folder of")
        *warning = "the save was restored, but its folder " + quoted(dir) +
                   " could not be flushed to disk (" + file_error_text(err) +
                   "): run sync before switching the computer off";
    else if (err)
        return failure("not restored, the save is as it was: " + std::string(step) + " " +
                       quoted(temp) + " to " + quoted(target) + ": " + file_error_text(err));
    return success();
}

// The restore, with the save's lock held.
static RESULT restore_locked(const BACKUP_PLACE &place, const char *which,
                             RESTORE_REPORT *report)
{
    BACKUP chosen;
    RESULT r = find_backup(place, which, &chosen);
    if (!r.ok) return r;
    report->from = chosen.path;

    int backup_fd;
    int64_t size;
    r = open_regular_file(chosen.path.c_str(), SAVE_MIN_SIZE, &backup_fd, &size);
    if (!r.ok) return failure("the backup cannot be used: " + r.message);

    // A save that is a link: the file it leads to is replaced, the link kept.
    std::string target;
    unsigned mode = 0644;
    bool kept_new = false;
    int err = file_final_path(place.save.c_str(), &target);
    bool exists = err == 0;
    if (err == ENOENT) target = place.save;   // a removed save comes back
    else if (err) r = failure("cannot find " + quoted(place.save) + ": " + file_error_text(err));
    if (r.ok && exists) {
        int save_fd;
        int64_t save_size;
        r = open_regular_file(target.c_str(), 0, &save_fd, &save_size);
        if (r.ok) {
            FILE_FACTS facts;
            err = file_facts(save_fd, &facts);
            if (!err) mode = facts.mode;
            bool same = false;
            if (!err) err = same_bytes(save_fd, backup_fd, &same);
            file_close(save_fd);
            if (err)
                r = failure("cannot read " + quoted(target) + ": " + file_error_text(err));
            report->unchanged = same;
        }
        if (r.ok && !report->unchanged) {
            r = make_backup(place, &report->kept, &kept_new);
            if (!r.ok)
                r = failure("not restored, the save is as it was: no backup of it could be "
                            "made first in " + quoted(place.folder) + ": " + r.message);
        }
    }
    if (r.ok && !report->unchanged) {
        r = put_in_place(backup_fd, size, target, mode, &report->warning);
        // the save is as it was: its new backup holds nothing new
        if (!r.ok && kept_new) file_remove(report->kept.c_str());
        if (!r.ok) report->kept.clear();
    }
    file_close(backup_fd);
    if (!r.ok) return r;
    RESULT pruned = prune_backups(place);
    if (!pruned.ok && report->warning.empty())
        report->warning = "old backups were not removed: " + pruned.message;
    return success();
}

RESULT restore_backup(const char *path, const char *which, RESTORE_REPORT *report)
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
    SAVE_LOCK lock;
    r = lock_save(place, COMMAND_LOCK_WAIT_MS, &lock);
    if (!r.ok) return r;
    r = restore_locked(place, which, report);
    unlock_save(&lock);
    return r;
}
