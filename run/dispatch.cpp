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

// --help, --version or a usage error: answered without opening anything.
static int answer_command_line(const COMMAND_LINE &line)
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
    std::string text = "zkt-editor: " + safe_message(line.message) +
                       "\nTry 'zkt-editor --help' for more.\n";
    fputs(text.c_str(), stderr);
    usage_box("zkt-editor: wrong command line", text.c_str(), true);
    return 2;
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

int dispatch_command_line(int argc, char *argv[], START_WINDOW start_window)
{
    COMMAND_LINE line = parse_command_line(argc, argv);
    // The commands without a window: no toolkit, no display, no box.
    if (line.action >= LIST_BACKUPS && line.action <= LIST_FIELDS) use_console();
    if (line.action == LIST_FIELDS) return fields_command(line.json);
    std::vector<std::string> saves = {line.path};   // the save, or the saves
    saves.insert(saves.end(), line.more.begin(), line.more.end());
    HOW how{line.json, line.dry_run, line.to};
    if (line.action == LIST_BACKUPS) return list_backups_command(saves, how);
    if (line.action == RESTORE_BACKUP)
        return restore_command(line.path.c_str(), line.more.empty() ? "" : line.more[0].c_str(),
                               line.force, how);
    if (line.action == SHOW_SAVE) return show_command(saves, line.json);
    if (line.action == DIFF_SAVES)
        return diff_command(line.path.c_str(), line.more[0].c_str(), line.json);
    if (line.action == SET_ROWS || line.action == APPLY_JSON) {
        std::string wrong;
        int status = line.action == SET_ROWS
                         ? set_command(line.path.c_str(), line.more, how, &wrong)
                         : apply_command(line.path.c_str(), line.more[0].c_str(), how, &wrong);
        if (status != 2) return status;
        line.action = USAGE_ERROR;
        line.message = wrong;
    }
    command_word_not_save(&line);
    if (line.action != RUN_EDITOR) return answer_command_line(line);
    return start_window(argc, argv, line);
}
