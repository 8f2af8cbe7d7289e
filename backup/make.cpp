// Making and pruning a save's backups, under its lock.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "backup/backup_own.h"
#include "system/fileio.h"
#include "savefile/savefile.h"

RESULT make_backup_folder(const BACKUP_PLACE &place)
{
    std::string failed;
    int err = file_make_folders(place.folder.c_str(), &failed);
    if (err == EEXIST)
        return failure("cannot make the folder " + c_quoted(failed) +
                       ": a file of that name is in the way");
    if (err)
        return failure("cannot make the folder " + c_quoted(failed) + ": " + file_error_text(err));
    return success();
}

// "(at most 10 seconds)"
static std::string for_at_most(int wait_ms)
{
    int seconds = (wait_ms + 999) / 1000;
    return "(at most " + std::to_string(seconds) + (seconds == 1 ? " second)" : " seconds)");
}

// The file layer tells of the wait as it begins; the run's notify says it.
static void wait_begins(LOCK_HOLDER holder, void *context)
{
    NOTIFY *notify = static_cast<NOTIFY *>(context);
    const char *whom = holder == HELD_BY_RUN     ? "another zkt-editor writing this save"
                       : holder == HELD_BY_OTHER ? "another program that holds a lock on this save"
                                                 : "another program or zkt-editor that holds "
                                                   "a lock on this save";
    notify->say(NOTICE_WAITING,
                std::string("waiting for ") + whom + " " + for_at_most(notify->wait_ms));
}

// Why the lock was not taken, for a user who may try again.
static std::string lock_refused(const BACKUP_PLACE &place, int err, int wait_ms, bool writable)
{
    std::string held = "; nothing was changed (it held it for " +
                       std::to_string(wait_ms / 1000) + " seconds; try again once it ";
    if (err == FILE_LOCK_BUSY)
        return "another zkt-editor is writing this save; nothing was changed (it held the "
               "save for " + std::to_string(wait_ms / 1000) +
               " seconds; try again once it has finished)";
    if (err == FILE_LOCK_FOREIGN)
        return "another program holds a lock on this save" + held +
               "has let go, or close that program)";
    if (err == FILE_LOCK_HELD)
        return "another program or zkt-editor holds a lock on this save" + held +
               "has let go)";
    if (writable && err != ENOENT)
        return "cannot open " + c_quoted(place.save) + " for writing: " + file_error_text(err) +
               "; nothing was changed";
    return "cannot take the lock of " + c_quoted(place.save) + ": " + file_error_text(err) +
           "; nothing was changed";
}

RESULT lock_save(const BACKUP_PLACE &place, int wait_ms, SAVE_LOCK *lock, NOTIFY *notify,
                 bool writable)
{
    // No save, or no file to lock (a folder, a FIFO): nothing can be written
    // into it, and the steps that follow say why; a removed save that a
    // restore brings back is locked before it is put in place.
    FILE_FACTS facts;
    int err = file_facts_at(place.save.c_str(), &facts);
    if (err && err != ENOENT)
        return failure("cannot look at " + c_quoted(place.save) + ": " + file_error_text(err) +
                       "; nothing was changed");
    if (!err && facts.regular) {
        LOCK_WAITING waiting = {wait_begins, notify};
        if (notify) notify->wait_ms = wait_ms;
        err = file_lock_save(place.save.c_str(), wait_ms, writable, &lock->fd,
                             notify && notify->say ? &waiting : nullptr);
        if (err && err != ENOENT) return failure(lock_refused(place, err, wait_ms, writable));
        const char *reach = err ? nullptr : file_lock_reach(lock->fd);
        if (reach && notify && notify->say && !notify->told_shared) {
            notify->told_shared = true;
            notify->say(NOTICE_SHARED,
                        c_quoted(place.save) + " is on a " + reach + " file system: a zkt-editor "
                        "that reaches the same save through another mount or another "
                        "computer may not meet this run's lock");
        }
    }
    // What runs stopped half-way left: no other run makes files for this
    // save while the lock is held.
    std::string dir, base;
    file_split(place.save, &dir, &base);
    file_remove_leftovers(place.folder.c_str(), std::string());
    file_remove_leftovers(dir.c_str(), base);
    return success();
}

void unlock_save(SAVE_LOCK *lock)
{
    file_unlock(lock->fd);
    file_unlock(lock->new_fd);
    lock->fd = lock->new_fd = -1;
}

