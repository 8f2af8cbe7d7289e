// What the command line asks for:
//   zkt-editor [--scale N] [--] [SAVE]          the editor, N times as big
//   zkt-editor --backups SAVE... [--json]       the saves' backups
//   zkt-editor --restore SAVE [BACKUP] [--json] [--dry-run] [--force]
//                                               a backup put back
//   zkt-editor --show SAVE... [--json]          the summary and the rows
//   zkt-editor --set SAVE NAME=VALUE... [--to NEW] [--json] [--dry-run]
//                                               values set, written back (or
//                                               into a new file NEW)
//   zkt-editor --apply SAVE FILE.json [--to NEW] [--json] [--dry-run]
//                                               the values of a JSON object set
//   zkt-editor --diff A B [--json]              what differs between two saves
//   zkt-editor --fields [--json]                the names a save's values go by
//   zkt-editor --help | --version               each alone
// Knows nothing of the toolkit or the platform, so both builds share it.
#pragma once
#include <string>
#include <vector>

enum COMMAND_ACTION {
    RUN_EDITOR,       // run; a save named on the line is in path, else ask for one
    SHOW_HELP,        // --help, -h: the usage on standard output, status 0
    SHOW_VERSION,     // --version: the version on standard output, status 0
    // The commands without a window, from LIST_BACKUPS to LIST_FIELDS.
    LIST_BACKUPS,     // --backups SAVE
    RESTORE_BACKUP,   // --restore SAVE [BACKUP]
    SHOW_SAVE,        // --show SAVE [--json]
    SET_VALUES,       // --set SAVE NAME=VALUE...
    APPLY_JSON,       // --apply SAVE FILE.json
    DIFF_SAVES,       // --diff A B [--json]
    LIST_FIELDS,      // --fields [--json]
    USAGE_ERROR,      // unknown option, a missing or extra name, a bad scale:
                      // message, status 2
};

enum { MAX_SCALE = 4 };   // --scale takes 1 to MAX_SCALE

struct COMMAND_LINE {
    COMMAND_ACTION action;
    bool path_given;       // a save was named on the line (even "")
    std::string path;      // that save
    std::vector<std::string> more;   // what follows the save: --restore's backup,
                                     // --set's settings, --apply's JSON file,
                                     // --diff's second save
    bool json;             // --json: the command answers in JSON
    bool dry_run;          // --dry-run: --set, --apply and --restore write nothing
    std::string message;   // for USAGE_ERROR: what was wrong
    int scale;             // --scale N: 1 to MAX_SCALE; 0 when not given
    bool force;            // --force: --restore puts back a backup it cannot check
    std::string to;        // --to NEW: --set and --apply write the changed save to NEW
};

COMMAND_LINE parse_command_line(int argc, const char *const *argv);

// "; did you mean "--show"?" for a word that names a command without its
// dashes ("show", "help"); empty for any other.
std::string command_word_hint(const std::string &word);

const char *usage_text();     // the short usage, several lines, ends with a newline
const char *version_text();   // "zkt-editor 1.0.0\n", the copyright and the licence
