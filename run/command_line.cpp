/*
 * Turns the program's arguments into a COMMAND_LINE, and writes the usage and version texts.
 * parse_command_line makes one pass over argv: it sets the flags (--json, --dry-run, --force,
 * --scale, --to), keeps at most one command option from command_options, collects everything else
 * as names, and notes where --help, -h or --version first stands. After the pass, lone_option
 * answers help and version. Otherwise with_names checks the names and flags against the chosen
 * command's row of the table. Any error comes back as a line whose action is USAGE_ERROR, carrying
 * the message and, where one fits, a "did you mean" taken from the same tables.
 */
#include "run/command_line.h"

#include "commands/commands.h"
#include "names/suggest.h"

#include <cstring>
#include <iterator>
#include <vector>

#ifndef ZKT_VERSION
#error "ZKT_VERSION comes from the project's version in CMakeLists.txt"
#endif

// Only the action and the message differ from the defaults parse_command_line starts with, so
// callers need read nothing else from an error line.
static COMMAND_LINE usage_error(const std::string &message)
{
    COMMAND_LINE line{USAGE_ERROR, false, std::string(), {}, false, false, message, 0, false,
                      std::string()};
    return line;
}

// The options that choose a command, and how many names each takes.
struct COMMAND_OPTION {
    const char *option;
    COMMAND_ACTION action;
    // The counts include the save itself; for example, --apply takes exactly the save and the JSON
    // file, so both are 2.
    size_t least, most;   // names after it: the save, then what else it takes
    bool dry_run;         // takes --dry-run (every command takes --json)
    bool force;           // takes --force
    bool to;              // takes --to NEW
    const char *takes;    // the names, as the usage writes them
};

// Used as "most" where a command takes any number of names: with_names' "too many" test cannot
// fire for those rows.
enum { MANY = 1000000 };

// command_option matches these strings exactly, so each option must appear once; with_names reads
// the flag columns to refuse --dry-run, --force and --to on commands whose row says false.
static const COMMAND_OPTION command_options[] = {
    // option      action           least most  dry-run force  to     takes
    {"--backups",  LIST_BACKUPS,    1,    MANY, false,  false, false, "SAVE..."},
    {"--restore",  RESTORE_BACKUP,  1,    2,    true,   true,  false, "SAVE [BACKUP]"},
    {"--show",     SHOW_SAVE,       1,    MANY, false,  false, false, "SAVE..."},
    {"--set",      SET_VALUES,      2,    MANY, true,   false, true,  "SAVE NAME=VALUE..."},
    {"--apply",    APPLY_JSON,      2,    2,    true,   false, true,  "SAVE FILE.json"},
    {"--diff",     DIFF_SAVES,      2,    2,    false,  false, false, "A B"},
    {"--fields",   LIST_FIELDS,     0,    0,    false,  false, false, ""},
};

// The options that go with any command, or with none.
static const char *const other_options[] = {"--help", "--version", "--json", "--dry-run",
                                            "--force", "--scale", "--to"};
// The options that go alone, and are named as words too ("zkt-editor help").
static const char *const lone_options[] = {"--help", "--version"};

// "; did you mean "--show"?" for an option not known.
static std::string nearest_option(const std::string &typed)
{
    // did_you_mean keeps ties in list order and shows at most four, so the other options come
    // ahead of the commands among equally near names.
    std::vector<std::string> known(std::begin(other_options), std::end(other_options));
    for (const COMMAND_OPTION &c : command_options) known.push_back(c.option);
    return did_you_mean(typed, known);
}

// A save named like a command without its dashes ("zkt-editor show SAVE")
// is most likely that command.
std::string command_word_hint(const std::string &name)
{
    // Adding 2 skips the "--", and same_letters compares whole names in any case. So "SHOW" hints
    // at --show, while "sho" hints at nothing. -h is not in lone_options, so "h" gets no hint.
    for (const COMMAND_OPTION &c : command_options)
        if (same_letters(name, c.option + 2)) return "; did you mean " + c_quoted(c.option) + "?";
    for (const char *option : lone_options)
        if (same_letters(name, option + 2)) return "; did you mean " + c_quoted(option) + "?";
    return "";
}

