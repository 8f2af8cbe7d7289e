// What the command line asks for:
//   zkt-editor [--] [SAVE]                      the editor
//   zkt-editor --backups SAVE                   the save's backups
//   zkt-editor --restore SAVE [BACKUP]          a backup put back
//   zkt-editor --help | --version
// Knows nothing of the toolkit or the platform, so both builds share it.
#pragma once
#include <string>

enum COMMAND_ACTION {
    RUN_EDITOR,       // run; a save named on the line is in path, else ask for one
    SHOW_HELP,        // --help, -h: the usage on standard output, status 0
    SHOW_VERSION,     // --version: the version on standard output, status 0
    LIST_BACKUPS,     // --backups SAVE
    RESTORE_BACKUP,   // --restore SAVE [BACKUP]
    USAGE_ERROR,      // unknown option, a missing or extra name: message, status 2
};

struct COMMAND_LINE {
    COMMAND_ACTION action;
    bool path_given;       // a save was named on the line (even "")
    std::string path;      // that save
    std::string backup;    // --restore: the backup named, or empty for the newest
    std::string message;   // for USAGE_ERROR: what was wrong
};

COMMAND_LINE parse_command_line(int argc, const char *const *argv);

const char *usage_text();     // the short usage, several lines, ends with a newline
const char *version_text();   // "zkt-editor 1.0.0\n", the copyright and the licence
