// The write-back of the window and of --set, with its backup, under the
// save's lock, into the file the lock is on.
#include "backup/backup_own.h"
#include "system/fileio.h"
#include "savefile/savefile.h"

// How many times a write-back follows a save that is replaced as it is
// written before it gives up: the game saves seconds apart, not so often.
enum { REPLACED_TRIES = 5 };

// Why nothing was written where lock_save found no save to lock: nothing
// is written but through the lock.
static RESULT nothing_locked(const std::string &path)
{
    FILE_FACTS facts;
    int err = file_facts_at(path.c_str(), &facts);
    if (err)
        return failure("changes not saved: cannot open " + c_quoted(path) + " for writing: " +
                       file_error_text(err));
    if (!facts.regular)
        return failure("changes not saved: " + c_quoted(path) + " is not a save: it is a " +
                       facts.kind + ", not a regular file");
    return failure("changes not saved: " + c_quoted(path) +
                   " was replaced by another file while it was being opened; try again");
}

// With the lock held: the backup, the write through the lock's descriptor,
// and the pruning. *where says whether the name still led to the file
// locked, before the write (nothing was written) and after its flush.
static RESULT write_back_locked(const SAVE_STATE &s, const BACKUP_PLACE &place,
                                const SAVE_LOCK &lock, std::string *made,
                                std::string *warning, WRITE_PLACE *where)
{
    *where = WRITTEN_IN_SAVE;
    if (lock.fd < 0) return nothing_locked(place.save);
    bool made_new = false;
    RESULT r = make_backup(place, made, &made_new, lock.fd);
    if (!r.ok)
        return failure("changes not saved: no backup of the save could be made in " +
                       c_quoted(place.folder) + ", so it was not touched: " + r.message);
    bool as_it_was = true;
    r = write_back_save_at(lock.fd, s, &as_it_was, place.save.c_str(), where);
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
                              NOTIFY *notify)
{
    return write_back_with_backup(window_save(), wait_ms, made, warning, notify);
}

RESULT write_back_with_backup(const SAVE_STATE &s, int wait_ms, std::string *made,
                              std::string *warning, NOTIFY *notify)
{
    made->clear();
    warning->clear();
    if (!save_edited(s)) return success();
    BACKUP_PLACE place;
    RESULT r = backup_place(s.path.c_str(), &place);
    if (!r.ok)
        return failure("changes not saved: no backup of the save could be made, so it was "
                       "not touched: " + r.message);
    // A save replaced while it was written (the game saving by a rename) is
    // written again: the changes go into the new one, onto what it holds.
    std::string first;
    for (int tries = 0;; tries++) {
        SAVE_LOCK lock;
        r = lock_save(place, wait_ms, &lock, notify, true);
        if (!r.ok) return failure("changes not saved: " + r.message);
        WRITE_PLACE where;
        r = write_back_locked(s, place, lock, made, warning, &where);
        unlock_save(&lock);
        if (first.empty()) first = *made;
        if (!r.ok || where == WRITTEN_IN_SAVE) break;
        if (tries == REPLACED_TRIES - 1)
            return failure("changes not saved: " + c_quoted(place.save) + " was replaced by "
                           "another program " + std::to_string(REPLACED_TRIES) +
                           " times while zkt-editor wrote it; the save as it was is kept in " +
                           c_quoted(first) + "; try again once the game has stopped saving");
        if (notify && notify->say)
            notify->say(NOTICE_REPLACED,
                        c_quoted(place.save) + " was replaced meanwhile (another program, the "
                        "game perhaps, saved it while zkt-editor wrote it); the changes are "
                        "put into the new save");
    }
    return r;
}
