#include "run/command_line.h"

#include <cstring>

#ifndef ZKT_VERSION
#error "ZKT_VERSION comes from the project's version in CMakeLists.txt"
#endif

static COMMAND_LINE usage_error(const std::string &message)
{
    return COMMAND_LINE{USAGE_ERROR, false, std::string(), message, 0};
}

static_assert(MAX_SCALE == 4, "the messages and the usage say 1 to 4");

// The value of --scale: one digit from 1 to MAX_SCALE, nothing else.
static bool scale_value(const char *text, int *scale)
{
    if (text[0] < '1' || text[0] > '0' + MAX_SCALE || text[1] != '\0') return false;
    *scale = text[0] - '0';
    return true;
}

COMMAND_LINE parse_command_line(int argc, const char *const *argv)
{
    COMMAND_LINE line{RUN_EDITOR, false, std::string(), std::string(), 0};
    bool options_ended = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // "-" alone is a file name like any other.
        bool option = !options_ended && arg[0] == '-' && arg[1] != '\0';
        if (option && strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (option && (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)) {
            line.action = SHOW_HELP;
        } else if (option && strcmp(arg, "--version") == 0) {
            if (line.action != SHOW_HELP) line.action = SHOW_VERSION;
        } else if (option && (strcmp(arg, "--scale") == 0 || strncmp(arg, "--scale=", 8) == 0)) {
            // --scale N or --scale=N; the last one given counts
            const char *value = arg[7] == '=' ? arg + 8 : i + 1 < argc ? argv[++i] : nullptr;
            if (!value)
                return usage_error("--scale needs a number: a whole number from 1 to 4");
            if (!scale_value(value, &line.scale))
                return usage_error(std::string("--scale takes a whole number from 1 to 4, not \"") +
                                   value + "\"");
        } else if (option) {
            return usage_error(std::string("unknown option \"") + arg + "\"");
        } else if (line.path_given) {
            return usage_error(std::string("one save at a time: \"") + line.path +
                               "\" and \"" + arg + "\" were both named");
        } else {
            line.path = arg;
            line.path_given = true;
        }
    }
    return line;
}

const char *usage_text()
{
    return "Usage: zkt-editor [--scale N] [SAVE]\n"
           "       zkt-editor --help | --version\n"
           "Edits the stats of a save. Without SAVE, the open-file dialog asks for one.\n"
           "When the window closes, the stat block is written back into the save.\n"
           "  --scale N    draw the window N times as big (N = 1 to 4), every pixel\n"
           "               an N x N block; without it, the desktop's scale\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "  --           end of options (for a save whose name starts with '-')\n";
}

const char *version_text()
{
    return "zkt-editor " ZKT_VERSION "\n"
           "Copyright (c) 2026 The zkt-editor developers\n"
           "MIT License: free to use, copy, change and share; no warranty.\n";
}