// The match is case-sensitive: "--Show" is not chosen here and ends as an unknown option with a
// suggestion.
static const COMMAND_OPTION *command_option(const char *arg)
{
    for (const COMMAND_OPTION &c : command_options)
        if (strcmp(arg, c.option) == 0) return &c;
    return nullptr;
}

// Checks the names given against what the command takes, and files them.
static COMMAND_LINE with_names(COMMAND_LINE line, const COMMAND_OPTION *command,
                               const std::vector<std::string> &names)
{
    // No command means the window: every command-only flag is refused, and at most one name, the
    // save, is taken. For example, "zkt-editor show a.sav" names two saves and gets the hint for
    // "--show".
    if (!command) {
        if (line.json) return usage_error("--json goes with a command, not with the window");
        if (line.dry_run)
            return usage_error("--dry-run goes with --set, --apply and --restore");
        if (line.force) return usage_error("--force goes with --restore");
        if (!line.to.empty())
            return usage_error("--to goes with --set and --apply, not with the window");
        if (names.size() > 1)
            return usage_error("one save at a time: " + c_quoted(names[0]) + " and " +
                               c_quoted(names[1]) + " were both named" +
                               command_word_hint(names[0]));
        line.path_given = names.size() == 1;
        if (line.path_given) line.path = names[0];
        return line;
    }
    // line.scale stays 0 unless scale_value stored a value of 1 or more, so any --scale given is
    // caught here.
    if (line.scale)
        return usage_error(std::string("--scale goes with the window, not with ") +
                           command->option);
    if (names.size() < command->least)
        return usage_error(std::string(command->option) + " needs " + command->takes);
    // The name quoted is the first one past the limit. For example, "--apply s f.json x" quotes
    // "x", and "--fields s" (most 0) says "takes no name, not "s"".
    if (names.size() > command->most)
        return usage_error(std::string(command->option) +
                           (command->most ? " takes " + std::string(command->takes) + ", not also "
                                          : " takes no name, not ") +
                           c_quoted(names[command->most]));
    if (line.dry_run && !command->dry_run)
        return usage_error(std::string("--dry-run goes with --set, --apply and --restore, not "
                                       "with ") + command->option);
    if (line.force && !command->force)
        return usage_error(std::string("--force goes with --restore, not with ") +
                           command->option);
    if (!line.to.empty() && !command->to)
        return usage_error(std::string("--to goes with --set and --apply, not with ") +
                           command->option);
    // Every command but --fields has a least of 1 or more, so a name is always present past the
    // check above; more holds the names after the save.
    line.path_given = !names.empty();
    if (line.path_given) line.path = names[0];
    if (line.path_given) line.more.assign(names.begin() + 1, names.end());
    return line;
}

// Keeps the 1-to-4 wording in the messages and the usage text tied to MAX_SCALE.
static_assert(MAX_SCALE == 4, "the messages and the usage say 1 to 4");

// The value of --scale: one digit from 1 to MAX_SCALE, nothing else.
static bool scale_value(const char *text, int *scale)
{
    // Exactly one character is accepted: "04", "10" and "5" fail. An empty text fails on its first
    // byte, so text[1] is never read for it.
    if (text[0] < '1' || text[0] > '0' + MAX_SCALE || text[1] != '\0') return false;
    *scale = text[0] - '0';
    return true;
}

// --help, -h and --version answer alone: with anything else on the line,
// which they would silently drop, they are a usage error.
static COMMAND_LINE lone_option(COMMAND_LINE line, int argc, const char *const *argv, int at)
{
    // argc == 2 means the option is the only argument. Otherwise the other argument quoted is
    // argv[2] when the option is first, else argv[1]. For example, "--json --help" quotes
    // "--json".
    if (argc != 2)
        return usage_error(std::string(argv[at]) + " goes alone, not with " +
                           c_quoted_name(argv[at == 1 ? 2 : 1]));
    // -h and --help both give SHOW_HELP, since only --version is tested.
    line.action = strcmp(argv[at], "--version") == 0 ? SHOW_VERSION : SHOW_HELP;
    return line;
}

