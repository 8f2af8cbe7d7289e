// The write-back of the window and of --set, with its backup, under the
// save's lock.
#include "backup/backup_own.h"
#include "savefile/fileio.h"
#include "savefile/savefile.h"

// With the lock held: the backup, the write, and the pruning.
static RESULT write_back_locked(const SAVE_STATE &s, const BACKUP_PLACE &place,
                                std::string *made, std::string *warning)
{
    bool made_new = false;
    RESULT r = make_backup(place, made, &made_new);
    if (!r.ok)
        return failure("changes not saved: no backup of the save could be made in " +
                       quoted(place.folder) + ", so it was not touched: " + r.message);
    bool as_it_was = true;
    r = write_back_save(s, &as_it_was);
    if (!r.ok) {
        // The save is as it was: its new backup holds nothing new. One that
        // may be needed to mend a half-written save is kept.
        if (as_it_was && made_new) file_remove(made->c_str());
        if (as_it_was) made->clear();
        return r;
    }
    r = prune_backups(place);
    if (!r.ok) *warning = "the changes were saved, but old backups were not removed: " +
                          r.message;
    return success();
}

RESULT write_back_with_backup(int wait_ms, std::string *made, std::string *warning,
                              void (*waiting)())
{
    return write_back_with_backup(window_save(), wait_ms, made, warning, waiting);
}

RESULT write_back_with_backup(const SAVE_STATE &s, int wait_ms, std::string *made,
                              std::string *warning, void (*waiting)())
{
    made->clear();
    warning->clear();
    if (!save_edited(s)) return success();
    BACKUP_PLACE place;
    RESULT r = backup_place(s.path.c_str(), &place);
    if (!r.ok)
        return failure("changes not saved: no backup of the save could be made, so it was "
                       "not touched: " + r.message);
    SAVE_LOCK lock;
    r = lock_save(place, wait_ms, &lock, waiting);
    if (!r.ok) return failure("changes not saved: " + r.message);
    r = write_back_locked(s, place, made, warning);
    unlock_save(&lock);
    return r;
}
