#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "backup/backup.h"
#include "commands/commands.h"
#include "editor/editor.h"
#include "run/command_line.h"
#include "run/console.h"
#include "run/desktop.h"
#include "run/message_box.h"
#include "run/open_dialog.h"
#include "run/run.h"
#include "savefile/savefile.h"
#include "stats/stats.h"

static void window_closed() { request_editor_close(); }

// A failure: on standard error and in a box (a Windows program has no
// visible standard error).
static int fail(const char *caption, const std::string &message)
{
    fprintf(stderr, "zkt-editor: %s\n", message.c_str());
    warn_box(caption, message.c_str());
    return 1;
}

// Why the toolkit found no display to open its window on.
static std::string no_display()
{
    return std::string("cannot start the editor window: ") +
           (allegro_error[0] ? allegro_error : "no display") + no_display_advice();
}

// Opens the editor window, scale times 360 x 330, and starts the keyboard,
// mouse and timer; on failure *why says what went wrong and what to do.
static bool init_display(int scale, std::string *why)
{
    // Where there is no display the toolkit may still start, with its
    // driver of none, whose window calls must not be made.
    if (allegro_init() != 0 || !system_driver || system_driver->id == SYSTEM_NONE) {
        *why = no_display();
        return false;
    }
    set_window_title("VORN - ZKT");
    set_color_depth(16);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, EDITOR_WIDTH * scale, EDITOR_HEIGHT * scale, 0, 0) != 0) {
        *why = std::string("cannot open the editor window: ") + allegro_error +
               "; check that the desktop offers a window of that size (try --scale 1)";
        return false;
    }
    if (install_keyboard() != 0 || install_mouse() < 0 || install_timer() != 0) {
        *why = std::string("cannot start the keyboard, mouse or timer: ") + allegro_error +
               "; run zkt-editor from a desktop session";
        return false;
    }
    set_close_button_callback(window_closed);
    setup_editor_dialog();
    return true;
}

// The window's title while the write-back waits for another zkt-editor to
// let go of the save's lock: a window that would otherwise look hung.
const char WAITING_TITLE[] = "VORN - ZKT: waiting for another zkt-editor writing this save";

static void say_waiting() { set_window_title(WAITING_TITLE); }

int run_editor(bool save_named, int scale)
{
    if (!save_named) choose_save_file();
    if (quit_requested)
        return chooser_failure.empty() ? 0 : fail("Load of file failed.", chooser_failure);

    RESULT r = check_save_file(save_path.c_str());
    if (!r.ok) return fail("Load of file failed.", r.message);

    if (scale == 0) scale = desktop_scale(EDITOR_WIDTH, EDITOR_HEIGHT);
    std::string why;
    if (!init_display(scale, &why)) return fail("The editor could not start", why);
    remember_save(save_path);   // the open-file dialog starts there next time
    if (!open_debug_log())
        fprintf(stderr, "zkt-editor: no debug log: cannot write Kdebug.txt beside the "
                        "program or in the user's state folder\n");

    r = load_save_fields();
    if (!r.ok) return fail("Load of file failed.", r.message);
    format_hero_texts();
    build_stat_rows();

    run_editor_dialog(scale);

    // A backup of the save as it is on disk goes first; no backup, no write.
    std::string backup, warning;
    r = write_back_with_backup(WINDOW_LOCK_WAIT_MS, &backup, &warning, say_waiting);
    if (!r.ok) return fail("Changes not saved", r.message);
    if (!warning.empty()) fprintf(stderr, "zkt-editor: warning: %s\n", warning.c_str());
    return 0;
}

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
    std::string text = "zkt-editor: " + line.message + "\nTry 'zkt-editor --help' for more.\n";
    fputs(text.c_str(), stderr);
    usage_box("zkt-editor: wrong command line", text.c_str(), true);
    return 2;
}

int main(int argc, char *argv[])
{
    COMMAND_LINE line = parse_command_line(argc, argv);
    // The commands without a window: no toolkit, no display, no box.
    if (line.action >= LIST_BACKUPS && line.action <= DIFF_SAVES) use_console();
    if (line.action == LIST_BACKUPS) return list_backups_command(line.path.c_str());
    if (line.action == RESTORE_BACKUP)
        return restore_command(line.path.c_str(), line.more.empty() ? "" : line.more[0].c_str());
    if (line.action == SHOW_SAVE) return show_command(line.path.c_str(), line.json);
    if (line.action == DIFF_SAVES)
        return diff_command(line.path.c_str(), line.more[0].c_str(), line.json);
    if (line.action == SET_ROWS || line.action == APPLY_JSON) {
        std::string wrong;
        int status = line.action == SET_ROWS
                         ? set_command(line.path.c_str(), line.more, &wrong)
                         : apply_command(line.path.c_str(), line.more[0].c_str(), &wrong);
        if (status != 2) return status;
        line.action = USAGE_ERROR;
        line.message = wrong;
    }
    if (line.action != RUN_EDITOR) return answer_command_line(line);
    if (line.path_given) save_path = line.path;
    return run_editor(line.path_given, line.scale);
}
END_OF_MAIN()
