// Backups of saves: a copy of the save as it was, made before the editor
// writes into it and before a restore replaces it, kept in the user's state
// folder, never beside the save.
//
//   $XDG_STATE_HOME/zkt-editor/backups/            Linux (~/.local/state/... by default)
//   %LOCALAPPDATA%\zkt-editor\backups\              Windows
//     hero.sav-0123456789abcdef/                   one folder per save: its file
//                                                  name and a hash of its full path
//       save-path.txt                              that full path, on one line
//       hero.sav.2026-12-12T19-04-05.123Z.bak      a backup: the name, the time in UTC
//
// The newest BACKUPS_KEPT backups of each save are kept; older ones are
// removed only after a new one is safely on disk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "savefile/result.h"

enum { BACKUPS_KEPT = 20 };

// Where the backups of one save go.
struct BACKUP_PLACE {
    std::string save;     // the save's full path, its folder's links resolved
    std::string folder;   // the folder of its backups (made when needed)
};

// One backup, as found in a save's backup folder.
struct BACKUP {
    std::string name;   // the file name, as --backups shows it and --restore takes it
    std::string path;   // its full path
    std::string time;   // when it was made: "2026-12-12 19:04:05 UTC"
    int64_t size;
};

// Where the backups of the save at path go; the save need not exist, its
// folder must.
RESULT backup_place(const char *path, BACKUP_PLACE *place);

// Copies the save, whole, into a new backup, flushed to disk with its folder;
// *made is the backup's path. Removes nothing.
RESULT make_backup(const BACKUP_PLACE &place, std::string *made);

// The save's backups, newest first; none when the folder does not exist.
RESULT list_backups(const BACKUP_PLACE &place, std::vector<BACKUP> *found);

// Removes all but the newest BACKUPS_KEPT backups of the save.
RESULT prune_backups(const BACKUP_PLACE &place);

// The editor's write-back with its backup: when the user changed nothing,
// nothing happens. Otherwise a backup of save_path is made first, and only
// when it is on disk is the stat block written (write_back_stats); then old
// backups are pruned. A failed backup leaves the save untouched and says
// where the backup should have gone. *made is the new backup's path (empty
// when none was made); *warning says what went wrong after the save was
// written, which lost nothing (empty when all went well).
RESULT write_back_with_backup(std::string *made, std::string *warning);

// What a restore did.
struct RESTORE_REPORT {
    std::string from;        // the backup put back
    std::string kept;        // the backup of the save as it was, if one was made
    bool unchanged = false;  // the save already held that backup's bytes
    std::string warning;     // what went wrong after the save was restored
};

// Puts a backup of the save at path back: the one named by which (a name
// from list_backups, or a path to one), or the newest when which is empty or
// null. The save as it is now is backed up first. The backup's bytes go to a
// temporary file in the save's folder, flushed, which then replaces the save
// in one rename, so the save is at every moment either as it was or exactly
// the backup. A backup of another save is refused.
RESULT restore_backup(const char *path, const char *which, RESTORE_REPORT *report);
