// What the program does on a save from the command line, without its
// window: each command prints on standard output, says what went wrong on
// standard error, and gives back the exit status. None starts the toolkit or
// needs a display.
#pragma once
#include <string>
#include <vector>

// zkt-editor --backups SAVE: the save's backups, newest first, each with its
// time, its size and the stats in which it differs from the save now.
// 0, also when there are none; 1 when they cannot be listed.
int list_backups_command(const char *save);

// zkt-editor --restore SAVE [BACKUP]: puts the newest backup of the save, or
// the one named, back, after a backup of the save as it is now. 0 when the
// save holds the backup's bytes (with a warning on standard error if
// something went wrong after that); 1 when it is as it was.
int restore_command(const char *save, const char *which);

// zkt-editor --show SAVE [--json]: the summary and the 64 rows in list
// order, as the window shows them, or as one JSON object. 0, or 1 when the
// save cannot be read.
int show_command(const char *save, bool json);

// zkt-editor --set SAVE ROW=VALUE...: sets rows and writes them as the
// window does (a backup first, only the named entries merged over the block
// on disk). 0 when written or nothing needed writing, 1 when not saved, 2
// when a setting is wrong (nothing is then written). On 2, *usage_error says
// what was wrong and the caller shows the usage.
int set_command(const char *save, const std::vector<std::string> &settings,
                std::string *usage_error);

// zkt-editor --diff A B [--json]: the summary fields and the rows that
// differ. 0 the same, 1 different, 2 trouble, as diff(1).
int diff_command(const char *a, const char *b, bool json);
