// What the program does on a save from the command line, without its
// window: each command prints on standard output, says what went wrong on
// standard error, and gives back the exit status. None starts the toolkit or
// needs a display.
#pragma once
#include <string>
#include <vector>

#include "system/quote.h"

// How a command answers: --json (one JSON object a line) and --dry-run
// (what a writing command would change, with nothing opened for writing and
// no backup made); to, --to NEW of --set and --apply: the changed save goes
// into the new file NEW, the save left as it is.
struct HOW {
    bool json;
    bool dry_run;
    std::string to;
};

// For the commands that only read (--show, --diff, --backups, --fields):
// standard output failing because its reader has gone (a pipe's reader
// closed it, as "| head -1" does: EPIPE, or on Windows a failed write to a
// pipe, file_reader_gone) is no failure. finish_output then
// says nothing and gives 0, and the command its own status, as if the
// output had been read (where there is SIGPIPE, its default ends the
// program before: end_like_cat_when_reader_goes). A full disk or any other
// failure of the output is still said, and fails.
void end_quietly_when_reader_goes();

// zkt-editor --backups SAVE...: each save's backups, newest first, each with
// its time, its size and the stats in which it differs from the save now,
// marked when damaged or unchecked, then what else its backup folder holds,
// each with why it is not a backup (a blank line between saves). 0, also when there are none; 1 when those of a
// save cannot be listed (the others still are).
int list_backups_command(const std::vector<std::string> &saves, const HOW &how);

// zkt-editor --restore SAVE [BACKUP] [--force]: puts the newest backup of
// the save, or the one named, back, after a backup of the save as it is
// now; a damaged backup never, an unchecked one only with force. 0 when the
// save holds the backup's bytes (with a warning on standard error if
// something went wrong after that); 1 when it is as it was; 3 when it was
// restored but standard output failed.
int restore_command(const char *save, const char *which, bool force, const HOW &how);

// zkt-editor --show SAVE... [--json]: the summary and the 64 rows in list
// order, as the window shows them, then the entries no list shows (several
// saves: each after a line "File: SAVE"); or one JSON object a line (JSON
// Lines), naming its "file", with all 93 entries too. A save that cannot be
// read is said on standard error (and, with --json, on a line of its own
// {"file": .., "error": ..}), the others still shown. 0, or 1 when a save
// could not be read or the output failed.
int show_command(const std::vector<std::string> &saves, bool json);

// What became of a change asked by --set or --apply. The command has said
// everything but a wrong setting, which is a wrong command line: the
// dispatch says that one, with the pointer to --help that any usage error
// has, and gives each outcome its exit status.
enum CHANGE_OUTCOME {
    CHANGE_WRITTEN,          // the save (or NEW) written, and said so
    CHANGE_NOT_WRITTEN,      // every value so already, or --dry-run: said so
    CHANGE_NOT_SAVED,        // said why; the save is as it was
    CHANGE_INPUT_UNREADABLE, // --apply's JSON file could not be read: said why
    CHANGE_SETTING_WRONG,    // a setting or the JSON is wrong: message says
                             // what; nothing written
    CHANGE_OUTPUT_FAILED,    // nothing written, and standard output failed
    CHANGE_WRITTEN_UNSAID,   // written, but standard output failed
};
struct CHANGE_RESULT {
    CHANGE_OUTCOME outcome;
    std::string message;     // for CHANGE_SETTING_WRONG, what is wrong
};

// zkt-editor --set SAVE NAME=VALUE...: sets rows, entries (#N) and the
// summary's fields (each as --fields names it) and writes them
// as the window does (a backup first, only the named values merged over the
// fields on disk). The settings are all checked before the save is opened.
CHANGE_RESULT set_command(const char *save, const std::vector<std::string> &settings,
                          const HOW &how);

// zkt-editor --apply SAVE FILE.json: sets every field and entry that the
// JSON (as --show --json prints it; "-" reads standard input) holds, as
// --set does; prints the values that change. The JSON is read and checked
// before the save is opened, but whether two of its forms of one value
// disagree is weighed against the save as it is: such JSON is wrong with the
// save read, and still nothing written.
CHANGE_RESULT apply_command(const char *save, const char *from, const HOW &how);

// zkt-editor --diff A B [--json]: the summary fields, the rows and the
// other entries that differ. 0 the same, 1 different, 2 trouble, as diff(1).
int diff_command(const char *a, const char *b, bool json);

// zkt-editor --fields [--json]: every value of a save that can be named,
// one line each: its label, the names --set takes, its key in the JSON, its
// entry in the stat block and its range (--json: one JSON object a line).
// 0, or 1 when the output failed.
int fields_command(bool json);
// The usage's lines on the summary's fields --set takes and their ranges,
// each after indent, none longer than width.
std::string set_fields_usage(const char *indent, size_t width);