COMMAND_LINE parse_command_line(int argc, const char *const *argv)
{
    // With no arguments this line is returned as it stands: the window, with no save given.
    COMMAND_LINE line{RUN_EDITOR, false, std::string(), {}, false, false, std::string(), 0, false,
                      std::string()};
    const COMMAND_OPTION *command = nullptr;
    std::vector<std::string> names;
    bool options_ended = false;
    // 0 means "none", since the scan starts at index 1.
    int lone = 0;   // where --help, -h or --version stands, if it does
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // "-" alone is a file name like any other.
        bool option = !options_ended && arg[0] == '-' && arg[1] != '\0';
        const COMMAND_OPTION *chosen = option ? command_option(arg) : nullptr;
        if (option && strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (option && (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 ||
                              strcmp(arg, "--version") == 0)) {
            // The loop goes on, so an error found later in the scan (an unknown option, a bad
            // --scale) is returned instead of lone_option's message.
            if (!lone) lone = i;
        } else if (option && strcmp(arg, "--json") == 0) {
            line.json = true;
        } else if (option && strcmp(arg, "--dry-run") == 0) {
            line.dry_run = true;
        } else if (option && strcmp(arg, "--force") == 0) {
            line.force = true;
        } else if (chosen) {
            // Naming the same command twice is accepted; only two different commands clash.
            if (command && command != chosen)
                return usage_error(std::string(command->option) + " and " + chosen->option +
                                   " cannot be used together");
            command = chosen;
        } else if (option && (strcmp(arg, "--scale") == 0 || strncmp(arg, "--scale=", 8) == 0)) {
            // --scale N or --scale=N; the last one given counts
            const char *value = arg[7] == '=' ? arg + 8 : i + 1 < argc ? argv[++i] : nullptr;
            if (!value)
                return usage_error("--scale needs a number: a whole number from 1 to 4");
            // "--scale=" gives an empty value, which scale_value refuses, so the message quotes an
            // empty text.
            if (!scale_value(value, &line.scale))
                return usage_error("--scale takes a whole number from 1 to 4, not " +
                                   c_quoted(value));
        } else if (option && (strcmp(arg, "--to") == 0 || strncmp(arg, "--to=", 5) == 0)) {
            // --to NEW or --to=NEW, once
            const char *value = arg[4] == '=' ? arg + 5 : i + 1 < argc ? argv[++i] : nullptr;
            // An empty value, whether from "--to=" or from an empty next argument, counts as
            // missing.
            if (!value || !value[0]) return usage_error("--to needs the name of a new file");
            // Unlike --scale, where the last one given wins, a second --to is an error.
            if (!line.to.empty()) return usage_error("--to is given twice: give one new file");
            line.to = value;
        } else if (option) {
            // This also catches any unknown single-dash argument, such as "-x", since "-" alone
            // was already made a name.
            return usage_error("unknown option " + c_quoted_name(arg) + nearest_option(arg));
        } else {
            names.push_back(arg);
        }
    }
    // Help and version are handled only after the whole scan; lone_option then refuses them if
    // anything else was given.
    if (lone) return lone_option(line, argc, argv, lone);
    if (command) line.action = command->action;
    return with_names(line, command, names);
}

