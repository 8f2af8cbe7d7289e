// Backups of saves: a copy of the save as it was, made before the editor
// writes into it and before a restore replaces it, kept in the user's state
// folder: the save's own folder may be lost with it.
//
//   $XDG_STATE_HOME/zkt-editor/backups/            Linux (~/.local/state/... by default)
//   %LOCALAPPDATA%\zkt-editor\backups\              Windows
//     hero.sav-0123456789abcdef/                   one folder per save: its file
//                                                  name and a hash of its full path
//       save-path.txt                              that full path, on one line
//       hero.sav.2026-12-12T19-04-05.123Z.28672.xxh3-0123456789abcdef.bak
//                                                  a backup: the name, the time in
//                                                  UTC, its size and checksum
//
// The newest BACKUPS_KEPT backups of each save are kept, and the oldest (the
// save before the editor first wrote it); others are removed only after a
// new one is safely on disk. A backup of the same bytes
// as the newest is not made again, and one made for a write that then
// failed is removed again, so failures do not push the history out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "system/result.h"
#include "savefile/savefile.h"

enum {
    BACKUPS_KEPT = 20,
    // How long a run waits for another to let go of a save's lock: a command
    // a few seconds; the window longer, since its edits would be lost.
    COMMAND_LOCK_WAIT_MS = 10000,
    WINDOW_LOCK_WAIT_MS = 60000,
};

// Where the backups of one save go.
struct BACKUP_PLACE {
    std::string save;     // the save's full path, its folder's links resolved
    std::string folder;   // the folder of its backups (made when needed)
};

// One backup, as found in a save's backup folder.
struct BACKUP {
    std::string name;   // the file name, as --backups shows it and --restore takes it
    std::string path;   // its full path
    std::string time;      // when it was made: "2026-12-12 19:04:05 UTC"
    std::string instant;   // the same in RFC 3339: "2026-12-12T19:04:05.123Z"
    int64_t size = 0;   // as it is now
    // Its size and checksum when it was made, which its name holds:
    // checked, its XXH3 checksum; old_sum, the checksum of earlier
    // versions, which misses some changes; neither, for the backups of the
    // first versions, which named no size or checksum.
    bool checked = false;
    bool old_sum = false;
    int64_t made_size = 0;
    uint64_t sum = 0;
    std::string unchecked;   // why its bytes cannot be fully checked; empty when they can
    bool original = false;   // the oldest: the save before the editor first wrote it
};

// What else is in a save's backup folder: an entry that is not one of its
// backups (not a regular file, or not named as one), and why.
struct NOT_A_BACKUP {
    std::string name;
    std::string path;
    std::string why;   // "a FIFO, not a regular file"
};

// Where the backups of the save at path go. The save is known by its full
// path with every link resolved, so that one save reached two ways through
// links has one place; it need not exist (a restore brings a removed save
// back), its folder must.
RESULT backup_place(const char *path, BACKUP_PLACE *place);

// What a run says while it writes, besides its answer, each once: that it
// waits for the save's lock (and for whom), that the save lies on a file
// system whose locks other mounts may not meet, that the save was replaced
// meanwhile. text is a whole sentence, without "zkt-editor: ".
enum NOTICE { NOTICE_WAITING, NOTICE_SHARED, NOTICE_REPLACED };
struct NOTIFY {
    void (*say)(NOTICE what, const std::string &text) = nullptr;
    int wait_ms = 0;        // how long the run waits for the lock
    bool told_shared = false;
};

// A save's lock. Every step that writes a save, its backups or its record
// runs under it, from the first step to the last: the backup, the write and
// the pruning of a write-back; the backup, the new copy and the pruning of a
// restore. It is the file layer's lock on the save itself (file_lock_save),
// so every name of the save (a hard link, a bind mount, a path of another
// user or another state folder) meets the same one; its descriptor is the
// one every read and write of the save under it goes through. Programs that
// do not take it (the game) are met by the write-back's merge, and by the
// check after each write that the name still leads to the file written.
struct SAVE_LOCK {
    int fd = -1;       // the lock of the save, open for reading (and writing)
    int new_fd = -1;   // a restore's: the lock of the file it put in place
};

// Takes the save's lock, waiting at most wait_ms for another run to let it
// go, then removes the temporaries that runs killed half-way left in the
// backup folder and beside the save. With writable, the save is opened for
// writing too, and a save this user may not write is refused with the
// reason. With no save at the path (or no file to lock there) it takes
// nothing: what follows finds that out. notify (if given) hears of a wait
// and of a file system whose locks other mounts may not meet.
RESULT lock_save(const BACKUP_PLACE &place, int wait_ms, SAVE_LOCK *lock,
                 NOTIFY *notify = nullptr, bool writable = false);
