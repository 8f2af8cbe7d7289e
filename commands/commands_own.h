// What the commands share, and nothing outside them uses.
#pragma once
#include <string>
#include <vector>

#include "backup/backup.h"
#include "commands/commands.h"
#include "savefile/savefile.h"

// "zkt-editor: MESSAGE" on standard error; 1.
int fail(const std::string &message);
// "zkt-editor: warning: MESSAGE" on standard error, when there is one.
void warn(const std::string &message);
// What a writing command says on standard error while it writes ("zkt-editor:
// waiting for ...", a file system whose locks other mounts may not meet, a
// save replaced meanwhile): one for the run.
NOTIFY *command_notify();
enum {
    // The exit status of a command that changed the save but could not say
    // so: standard output failed after the save was written.
    STATUS_DONE_UNSAID = 3,
};

// Standard output, flushed: 0, or when it failed (a full disk, a closed
// pipe), said on standard error, 1 (nothing was changed) or, when changed,
// STATUS_DONE_UNSAID.
int finish_output(bool changed = false);

// The JSON the commands print: one object a line, each first naming the
// schema it follows (docs/command-line.md has it), so that a script can
// tell when a later version changes a shape.
enum { JSON_SCHEMA = 1 };

// A JSON string: the text's bytes as they are where they are UTF-8, every
// byte that is not written as U+FFFD; every control, U+2028 and U+2029 as
// a \u escape.
std::string json_string(const std::string &text);
std::string hex_of(const std::string &bytes);
// A path or a name as two JSON members, without braces: "KEY": the text,
// "KEY_hex": null when the text is UTF-8 (the string is exact), else its
// bytes in hex, which nothing loses.
std::string json_text_members(const std::string &key, const std::string &text);
// One line of JSON: {"schema": 1, MEMBERS}.
std::string json_line(const std::string &members);
// The line of a save or a file that failed: {"schema": 1, "file": ..,
// "file_hex": .., "error": MESSAGE}.
std::string json_failure_line(const std::string &file, const std::string &message);
// A changed value in JSON: {"a": A, "b": B}, both already JSON.
std::string json_change(const std::string &a, const std::string &b);
// A row's place and names as JSON members, without braces.
std::string json_row(int r);
// Whether some row shows entry k.
bool entry_listed(int k);
// One value that differs between two saves (A and B, or a save before and
// after a change): a summary field (entry -1), or an entry of the stat
// block, shown by row (or by none: row -1).
struct CHANGE {
    int field;        // in save_fields
    int row, entry;
    std::string a, b; // a number as text, or the name's bytes
};
// Every value that differs, in the table's order: the summary's fields, the
// rows in list order, the entries no row shows.
struct CHANGES {
    bool any;
    std::vector<CHANGE> summary, rows, entries;
};
CHANGES changes_between(const HERO_SUMMARY &sa, const int16_t va[STAT_COUNT],
                        const HERO_SUMMARY &sb, const int16_t vb[STAT_COUNT]);
// One line each, "NAME: A -> B" after indent (a name quoted, with C escapes
// where it needs them), as --diff and --set print them.
void print_changes(const CHANGES &c, const char *indent);
// The one JSON shape of changes, members without braces: "summary": {KEY:
// {"a": A, "b": B}, ...} (the name with "name_hex" beside it), "rows":
// [{the row's place and names, "a": A, "b": B}], "entries": [{"entry": K,
// "a": A, "b": B}].
std::string json_changes(const CHANGES &c);

// The answer of --set, --apply and --restore with --json, one line: the
// save ("file"), "dry_run", whether it was "written", the "backup" made of
// the save as it was (null when none), the changes as json_changes gives
// them, a "warning" (null when none); for --restore, the backup put back
// ("restored_from").
std::string json_write_answer(const std::string &save, const HOW &how, bool written,
                              const std::string &backup, const CHANGES &c,
                              const std::string &warning, const std::string &from = "");