int copy_into(int from, int64_t size, int out, const char **step, COPIED *copied)
{
    std::vector<char> buf(COPY_CHUNK);
    *copied = COPIED();
    for (int64_t at = 0;;) {
        size_t got = 0;
        size_t want = at < size ? static_cast<size_t>(std::min<int64_t>(COPY_CHUNK, size - at))
                                : 1;
        *step = "cannot read what goes into";
        int err = file_read_some(from, buf.data(), want, at, &got);
        if (err || got == 0) return err;
        *step = "cannot write";
        err = file_write_at(out, buf.data(), got, at);
        if (err) return err;
        at += static_cast<int64_t>(got);
        copied->size = at;
        checksum_add(&copied->sum, buf.data(), got);
    }
}

int same_bytes(int a, int b, bool *same)
{
    std::vector<char> x(COPY_CHUNK), y(COPY_CHUNK);
    *same = false;
    for (int64_t at = 0;;) {
        size_t got_x = 0, got_y = 0;
        int err = file_read_some(a, x.data(), x.size(), at, &got_x);
        if (!err) err = file_read_some(b, y.data(), got_x ? got_x : 1, at, &got_y);
        if (err) return err;
        if (got_x == 0 || got_y == 0) {
            *same = got_x == got_y;
            return 0;
        }
        size_t n = std::min(got_x, got_y);
        if (memcmp(x.data(), y.data(), n) != 0) return 0;
        at += static_cast<int64_t>(n);
    }
}

// Whether the backup at path holds the same bytes as the open save.
static bool holds_the_same(const std::string &path, int save_fd)
{
    int fd;
    if (file_open_existing(path.c_str(), false, &fd) != 0) return false;
    bool same = false;
    if (same_bytes(save_fd, fd, &same) != 0) same = false;
    file_close(fd);
    return same;
}

// Copies the open save into a new backup; *made is its path. The backup's
// name, which holds its size and checksum, is given once it is copied.
static RESULT copy_to_backup(const BACKUP_PLACE &place, const std::vector<BACKUP> &found,
                             int save_fd, int64_t size, std::string *made)
{
    FILE_NEW copy;
    COPIED copied;
    const char *step = "cannot create";
    std::string path = file_join(place.folder, backup_base(place));   // for now
    int err = file_new_begin(path.c_str(), 0600, &copy);
    if (!err) err = copy_into(save_fd, size, copy.fd, &step, &copied);
    if (err) {
        file_new_abandon(&copy);
    } else {
        path = copy.target = file_join(place.folder, new_backup_name(place, found, copied.size,
                                                                     checksum_value(copied.sum)));
        err = file_new_finish(&copy, &step);
        // a backup not known to be on disk is no backup
        if (err && copy.in_place) file_remove(path.c_str());
    }
    if (err)
        return failure(std::string(step) + " the backup " + c_quoted(path) + ": " +
                       file_error_text(err));
    *made = path;
    return success();
}

RESULT make_backup(const BACKUP_PLACE &place, std::string *made, bool *made_new, int save_fd)
{
    made->clear();
    if (made_new) *made_new = false;
    RESULT r = make_backup_folder(place);
    if (r.ok) r = record_save(place);
    if (!r.ok) return r;
    std::vector<BACKUP> found;
    r = list_backups(place, &found);
    if (!r.ok) return r;
    int fd = save_fd;
    int64_t size;
    if (save_fd < 0) {
        r = open_regular_file(place.save.c_str(), 0, &fd, &size);
        if (!r.ok) return r;
    } else {
        FILE_FACTS facts;
        int err = file_facts(save_fd, &facts);
        if (err)
            return failure("cannot examine " + c_quoted(place.save) + ": " + file_error_text(err));
        size = facts.size;
    }
    if (!found.empty() && found.front().size == size && holds_the_same(found.front().path, fd)) {
        *made = found.front().path;   // nothing new to keep
    } else {
        r = copy_to_backup(place, found, fd, size, made);
        if (r.ok && made_new) *made_new = true;
    }
    if (save_fd < 0) file_close(fd);   // read-only: nothing to lose if closing fails
    return r;
}

RESULT prune_backups(const BACKUP_PLACE &place)
{
    std::vector<BACKUP> found;
    RESULT r = list_backups(place, &found);
    if (!r.ok) return r;
    // the newest BACKUPS_KEPT, and the original, the oldest, at the end
    if (found.size() <= BACKUPS_KEPT + 1) return success();
    for (size_t i = BACKUPS_KEPT; i + 1 < found.size(); i++) {
        int err = file_remove(found[i].path.c_str());
        if (err && err != ENOENT)
            return failure("cannot remove the old backup " + c_quoted(found[i].path) + ": " +
                           file_error_text(err));
    }
    int err = file_sync_dir(place.folder.c_str());
    if (err)
        return failure("cannot flush the folder " + c_quoted(place.folder) + ": " +
                       file_error_text(err));
    return success();
}