void unlock_save(SAVE_LOCK *lock);

// Under the save's lock: copies the save (the file open at save_fd, else the
// one at its path), whole, into a new backup, flushed to disk with its
// folder, unless the newest backup already holds the same bytes. *made is
// the backup's path (the new one, or that newest); *made_new says which.
// Removes nothing.
RESULT make_backup(const BACKUP_PLACE &place, std::string *made, bool *made_new = nullptr,
                   int save_fd = -1);

// The save's backups, newest first, the oldest marked as the original; none
// when the folder does not exist. *others (if given): every other entry of
// the folder, by name, but the folder's record and the file layer's
// temporaries.
RESULT list_backups(const BACKUP_PLACE &place, std::vector<BACKUP> *found,
                    std::vector<NOT_A_BACKUP> *others = nullptr);

// The backup that which names, among the save's: a name from list_backups,
// a path to one, or the newest when which is empty or null.
RESULT find_backup(const BACKUP_PLACE &place, const char *which, BACKUP *chosen);

// Whether the backup still holds what it was made with: its size and the
// checksum of its bytes as its name gives them. A failure says what is
// wrong with it (cut, changed, unreadable). An unchecked backup (b.unchecked)
// is checked as far as its name allows.
RESULT check_backup(const BACKUP &b);

// Whether a restore may put the backup back: not when it is damaged; when
// it is unchecked, only with force. A failure says why, and that the save is
// as it was.
RESULT restorable_backup(const BACKUP &b, bool force);

// Under the save's lock: removes all but the newest BACKUPS_KEPT backups and
// the original (the oldest), which is never removed.
RESULT prune_backups(const BACKUP_PLACE &place);

// The write-back of the window and of --set: when the user changed nothing,
// nothing happens. Otherwise, under the save's lock (waited for at most
// wait_ms), a backup of the save s holds is made first, and only when it is on
// disk are its changes written (write_back_save_at, through the lock's
// descriptor); then old backups are pruned. After the flush the save's name
// must still lead to the file written: if the game (or anything) put a new
// save there meanwhile, that one is locked, backed up and given the same
// changes, until the name holds still (notify hears of it). A failed backup
// leaves the save untouched and says where the backup should have gone; a
// write that failed with the save as it was takes its new backup away again.
// *made is the backup that holds the save as it was (empty when none);
// *warning says what went wrong after the save was written, which lost
// nothing (empty when all went well).
RESULT write_back_with_backup(const SAVE_STATE &s, int wait_ms, std::string *made,
                              std::string *warning, NOTIFY *notify = nullptr);

// --to NEW of --set and --apply: writes the save s came from, with the
// values changed in s put in, into the new file to, leaving the save as it
// is (opened for reading only, not locked, no backup). The save's bytes as
// they are now are copied into a temporary beside to, the changed values
// written into it at their places, and it is flushed and put at to's name
// with a call that never replaces, then the folder flushed: to is whole or
// not there. Something at to's name (a file, a link, anything), before or
// while it is made, is refused and left as it is; so is a missing folder.
// With nothing changed, to is a copy of the save. On every failure no file
// of this run is left behind.
RESULT write_changed_copy(const SAVE_STATE &s, const char *to);

// What a restore did.
struct RESTORE_REPORT {
    std::string from;        // the backup put back
    std::string kept;        // the backup of the save as it was, if one was made
    // the backup of a save the game (or anything) put at the name while the
    // restore ran, which the restore then displaced, if there was one
    std::string displaced;
    bool unchanged = false;  // the save already held that backup's bytes
    std::string warning;     // what went wrong after the save was restored
};

// Puts a backup of the save at path back, under the save's lock (waited for
// at most COMMAND_LOCK_WAIT_MS): the one named by which (a name from
// list_backups, or a path to one), or the newest when which is empty or
// null. The save as it is now is backed up first. The backup's bytes replace
// the save through the file layer's safe replace, so the save is at every
// moment either as it was or exactly the backup; the file it displaces is
// kept in hand (file_new_swap), and when it is not the save backed up (the
// game saved meanwhile), it is backed up too before the restore ends, or
// the swap is undone. A backup of another save is refused, as is one that
// is not restorable_backup (force: also an unchecked one). notify (if
// given) hears of a wait for the lock and of a save replaced meanwhile.
RESULT restore_backup(const char *path, const char *which, bool force, RESTORE_REPORT *report,
                      NOTIFY *notify = nullptr);
