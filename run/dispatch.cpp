#include "run/dispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "run/console.h"
#include "savefile/savefile.h"

// Prints an answer on standard output; false, said on standard error, when
// it could not be written whole (a full disk, a closed pipe, /dev/full). A
// Windows program started from the desktop has no standard output at all:
// there the box that follows is the answer.
static bool print_answer(const char *text)
{
    if (fileno(stdout) < 0) return true;
    errno = 0;
    if (fputs(text, stdout) >= 0 && fflush(stdout) == 0 && !ferror(stdout)) return true;
    fprintf(stderr, "zkt-editor: cannot write to standard output: %s\n",
            errno ? strerror(errno) : "write error");
    return false;
}

// What is wrong with the command line (or with a setting on it, or the JSON
// it names), on standard error with the pointer to --help, and on Windows
// in a box too. 2.
static int answer_usage_error(const std::string &message)
{
    std::string text = "zkt-editor: " + safe_message(message) +
                       "\nTry 'zkt-editor --help' for more.\n";
    fputs(text.c_str(), stderr);
    usage_box("zkt-editor: wrong command line", text.c_str(), true);
    return 2;
}

// --help, --version or a usage error: answered without opening anything.
static int answer_without_opening(const COMMAND_LINE &line)
{
    if (line.action == SHOW_HELP) {
        bool printed = print_answer(usage_text());
        usage_box("zkt-editor", usage_text(), false);
        return printed ? 0 : 1;
    }
    if (line.action == SHOW_VERSION) {
        bool printed = print_answer(version_text());
        usage_box("zkt-editor", version_text(), false);
        return printed ? 0 : 1;
    }
    return answer_usage_error(line.message);
}

// A save named like a command without its dashes ("zkt-editor show") that
// is no save the window could open: a usage error that says why and names
// the command, and no window. A save of that name is opened as any other.
static void command_word_not_save(COMMAND_LINE *line)
{
    if (line->action != RUN_EDITOR || !line->path_given) return;
    std::string hint = command_word_hint(line->path);
    if (hint.empty()) return;
    RESULT r = check_save_file(line->path.c_str());
    if (r.ok) return;
    line->action = USAGE_ERROR;
    line->message = r.message + hint;
}

// The commands without a window: no toolkit, no display, no box.
static bool without_window(COMMAND_ACTION action)
{
    return action >= LIST_BACKUPS && action <= LIST_FIELDS;
}

// The commands that only read: a reader of their output may go, as one of
// cat's may.
static bool reads_only(COMMAND_ACTION action)
{
    return action == SHOW_SAVE || action == DIFF_SAVES || action == LIST_BACKUPS ||
           action == LIST_FIELDS;
}

// What is wrong with the saves named, where a save comes through a stream
// ("-", a FIFO): --show and --diff read standard input once, since it holds
// one save; a command that writes the save, or finds its backups by the
// save's file, needs that file itself. Empty when nothing is.
static std::string stream_named_wrongly(const COMMAND_LINE &line,
                                        const std::vector<std::string> &saves)
{
    if (line.action == SHOW_SAVE || line.action == DIFF_SAVES) {
        size_t named = 0;
        for (const std::string &save : saves) named += save == "-";
        return named > 1 ? "standard input (\"-\") is named " + std::to_string(named) +
                               " times: it holds one save, which is read once"
                         : std::string();
    }
    const char *needs = line.action == LIST_BACKUPS
                            ? " finds a save's backups by its file, so it needs the save file "
                              "itself, not "
                            : " writes into the save, so it needs the save file itself, not ";
    const char *option = line.action == LIST_BACKUPS     ? "--backups"
                         : line.action == RESTORE_BACKUP ? "--restore"
                         : line.action == SET_VALUES     ? "--set"
                                                         : "--apply";
    // the save alone: --restore's backup and --apply's JSON (which may be
    // "-") are no saves
    size_t count = line.action == LIST_BACKUPS ? saves.size() : 1;
    for (size_t i = 0; i < count; i++) {
        if (saves[i] == "-")
            return option + std::string(needs) + "standard input (\"-\")";
        if (save_is_stream(saves[i].c_str()))
            return option + std::string(needs) + c_quoted(saves[i]) +
                   ", a FIFO (only --show and --diff read a save from a pipe)";
    }
    return std::string();
}

// The exit status of --set's and --apply's outcome. A wrong setting is a
// wrong command line, and said as one here; the command said the others.
static int change_status(const CHANGE_RESULT &r)
{
    switch (r.outcome) {
    case CHANGE_WRITTEN:
    case CHANGE_NOT_WRITTEN:
        return 0;
    case CHANGE_NOT_SAVED:
    case CHANGE_INPUT_UNREADABLE:
    case CHANGE_OUTPUT_FAILED:
        return 1;
    case CHANGE_SETTING_WRONG:
        return answer_usage_error(r.message);
    case CHANGE_WRITTEN_UNSAID:
        return 3;
    }
    return 1;
}

int dispatch_command_line(int argc, char *argv[], START_WINDOW start_window)
{
    COMMAND_LINE line = parse_command_line(argc, argv);
    if (without_window(line.action)) use_console();
    if (reads_only(line.action)) {
        end_like_cat_when_reader_goes();
        end_quietly_when_reader_goes();
    }
    if (line.action == LIST_FIELDS) return fields_command(line.json);
    std::vector<std::string> saves = {line.path};   // the save, or the saves
    saves.insert(saves.end(), line.more.begin(), line.more.end());
    HOW how{line.json, line.dry_run, line.to};
    if (without_window(line.action) && line.path_given) {
        std::string wrong = stream_named_wrongly(line, saves);
        if (!wrong.empty()) return answer_usage_error(wrong);
    }
    if (line.action == LIST_BACKUPS) return list_backups_command(saves, how);
    if (line.action == RESTORE_BACKUP)
        return restore_command(line.path.c_str(), line.more.empty() ? "" : line.more[0].c_str(),
                               line.force, how);
    if (line.action == SHOW_SAVE) return show_command(saves, line.json);
    if (line.action == DIFF_SAVES)
        return diff_command(line.path.c_str(), line.more[0].c_str(), line.json);
    if (line.action == SET_VALUES)
        return change_status(set_command(line.path.c_str(), line.more, how));
    if (line.action == APPLY_JSON)
        return change_status(apply_command(line.path.c_str(), line.more[0].c_str(), how));
    command_word_not_save(&line);
    if (line.action != RUN_EDITOR) return answer_without_opening(line);
    return start_window(argc, argv, line);
}
