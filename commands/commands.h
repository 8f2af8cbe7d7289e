// What the program does on a save from the command line, without its
// window: each command prints on standard output, says what went wrong on
// standard error, and gives back the exit status. None starts the toolkit or
// needs a display.
#pragma once

// zkt-editor --backups SAVE: the save's backups, newest first, each with its
// time, its size and the stats in which it differs from the save now.
// 0, also when there are none; 1 when they cannot be listed.
int list_backups_command(const char *save);

// zkt-editor --restore SAVE [BACKUP]: puts the newest backup of the save, or
// the one named, back, after a backup of the save as it is now. 0 when the
// save holds the backup's bytes; 1 when anything failed.
int restore_command(const char *save, const char *which);
