// The command line as a table: what each line asks for, or why it is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"

// Each row lists the arguments that follow the program name and the action expected. A row that
// should be rejected also names a fragment its usage message must contain. A row that is accepted
// also gives the save count and the json, dry-run, force and --to values expected.
TEST(CommandLine, EachLineAndWhatItAsks)
{
    // Two dashes plus 1 << 20 = 1,048,576 'x' make 1,048,578 bytes, the length the last row
    // expects the message to report instead of echoing the option.
    const std::string long_option = "--" + std::string(1 << 20, 'x');
    const struct {
        std::vector<const char *> args;
        COMMAND_ACTION action;
        // An empty fragment marks a line that must be taken with an empty message.
        std::string said;   // a part of the usage error; none for a line taken
        // The count is 1 for the path plus the size of more, so {"--show", "a", "b", "c"} gives 1
        // + 2 = 3. It is 0 when no path was given.
        size_t saves = 0;   // the path and what follows it
        // These flags keep their false defaults in the error rows, which the loop never compares
        // them against.
        bool json = false, dry_run = false, force = false;
        // Only rows that give --to set this. The row with "--to=n=1" expects "n=1", so only the
        // first '=' separates the option from its file.
        std::string to = std::string();   // --to's file
    } cases[] = {
        {{}, RUN_EDITOR, "", 0, false, false},
        {{"--scale", "2", "a.sav"}, RUN_EDITOR, "", 1, false, false},
        {{"--show", "a", "b", "c", "--json"}, SHOW_SAVE, "", 3, true, false},
        {{"--backups", "a", "b", "--json"}, LIST_BACKUPS, "", 2, true, false},
        {{"--set", "a", "DAZE=1", "--dry-run", "--json"}, SET_VALUES, "", 2, true, true},
        {{"--apply", "a", "-", "--dry-run"}, APPLY_JSON, "", 2, false, true},
        {{"--restore", "a", "--dry-run"}, RESTORE_BACKUP, "", 1, false, true},
        {{"--restore", "a", "b", "--force", "--json"}, RESTORE_BACKUP, "", 2, true, false, true},
        {{"--fields", "--json"}, LIST_FIELDS, "", 0, true, false},
        {{"--diff", "a", "b", "--json"}, DIFF_SAVES, "", 2, true, false},
        {{"--help"}, SHOW_HELP, "", 0, false, false},
        {{"-h"}, SHOW_HELP, "", 0, false, false},
        {{"--version"}, SHOW_VERSION, "", 0, false, false},
        {{"--version", "--json"}, USAGE_ERROR, "--version goes alone, not with \"--json\""},
        {{"--json", "--version"}, USAGE_ERROR, "--version goes alone, not with \"--json\""},
        {{"--version", "--scale", "2"}, USAGE_ERROR, "--version goes alone"},
        {{"--help", "extra"}, USAGE_ERROR, "--help goes alone, not with \"extra\""},
        {{"--help", "--show", "x"}, USAGE_ERROR, "--help goes alone"},
        {{"-h", "--version"}, USAGE_ERROR, "-h goes alone, not with \"--version\""},
        {{"--set", "a", "DAZE=1", "--to", "n"}, SET_VALUES, "", 2, false, false, false, "n"},
        {{"--to=n=1", "--apply", "a", "-", "--dry-run"}, APPLY_JSON, "", 2, false, true, false,
         "n=1"},
        {{"--", "--to", "x"}, USAGE_ERROR, "one save at a time: \"--to\" and \"x\""},
        {{"--show", "a", "--to", "n"}, USAGE_ERROR,
         "--to goes with --set and --apply, not with --show"},
        {{"--restore", "a", "--to=n"}, USAGE_ERROR, "--to goes with --set and --apply, not with"},
        {{"--to", "n", "a"}, USAGE_ERROR, "--to goes with --set and --apply, not with the window"},
        {{"--set", "a", "D=1", "--to"}, USAGE_ERROR, "--to needs the name of a new file"},
        {{"--set", "a", "D=1", "--to="}, USAGE_ERROR, "--to needs the name of a new file"},
        {{"--set", "a", "D=1", "--to", "x", "--to=x"}, USAGE_ERROR, "--to is given twice"},
        {{"--sho", "a"}, USAGE_ERROR, "unknown option \"--sho\"; did you mean \"--show\"?"},
        {{"show", "a"}, USAGE_ERROR, "were both named; did you mean \"--show\"?"},
        {{"--scale", "2", "--show", "a"}, USAGE_ERROR, "--scale goes with the window"},
        {{"--diff", "a", "b", "--dry-run"}, USAGE_ERROR,
         "--dry-run goes with --set, --apply and --restore, not with --diff"},
        {{"--dry-run", "a"}, USAGE_ERROR, "--dry-run goes with --set, --apply and --restore"},
        {{"--backups", "a", "--force"}, USAGE_ERROR,
         "--force goes with --restore, not with --backups"},
        {{"--force", "a"}, USAGE_ERROR, "--force goes with --restore"},
        {{"--forc", "a"}, USAGE_ERROR, "unknown option \"--forc\"; did you mean \"--force\"?"},
        {{"--json"}, USAGE_ERROR, "--json goes with a command"},
        {{"--fields", "a"}, USAGE_ERROR, "--fields takes no name, not \"a\""},
        {{"--show"}, USAGE_ERROR, "--show needs SAVE..."},
        {{"--set", "a\033]0;x"}, USAGE_ERROR, "--set needs SAVE NAME=VALUE..."},
        {{"a\n", "b"}, USAGE_ERROR, "one save at a time: \"a\\n\" and \"b\""},
        {{"--frob\033[31m"}, USAGE_ERROR, "unknown option \"--frob\\033[31m\""},
        {{long_option.c_str()}, USAGE_ERROR, "\"... (1048578 bytes)"},
    };
    for (const auto &c : cases) {
        // The program name goes first because the rows list only what follows it.
        std::vector<const char *> argv = {"zkt-editor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The vector's data serves as argv, with its size as argc.
        COMMAND_LINE line = parse_command_line(static_cast<int>(argv.size()), argv.data());
        // The first argument labels each failure, or "(nothing)" for the empty row.
        std::string what = c.args.empty() ? "(nothing)" : c.args[0];
        EXPECT_EQ(line.action, c.action) << what << ": " << line.message;
        // An accepted line must leave the message empty. An error message need only contain the
        // fragment somewhere within it.
        if (c.said.empty())
            EXPECT_EQ(line.message, "") << what;
        else
            EXPECT_NE(line.message.find(c.said), std::string::npos) << what << ": " << line.message;
        // This 200-byte bound holds for every row, so the 1,048,578-byte option must be shortened
        // in the message rather than repeated.
        EXPECT_LT(line.message.size(), 200u) << what;   // no name is echoed whole
        // A rejected line is judged by its action and message alone.
        if (c.action == USAGE_ERROR) continue;
        // Without a path the count must be 0, whatever more holds.
        EXPECT_EQ(line.path_given ? 1 + line.more.size() : 0, c.saves) << what;
        EXPECT_EQ(line.json, c.json) << what;
        EXPECT_EQ(line.dry_run, c.dry_run) << what;
        EXPECT_EQ(line.force, c.force) << what;
        EXPECT_EQ(line.to, c.to) << what;
    }
}

// A word that names a command without its dashes, and what it is taken for.
TEST(CommandLine, ACommandWithoutItsDashesIsNamed)
{
    // Each word is paired with the exact hint expected, where an empty hint means none.
    const struct {
        const char *word;
        const char *hint;
    } cases[] = {
        {"show", "; did you mean \"--show\"?"},   {"Backups", "; did you mean \"--backups\"?"},
        {"help", "; did you mean \"--help\"?"},   {"VERSION", "; did you mean \"--version\"?"},
        {"fields", "; did you mean \"--fields\"?"}, {"shows", ""},
        {"hero.sav", ""},                           {"--show", ""},
    };
    // The rows show that matching ignores case ("Backups", "VERSION"). A plural ("shows"), a file
    // name ("hero.sav") and a word that already has its dashes ("--show") all get no hint.
    for (const auto &c : cases) EXPECT_EQ(command_word_hint(c.word), c.hint) << c.word;
}
