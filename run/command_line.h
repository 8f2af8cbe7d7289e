// What the command line asks for:
// `zkt-editor [--help | --version] [--scale N] [--] [SAVE]`.
// Knows nothing of the toolkit or the platform, so both builds share it.
#pragma once
#include <string>

enum COMMAND_ACTION {
    RUN_EDITOR,     // run; a save named on the line is in path, else ask for one
    SHOW_HELP,      // --help, -h: the usage on standard output, status 0
    SHOW_VERSION,   // --version: the version on standard output, status 0
    USAGE_ERROR,    // unknown option, a second save, a bad scale: message, status 2
};

enum { MAX_SCALE = 4 };   // --scale takes 1 to MAX_SCALE

struct COMMAND_LINE {
    COMMAND_ACTION action;
    bool path_given;       // a save was named on the line (even "")
    std::string path;      // that save
    std::string message;   // for USAGE_ERROR: what was wrong
    int scale;             // --scale N: 1 to MAX_SCALE; 0 when not given
};

COMMAND_LINE parse_command_line(int argc, const char *const *argv);

const char *usage_text();     // the short usage, several lines, ends with a newline
const char *version_text();   // "zkt-editor 1.0.0\n", the copyright and the licence