const char *usage_text()
{
    // The text is built once, on the first call; set_fields_usage's part is placed with the same
    // indent as the lines around it.
    static const std::string text = std::string(
           "Usage: zkt-editor [--scale N] [--] [SAVE]\n"
           "       zkt-editor --show SAVE... [--json]\n"
           "       zkt-editor --set SAVE NAME=VALUE... [--to NEW] [--json] [--dry-run]\n"
           "       zkt-editor --apply SAVE FILE.json [--to NEW] [--json] [--dry-run]\n"
           "       zkt-editor --diff A B [--json]\n"
           "       zkt-editor --fields [--json]\n"
           "       zkt-editor --backups SAVE... [--json]\n"
           "       zkt-editor --restore SAVE [BACKUP] [--json] [--dry-run] [--force]\n"
           "       zkt-editor --help | --version    (each alone)\n"
           "Edits the stats of a save. Without SAVE, the open-file dialog asks for one.\n"
           "When the window closes, the stat block is written back into the save, after\n"
           "a backup of the save as it was (the newest 20 of each save, and the first,\n"
           "are kept).\n"
           "  --backups SAVE...\n"
           "                   list each save's backups, newest first, with the fields\n"
           "                   and stats in which each differs from the save now; the\n"
           "                   original (the save before the first write) is always kept\n"
           "  --restore SAVE [BACKUP]\n"
           "                   put the newest backup (or the one named, as --backups\n"
           "                   shows it) back, after a backup of the save as it is now;\n"
           "                   a backup that no longer matches its checksum is refused,\n"
           "                   one made by an earlier version, unchecked, needs --force\n"
           "  --show SAVE...   print the summary, the 64 rows as the lists show them and\n"
           "                   the entries no list shows, as #N = V, for each save\n"
           "                   (--json: one JSON object a line, naming its \"file\", all\n"
           "                   93 entries in \"entries\"; a name's bytes that are not\n"
           "                   UTF-8 show as U+FFFD in \"name\", exactly in \"name_hex\")\n"
           "  --set SAVE NAME=VALUE...\n"
           "                   set values and write them as the window does, after a\n"
           "                   backup. NAME is a row: a label (\"DAZE\", \"MAJOR HEAL\") or\n"
           "                   a list and its line (\"1.14\": the second BATTLE), VALUE\n"
           "                   -32768 to 32767; an entry of the stat block, #0 to #92;\n") +
           set_fields_usage("                   ", 79) +
           "                   NAME ends at the first \"=\": Name=a=b names the hero \"a=b\".\n"
           "                   Example: --set hero.sav DAZE=5 Level=12 \"#8=1\"\n"
           "  --apply SAVE FILE.json\n"
           "                   set every value that the JSON (as --show --json prints\n"
           "                   it, edited anywhere; - for standard input) holds and\n"
           "                   that differs from the save, as --set does\n"
           "  --diff A B       print the summary fields, rows and entries that differ\n"
           "                   (value in A -> value in B); status 0 same, 1 different,\n"
           "                   2 trouble\n"
           "  -                with --show and --diff: a save read from standard input;\n"
           "                   a FIFO or <(...) is read too (git diff: set\n"
           "                   diff.zkt.textconv to \"zkt-editor --show\")\n"
           "  --fields         list every name a value goes by: its label, the names\n"
           "                   --set takes, its JSON key, its entry, its range\n"
           "  --to NEW         with --set and --apply: write the changed save to the new\n"
           "                   file NEW (also --to=NEW), whole or not at all, and leave\n"
           "                   the save as it is: no backup, no lock for writing; NEW\n"
           "                   must not exist yet; written even when nothing changes\n"
           "  --json           with any command: answer in JSON, one object a line, each\n"
           "                   with \"schema\": 1; a change is {\"a\": before, \"b\": after};\n"
           "                   a failure {\"file\": .., \"error\": ..}; a path that is not\n"
           "                   UTF-8 exactly in its twin (\"file_hex\", \"backup_hex\")\n"
           "  --dry-run        with --set, --apply and --restore: say what would change,\n"
           "                   write nothing, make no backup\n"
           "  --force          with --restore: put back an unchecked backup as it is\n"
           "  --scale N        draw the window N times as big (N = 1 to 4), every pixel\n"
           "                   an N x N block; without it, the desktop's scale\n"
           "  -h, --help       show this help and exit (alone on the line)\n"
           "  --version        show the version and exit (alone on the line)\n"
           "  --               end of options (for a save whose name starts with '-')\n"
           "Names and paths holding control bytes, quotes, backslashes or bytes that are\n"
           "not UTF-8 are printed quoted with C escapes (\"Z\\nLevel:9\").\n"
           "Exit status: 0 done; 1 failed (the message says why; the save is as it\n"
           "was), or for --diff the saves differ; 2 a wrong command line, or for\n"
           "--diff a save that cannot be read; 3 --set, --apply or --restore changed\n"
           "the save (or made NEW), but standard output failed (it is written).\n";
    // The pointer is into a function-local static string, so it stays valid after the call
    // returns.
    return text.c_str();
}

const char *version_text()
{
    // ZKT_VERSION is joined to the literals around it at compile time, so it must be a string
    // literal; the #error at the top makes sure it is defined.
    return "zkt-editor " ZKT_VERSION "\n"
           "Copyright (c) 2026 The zkt-editor developers\n"
           "MIT License: free to use, copy, change and share; no warranty.\n";
}
